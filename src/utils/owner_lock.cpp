#include "utils/owner_lock.h"

#include <QFile>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString systemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// The process id written by the holder, or 0.
qint64 readHolder(int fd)
{
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0)
        return 0;
    bool ok = false;
    const qint64 pid = QByteArray(buf, int(n)).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

bool processRuns(qint64 pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

// The holder as it can be read now. A holder that has just taken the lock may not have written its
// process id yet, and a file left by a process that has ended holds that process's: such answers are
// read again for a moment before they stand.
qint64 currentHolder(int fd)
{
    qint64 pid = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        pid = readHolder(fd);
        if (processRuns(pid))
            return pid;
        QThread::msleep(25);
    }
    return 0;
}

} // namespace

QString OwnerLock::lockPathFor(const QString& ownedFile) { return ownedFile + QStringLiteral(".lock"); }

OwnerLock::OwnerLock(QString lockPath) : m_path(std::move(lockPath)) {}

OwnerLock::~OwnerLock() { release(); }

OwnerLock::Outcome OwnerLock::acquire()
{
    if (m_fd >= 0)
        return Outcome::Acquired;
    m_holder = 0;
    m_error.clear();
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = systemError("cannot open the lock file");
        return Outcome::Failed;
    }
    // A process that only asks who holds the lock (holderOf) takes it shared for an instant: a refusal
    // is tried again for a moment before it stands.
    for (int attempt = 0;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_error = systemError("cannot lock the lock file");
            ::close(fd);
            return Outcome::Failed;
        }
        if (attempt >= 4) {
            m_holder = currentHolder(fd);
            ::close(fd);
            return Outcome::HeldElsewhere;
        }
        QThread::msleep(20);
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
        m_error = systemError("cannot write the lock file");
        ::close(fd);
        return Outcome::Failed;
    }
    m_fd = fd;
    return Outcome::Acquired;
}

void OwnerLock::release()
{
    if (m_fd < 0)
        return;
    // The file stays: removing it could let two processes lock two different files of the same name.
    if (::ftruncate(m_fd, 0) != 0) {
        // only the process id is lost; the lock goes with the descriptor
    }
    ::close(m_fd);
    m_fd = -1;
}

std::optional<qint64> OwnerLock::holderOf(const QString& lockPath)
{
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt; // no lock file: nobody has ever held it
    std::optional<qint64> out;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
        ::flock(fd, LOCK_UN); // free
    else
        out = currentHolder(fd);
    ::close(fd);
    return out;
}
