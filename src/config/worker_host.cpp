/*
 * Runs one long-lived Python process and talks to it in JSON messages over a socket pair. A job
 * request carries the job's descriptors beside its JSON, so the job's own input and output never
 * pass through this connection. Replies arrive through a socket notifier and become signals, with
 * the job id tying each to its request. Jobs are taken only between the host's "ready" message and
 * its end. End of connection, process exit, failed start and stop() all meet in lost(), which
 * closes the socket and emits died() once.
 */
#include "config/worker_host.h"

#include "config/line_splitter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

WorkerHost::WorkerHost(QObject* parent) : QObject(parent) {}

WorkerHost::~WorkerHost() { stop(); }

bool WorkerHost::supported()
{
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

qint64 WorkerHost::processId() const { return m_process ? m_process->processId() : 0; }

bool WorkerHost::start(const QString& python, const QString& hostScript, std::function<void(const QString&)> onLog)
{
#ifdef Q_OS_LINUX
    // The process pointer is never reset, so an object starts a host once; replacing an ended host
    // takes a new object.
    if (m_process)
        return false;
    int sv[2];
    // SOCK_SEQPACKET keeps message boundaries, so one recv yields one whole JSON object and no
    // framing is needed.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return false;
    m_socket = sv[0];
    const int theirs = sv[1];
    m_process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec, hence plain system calls only.
    m_process->setChildProcessModifier([parent, theirs] {
        // The connection becomes descriptor 3 of the host, without close-on-exec.
        if (theirs == 3)
            ::fcntl(3, F_SETFD, 0);
        else if (::dup2(theirs, 3) < 0)
            ::_exit(127);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the program died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that case.
        if (::getppid() != parent)
            ::_exit(127);
        // Ctrl-C in a terminal reaches the whole foreground group: the program decides what it stops (its
        // jobs run in groups of their own); the host must not die under them. Python keeps it ignored.
        ::signal(SIGINT, SIG_IGN);
    });
    auto splitter = std::make_shared<LineSplitter>([onLog](const QString& l) {
        if (onLog)
            onLog(l);
    });
    connect(m_process, &QProcess::readyReadStandardOutput, this,
            [this, splitter] { splitter->feed(m_process->readAllStandardOutput()); });
    connect(m_process, &QProcess::finished, this, [this] { lost(); });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        // A crash is followed by finished, but a failed start is not, so only that error is
        // handled here.
        if (e == QProcess::FailedToStart)
            lost();
    });
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readMessages(); });
    // Our copy of the host's end is closed right after the start; while it stayed open, the host's
    // exit would not show up as end of connection.
    m_process->start(python, {QStringLiteral("-u"), hostScript, QStringLiteral("3"), QString::number(parent)});
    ::close(theirs);
    return true;
#else
    Q_UNUSED(python);
    Q_UNUSED(hostScript);
    Q_UNUSED(onLog);
    return false;
#endif
}

void WorkerHost::readMessages()
{
#ifdef Q_OS_LINUX
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(m_socket, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Zero means the host closed its end; other errors are treated the same way.
        if (n <= 0) {
            lost();
            return;
        }
        const QJsonObject msg = QJsonDocument::fromJson(QByteArray(buf, int(n))).object();
        const QString op = msg.value(QStringLiteral("op")).toString();
        const qint64 id = msg.value(QStringLiteral("id")).toInteger(-1);
        if (op == QLatin1String("ready")) {
            m_ready = m_wasReady = true;
            emit ready();
        } else if (op == QLatin1String("started")) {
            emit jobStarted(id, msg.value(QStringLiteral("pid")).toInteger());
        } else if (op == QLatin1String("exit") || op == QLatin1String("failed")) {
            emit jobExited(id, msg.value(QStringLiteral("status")).toInt(-1));
        }
        // A slot run by the signals above may have called stop(), which closes the socket, so the
        // loop must not read again.
        if (m_dead)
            return;
    }
#endif
}

qint64 WorkerHost::startJob(const QStringList& argv, int stdinFd, int stdoutFd, int stderrFd, int reportFd)
{
#ifdef Q_OS_LINUX
    if (!m_ready || m_dead)
        return -1;
    const qint64 id = ++m_nextId;
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("start")},
                                                      {QStringLiteral("id"), id},
                                                      {QStringLiteral("argv"), QJsonArray::fromStringList(argv)}})
                                .toJson(QJsonDocument::Compact);
    const int fds[4] = {stdinFd, stdoutFd, stderrFd, reportFd};
    // Three descriptors without a report channel, four with one: 12 or 16 bytes with a 4-byte int.
    // The host can tell the cases apart by the count received.
    const size_t fdBytes = (reportFd >= 0 ? 4 : 3) * sizeof(int);
    iovec iov{const_cast<char*>(body.constData()), size_t(body.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = CMSG_SPACE(fdBytes);
    cmsghdr* cm = CMSG_FIRSTHDR(&mh);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(fdBytes);
    memcpy(CMSG_DATA(cm), fds, fdBytes);
    ssize_t sent;
    do
        sent = ::sendmsg(m_socket, &mh, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // The kernel passes duplicates of the descriptors, so the caller still owns its own and must
    // close them.
    return sent == ssize_t(body.size()) ? id : -1;
#else
    Q_UNUSED(argv);
    Q_UNUSED(stdinFd);
    Q_UNUSED(stdoutFd);
    Q_UNUSED(stderrFd);
    Q_UNUSED(reportFd);
    return -1;
#endif
}

void WorkerHost::killJob(qint64 id)
{
#ifdef Q_OS_LINUX
    if (m_dead || m_socket < 0)
        return;
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("kill")},
                                                      {QStringLiteral("id"), id}})
                                .toJson(QJsonDocument::Compact);
    ::send(m_socket, body.constData(), size_t(body.size()), MSG_NOSIGNAL);
#else
    Q_UNUSED(id);
#endif
}

void WorkerHost::lost()
{
    if (m_dead)
        return;
    // Set before died() is emitted, so a slot that calls stop() does not enter here twice.
    m_dead = true;
    m_ready = false;
    // The notifier goes quiet before the close, since the descriptor number may be reused at once.
    if (m_notifier)
        m_notifier->setEnabled(false);
#ifdef Q_OS_LINUX
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
#endif
    emit died();
}

void WorkerHost::stop()
{
    if (!m_process)
        return;
    // A host that had already ended by itself keeps m_stopped false, so diedServing() still holds
    // for it.
    if (!m_dead)
        m_stopped = true;
    lost();
    // Blocks for up to 3 seconds while the host reacts to the closed connection, then kills it.
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(3000))
        m_process->kill();
}
