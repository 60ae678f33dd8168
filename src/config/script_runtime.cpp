#include "config/script_runtime.h"

#include "config/line_splitter.h"
#include "config/worker_host.h"
#include "config/worker_report.h"
#include "utils/notices.h"
#include "utils/preferences.h"

#include <QDir>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

// ---------------------------------------------------------------- helpers

void ProcessHandle::kill()
{
    if (m_owner) {
        if (m_ops.kill)
            m_ops.kill();
        return;
    }
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
#ifdef Q_OS_UNIX
    // Each script leads a process group of its own: stopping the job stops whatever it started too.
    // The script is not reaped before QProcess reports its end, so its id cannot have been reused yet.
    const qint64 pid = m_process->processId();
    if (pid > 0 && ::kill(-pid_t(pid), SIGTERM) == 0)
        return;
#endif
    m_process->terminate();
}

qint64 ProcessHandle::processId() const
{
    if (m_owner)
        return m_ops.pid ? m_ops.pid() : 0;
    return m_process ? m_process->processId() : 0;
}

bool ProcessHandle::isRunning() const
{
    if (m_owner)
        return m_ops.running && m_ops.running();
    return m_process && m_process->state() != QProcess::NotRunning;
}

QString finalOutputText(const QByteArray& stdoutBytes)
{
    QString text = QString::fromUtf8(stdoutBytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

namespace {
QString readResource(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

} // namespace

// Every script process ends with the program, however the program ends: on Linux the kernel sends
// it SIGKILL when the program's main thread goes away. Each script also gets a process group of its
// own so that a stop reaches the children it started. inheritFd (when >= 0) stays open in the script.
void detachAndTieToParent(QProcess* p, int inheritFd)
{
#ifdef Q_OS_UNIX
    const pid_t parent = ::getpid();
    p->setChildProcessModifier([parent, inheritFd] {
        if (inheritFd >= 0)
            ::fcntl(inheritFd, F_SETFD, 0);
        ::setsid();
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        if (::getppid() != parent) // the program died before the tie was made
            ::_exit(127);
    });
#else
    Q_UNUSED(p);
    Q_UNUSED(inheritFd);
#endif
}

namespace {
QProcessEnvironment workerEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    return env;
}
}

// ---------------------------------------------------------------- one run

// Owns one script run and its line stream; deletes itself when the run has been reported. The script
// is either a process spawned here or a child forked by the worker host; both give the same lines,
// final output and handle.
class ScriptRun : public QObject {
public:
    ScriptRun(ScriptRuntime* rt, QString argText, ScriptRuntime::LineFn onLine, ScriptRuntime::DoneFn onDone, bool forwardFirstLine,
              ScriptRuntime::ReportFn onReport)
        : QObject(rt), m_rt(rt), m_argText(std::move(argText)), m_onLine(std::move(onLine)),
          m_onDone(std::move(onDone)), m_onReport(std::move(onReport)),
          m_splitter([this](const QString& l) { line(l); }), m_forwardFirst(forwardFirstLine)
    {
    }

    ~ScriptRun() override
    {
        closeForkedPipes();
        closeReports();
    }

    // ---- the report channel

    // Opens the run's report pipe when its caller wants reports; returns the end the script writes
    // to (-1: no channel). The caller hands that end on and closes its own copy (closeReportWriter).
    int openReports()
    {
#ifdef Q_OS_UNIX
        if (!m_onReport)
            return -1;
        // Two-way: the worker waits for this program's answer before it sends a transaction it reported.
        int fds[2];
#ifdef Q_OS_LINUX
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return -1;
#else
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return -1;
        for (int fd : fds)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
        m_reportFd = fds[0];
        m_reportWriter = fds[1];
        ::fcntl(m_reportFd, F_SETFL, ::fcntl(m_reportFd, F_GETFL) | O_NONBLOCK);
        m_reportNotifier = new QSocketNotifier(m_reportFd, QSocketNotifier::Read, this);
        connect(m_reportNotifier, &QSocketNotifier::activated, this, [this] { drainReports(); });
        return m_reportWriter;
#else
        return -1;
#endif
    }

    void closeReportWriter()
    {
#ifdef Q_OS_UNIX
        if (m_reportWriter >= 0)
            ::close(m_reportWriter);
#endif
        m_reportWriter = -1;
    }

    // ---- spawned

    void makeProcess(int inheritFd = -1)
    {
        m_process = new QProcess(this);
        m_process->setProcessEnvironment(workerEnvironment());
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        detachAndTieToParent(m_process, inheritFd);
        connect(m_process, &QProcess::readyReadStandardOutput, this, [this] {
            const QByteArray d = m_process->readAllStandardOutput();
            m_stdout += d;
            m_splitter.feed(d);
        });
        connect(m_process, &QProcess::readyReadStandardError, this,
                [this] { m_splitter.feed(m_process->readAllStandardError()); });
        connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            const QByteArray out = m_process->readAllStandardOutput();
            m_stdout += out;
            m_splitter.feed(out);
            m_splitter.feed(m_process->readAllStandardError());
#ifdef Q_OS_WIN
            if (status != QProcess::NormalExit || code != 0) {
                m_splitter.close();
                fail(QStringLiteral("Process exited with code %1").arg(code));
                return;
            }
#else
            Q_UNUSED(code);
            Q_UNUSED(status);
#endif
            drainReports(); // the script has ended: what it reported is all in the pipe
            finish();
        });
        connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                fail(m_process->errorString());
        });
    }

    QProcess* process() const { return m_process; }

    void start(const QString& program, const QStringList& argv, const QByteArray& input)
    {
        m_input = input;
        connect(m_process, &QProcess::started, this, [this] {
            if (!m_input.isEmpty())
                m_process->write(m_input);
            m_process->closeWriteChannel();
        });
        m_process->start(program, argv, QIODevice::ReadWrite);
        closeReportWriter(); // the script has its copy
    }

    // ---- forked by the worker host

    // Hands the job to the host; false (nothing started) when it cannot take it.
    bool startForked(WorkerHost* host, const QStringList& argv, const QByteArray& input, int reportFd)
    {
#ifdef Q_OS_LINUX
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return false;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return false;
        }
        if (::pipe2(err, O_CLOEXEC) != 0) {
            for (int fd : {in[0], in[1], out[0], out[1]})
                ::close(fd);
            return false;
        }
        const qint64 id = host->startJob(argv, in[0], out[1], err[1], reportFd);
        for (int fd : {in[0], out[1], err[1]})
            ::close(fd);
        if (id < 0) {
            for (int fd : {in[1], out[0], err[0]})
                ::close(fd);
            return false;
        }
        closeReportWriter(); // the child has its copy
        m_host = host;
        m_jobId = id;
        m_forked = true;
        // The secret channel goes straight to the job's standard input, never through the host. It is
        // far smaller than a pipe's buffer, so the write does not wait for the job to read it.
        const char* p = input.constData();
        qsizetype left = input.size();
        while (left > 0) {
            const ssize_t n = ::write(in[1], p, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            p += n;
            left -= n;
        }
        ::close(in[1]);
        m_outFd = out[0];
        m_errFd = err[0];
        for (int fd : {m_outFd, m_errFd})
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        m_outNotifier = new QSocketNotifier(m_outFd, QSocketNotifier::Read, this);
        m_errNotifier = new QSocketNotifier(m_errFd, QSocketNotifier::Read, this);
        connect(m_outNotifier, &QSocketNotifier::activated, this, [this] { drain(true); });
        connect(m_errNotifier, &QSocketNotifier::activated, this, [this] { drain(false); });
        connect(host, &WorkerHost::jobStarted, this, [this](qint64 job, qint64 pid) {
            if (job == m_jobId)
                m_pid = pid;
        });
        connect(host, &WorkerHost::jobExited, this, [this](qint64 job, int) {
            if (job == m_jobId)
                forkedExited();
        });
        connect(host, &WorkerHost::died, this, [this] {
            // The host takes its children with it: a job whose output was still open ended with it.
            if (!m_exited && (m_outFd >= 0 || m_errFd >= 0))
                m_hostEnded = true;
            forkedExited();
        });
        return true;
#else
        Q_UNUSED(host);
        Q_UNUSED(argv);
        Q_UNUSED(input);
        Q_UNUSED(reportFd);
        return false;
#endif
    }

    bool forkedRunning() const { return m_forked && !m_exited; }
    qint64 forkedPid() const { return m_pid; }
    void killForked()
    {
        if (m_host && forkedRunning())
            m_host->killJob(m_jobId);
    }

    void fail(const QString& error)
    {
        m_rt->log(error, -1);
        done(ScriptRuntime::kExecFailed);
    }

private:
#ifdef Q_OS_LINUX
    void drain(bool isOut)
    {
        int& fd = isOut ? m_outFd : m_errFd;
        if (fd < 0)
            return;
        char buf[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                const QByteArray d(buf, int(n));
                if (isOut)
                    m_stdout += d;
                m_splitter.feed(d);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // the end of the stream (or an error): nothing more will come
            QSocketNotifier*& notifier = isOut ? m_outNotifier : m_errNotifier;
            delete notifier;
            notifier = nullptr;
            ::close(fd);
            fd = -1;
            break;
        }
        maybeFinishForked();
    }
#endif

    void forkedExited()
    {
        if (m_exited)
            return;
        m_exited = true;
        maybeFinishForked();
    }

    void maybeFinishForked()
    {
        // Done once the child has ended and both its streams are read to the end, and its reports
        // too. A host that died took the child with it, so its streams end too.
        if (m_exited && m_outFd < 0 && m_errFd < 0 && m_reportFd < 0)
            finish();
    }

    // Reads what the script reported so far; at the end of the stream closes the channel.
    void drainReports()
    {
#ifdef Q_OS_UNIX
        if (m_reportFd < 0)
            return;
        char buf[16384];
        for (;;) {
            const ssize_t n = ::read(m_reportFd, buf, sizeof buf);
            if (n > 0) {
                m_reportBuffer.append(buf, n);
                qsizetype start = 0;
                for (qsizetype nl; (nl = m_reportBuffer.indexOf('\n', start)) >= 0; start = nl + 1)
                    report(m_reportBuffer.mid(start, nl - start));
                m_reportBuffer.remove(0, start);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            break; // the end of the stream (or an error): nothing more will come
        }
        if (!m_reportBuffer.isEmpty())
            report(std::exchange(m_reportBuffer, {}));
        closeReports();
        if (m_forked)
            maybeFinishForked();
#endif
    }

    void report(const QByteArray& bytes)
    {
        if (m_done || !m_onReport)
            return;
        const auto r = WorkerReport::parse(bytes);
        if (!r)
            return;
        const bool kept = m_onReport(*r);
        if (r->kind == WorkerReport::Kind::transaction)
            acknowledge(kept);
    }

    // Tells the worker whether its transaction report has been kept: "ok", it may send it now; "no", it
    // must not.
    void acknowledge(bool kept)
    {
#ifdef Q_OS_UNIX
        if (m_reportFd < 0)
            return;
#ifdef MSG_NOSIGNAL
        const int flags = MSG_NOSIGNAL;
#else
        const int flags = 0;
#endif
        while (::send(m_reportFd, kept ? "ok\n" : "no\n", 3, flags) < 0 && errno == EINTR) {
        }
#endif
    }

    void closeReports()
    {
        delete m_reportNotifier;
        m_reportNotifier = nullptr;
        closeReportWriter();
#ifdef Q_OS_UNIX
        if (m_reportFd >= 0)
            ::close(m_reportFd);
#endif
        m_reportFd = -1;
    }

    void closeForkedPipes()
    {
#ifdef Q_OS_LINUX
        delete m_outNotifier;
        delete m_errNotifier;
        m_outNotifier = m_errNotifier = nullptr;
        for (int* fd : {&m_outFd, &m_errFd})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
#endif
    }

    void finish()
    {
        m_splitter.close();
        if (m_hostEnded) {
            line(ScriptRuntime::kHostEnded);
            m_rt->log(ScriptRuntime::kHostEnded, -1);
            done(ScriptRuntime::kHostEnded);
            return;
        }
        const QString text = finalOutputText(m_stdout);
        m_rt->log(text, 1);
        done(text);
    }

    void line(QString l)
    {
        Notices::console(QStringLiteral("脚本日志=====") + l);
        if (!m_argText.isEmpty())
            l.remove(m_argText);
        if ((m_counter != 0 || m_forwardFirst) && l != QLatin1String("None") && m_onLine)
            m_onLine(l);
        m_counter = 1;
        m_rt->log(l, 0);
    }

    void done(const QString& result)
    {
        if (m_done)
            return;
        m_done = true;
        if (m_onDone)
            m_onDone(result);
        deleteLater();
    }

    ScriptRuntime* m_rt;
    QString m_argText;
    ScriptRuntime::LineFn m_onLine;
    ScriptRuntime::DoneFn m_onDone;
    ScriptRuntime::ReportFn m_onReport;
    LineSplitter m_splitter;
    QProcess* m_process = nullptr;
    QByteArray m_stdout;
    QByteArray m_input;
    int m_counter = 0;
    bool m_forwardFirst = false;
    bool m_done = false;
    // forked
    QPointer<WorkerHost> m_host;
    qint64 m_jobId = -1;
    qint64 m_pid = 0;
    bool m_forked = false;
    bool m_exited = false;
    bool m_hostEnded = false; // the host ended while the job ran
    int m_outFd = -1;
    int m_errFd = -1;
    QSocketNotifier* m_outNotifier = nullptr;
    QSocketNotifier* m_errNotifier = nullptr;
    // the report channel
    int m_reportFd = -1;     // the end this program reads
    int m_reportWriter = -1; // the script's end, until it has been handed on
    QSocketNotifier* m_reportNotifier = nullptr;
    QByteArray m_reportBuffer;
};

// ---------------------------------------------------------------- runtime

ScriptRuntime& ScriptRuntime::instance()
{
    static ScriptRuntime* rt = new ScriptRuntime;
    return *rt;
}

// The worker scripts are compiled into the core library; a static library must register them itself.
static void registerWorkerResources() { Q_INIT_RESOURCE(worker); }

ScriptRuntime::ScriptRuntime(QObject* parent) : QObject(parent) { registerWorkerResources(); }

QString ScriptRuntime::dataDir() const
{
    if (!m_dataDir.isEmpty())
        return m_dataDir;
#ifdef Q_OS_WIN
    return QDir::currentPath();
#elif defined(Q_OS_MACOS)
    return QDir::homePath() + QStringLiteral("/Library/qor");
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/qor");
#endif
}

QString ScriptRuntime::venvDir() const { return dataDir() + QStringLiteral("/venv"); }

QString ScriptRuntime::venvPython() const
{
#ifdef Q_OS_WIN
    return venvDir() + QStringLiteral("/Scripts/python.exe");
#else
    return venvDir() + QStringLiteral("/bin/python");
#endif
}

QString ScriptRuntime::scriptText(ExecEnum kind)
{
    switch (kind) {
    case ExecEnum::task: return readResource(QStringLiteral(":/worker/task.py"));
    case ExecEnum::open: return readResource(QStringLiteral(":/worker/open.py"));
    case ExecEnum::starkNet: break;
    }
    return QString();
}

QString ScriptRuntime::requirementsText() { return readResource(QStringLiteral(":/worker/requirements.txt")); }

RuntimeLog& RuntimeLog::instance()
{
    static RuntimeLog* hub = new RuntimeLog;
    return *hub;
}

void ScriptRuntime::log(const QString& message, int level)
{
    emit logged(message, level);
    emit RuntimeLog::instance().message(message, level);
}

void ScriptRuntime::runSetupCommand(const QString& program, const QStringList& args, const QString& workDir,
                             std::function<void(bool, const QString&, const QString&)> then)
{
    log((QStringList{program} + args).join(QLatin1Char(' ')), 0);
    auto* p = new QProcess(this);
    p->setWorkingDirectory(workDir);
    p->setProcessEnvironment(workerEnvironment());
    detachAndTieToParent(p); // a set-up cut short by the program's end does not go on without it
    auto out = std::make_shared<QByteArray>();
    auto splitter = std::make_shared<LineSplitter>([this](const QString& l) { log(l, 0); });
    connect(p, &QProcess::readyReadStandardOutput, p, [p, out, splitter] {
        const QByteArray d = p->readAllStandardOutput();
        *out += d;
        splitter->feed(d);
    });
    connect(p, &QProcess::readyReadStandardError, p, [p, splitter] { splitter->feed(p->readAllStandardError()); });
    connect(p, &QProcess::finished, p, [p, out, splitter, then](int code, QProcess::ExitStatus st) {
        *out += p->readAllStandardOutput();
        splitter->feed(p->readAllStandardError());
        splitter->close();
        p->deleteLater();
        if (st == QProcess::NormalExit && code == 0)
            then(true, finalOutputText(*out), QString());
        else
            then(false, QString(), QStringLiteral("%1 exited with status %2").arg(p->program()).arg(code));
    });
    connect(p, &QProcess::errorOccurred, p, [p, then](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        p->deleteLater();
        then(false, QString(), p->program() + QStringLiteral(": ") + p->errorString());
    });
    p->start(program, args);
}

void ScriptRuntime::pipSetup(const QString& dir, std::function<void(bool, const QString&)> then)
{
    const QString req = QDir::toNativeSeparators(dir + QStringLiteral("/requirements.txt"));
    using Then = std::function<void(bool, const QString&)>;
    auto install = [this, dir, req](const QString& pip, QStringList pre, Then then) {
        pre << QStringLiteral("install") << QStringLiteral("-r") << req;
        runSetupCommand(pip, pre, dir, [this, then](bool ok, const QString& out, const QString& err) {
            if (ok)
                log(out, 1);
            else
                log(err, -1);
            then(ok, err);
        });
    };
    // Current Linux and macOS Pythons refuse pip installs into the system interpreter, so the worker
    // gets a virtual environment of its own. Without one, fall back to the system pip.
    const QString base = m_pythonOverride.isEmpty() ? QStringLiteral("python3") : m_pythonOverride;
    const QString readyMark = venvDir() + QStringLiteral("/.qor-venv-ready");
    auto withVenv = [this, install, dir, then, readyMark](bool ok, const QString&, const QString& err) {
        if (ok && QFileInfo(venvPython()).isExecutable()) {
            m_useVenv = true;
            // The environment remembers the requirements it was last completed with: an unchanged list
            // needs no pip run (a fast start, and one that works offline). The list is the file pip is
            // given, as it is now, whatever wrote it.
            const QString stampPath = venvDir() + QStringLiteral("/.qor-requirements");
            QFile list(dir + QStringLiteral("/requirements.txt"));
            const QByteArray want = list.open(QIODevice::ReadOnly)
                                        ? QCryptographicHash::hash(list.readAll(), QCryptographicHash::Sha256).toHex()
                                        : QByteArray();
            QFile stamp(stampPath);
            if (!want.isEmpty() && stamp.open(QIODevice::ReadOnly) && stamp.readAll().trimmed() == want) {
                log(QStringLiteral("requirements already installed in ") + venvDir(), 0);
                then(true, QString());
                return;
            }
            // pip changes the environment from its first step on: until it has finished, the environment
            // holds no complete list, so a failed or cut-short run leaves no stamp behind (one left there
            // would let a later start with that list skip pip over half-changed packages). The
            // environment itself stays usable, so it is marked as made.
            stamp.close();
            if (!QFileInfo::exists(readyMark)) {
                QFile mark(readyMark);
                if (mark.open(QIODevice::WriteOnly))
                    mark.close();
            }
            QFile::remove(stampPath);
            install(venvPython(), {QStringLiteral("-m"), QStringLiteral("pip"), QStringLiteral("--disable-pip-version-check")},
                    [then, stampPath, want](bool pipOk, const QString& pipErr) {
                        if (pipOk && !want.isEmpty()) {
                            QSaveFile f(stampPath);
                            if (f.open(QIODevice::WriteOnly)) {
                                f.write(want);
                                (void)f.commit();
                            }
                        }
                        then(pipOk, pipErr);
                    });
            return;
        }
        log(err, -1);
        runSetupCommand(QStringLiteral("pip"), {QStringLiteral("--version")}, dir,
                        [install, then](bool pipOk, const QString&, const QString&) {
            install(pipOk ? QStringLiteral("pip") : QStringLiteral("pip3"), {}, then);
        });
    };
    // A finished environment is marked (or holds the requirements' stamp, as those of earlier versions
    // do); one whose making was cut short, by the program's end say, has no pip yet and is made again.
    if (QFileInfo(venvPython()).isExecutable()
        && (QFileInfo::exists(readyMark) || QFileInfo::exists(venvDir() + QStringLiteral("/.qor-requirements")))) {
        withVenv(true, QString(), QString()); // made by an earlier start
        return;
    }
    if (QFileInfo::exists(venvDir())) {
        log(QStringLiteral("making the unfinished environment again: ") + venvDir(), 0);
        QDir(venvDir()).removeRecursively();
    }
    runSetupCommand(base, {QStringLiteral("-m"), QStringLiteral("venv"), venvDir()}, dir,
                    [withVenv, readyMark](bool ok, const QString& out, const QString& err) {
        if (ok) {
            QFile mark(readyMark);
            if (mark.open(QIODevice::WriteOnly))
                mark.close();
        }
        withVenv(ok, out, err);
    });
}

void ScriptRuntime::writeScripts(const QString& dir)
{
    const struct { ExecEnum kind; const char* file; const char* toast; } scripts[] = {
        {ExecEnum::open, "open.py", "wOpen: "},
        {ExecEnum::task, "task.py", "wTask: "},
    };
    for (const auto& s : scripts) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(s.file);
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly)) {
            showToast(QLatin1String(s.toast) + f.errorString());
            continue;
        }
        f.write(scriptText(s.kind).toUtf8());
        if (!f.commit()) {
            showToast(QLatin1String(s.toast) + f.errorString());
            continue;
        }
        execMap.insert(int(s.kind), path);
    }
    // The entry of the worker host and the StarkNet launcher, beside task.py.
    for (const char* name : {"host.py", "stark_launch.py"}) {
        QSaveFile f(dir + QLatin1Char('/') + QLatin1String(name));
        if (!f.open(QIODevice::WriteOnly)
            || (f.write(readResource(QStringLiteral(":/worker/") + QLatin1String(name)).toUtf8()), !f.commit()))
            log(QStringLiteral("cannot write %1: ").arg(QLatin1String(name)) + f.errorString(), -1);
    }
    // The worker package next to task.py: every module of the embedded copy, replacing older ones.
    bool packageOk = QDir().mkpath(dir + QStringLiteral("/qorworker"));
    const QDir embedded(QStringLiteral(":/worker/qorworker"));
    for (const QString& name : embedded.entryList(QDir::Files)) {
        QSaveFile f(dir + QStringLiteral("/qorworker/") + name);
        if (!packageOk || !f.open(QIODevice::WriteOnly)) {
            packageOk = false;
            break;
        }
        f.write(readResource(embedded.filePath(name)).toUtf8());
        packageOk = f.commit();
        if (!packageOk)
            break;
    }
    if (!packageOk) {
        showToast(QStringLiteral("wTask: cannot write the worker package to ") + dir);
        execMap.remove(int(ExecEnum::task));
    }
    // The StarkNet script is not part of the program; a copy placed by the user in the data directory is used.
    const QString stark = dir + QStringLiteral("/starkNet.py");
    if (QFileInfo::exists(stark))
        execMap.insert(int(ExecEnum::starkNet), stark);
}

void ScriptRuntime::finishSetup(bool ok, const QString& error)
{
    m_setupState = ok ? SetupState::ready : SetupState::failed;
    showToast(ok ? QStringLiteral("Python运行环境已就绪")
                 : QStringLiteral("Python运行环境准备失败：") + error);
    if (ok && SharedPreferencesManager::sharedInstance().workerHostEnabled())
        startWorkerHost();
    emit setupFinished(ok, error);
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto& run : waiting)
        run();
}

void ScriptRuntime::initPy()
{
    if (m_setupState != SetupState::idle)
        return; // once per process
    m_setupState = SetupState::running;
    showToast(QStringLiteral("正在准备Python运行环境..."));
#ifdef Q_OS_WIN
    const QString dir = dataDir();
    pipSetup(dir, [this, dir](bool ok, const QString& err) {
        QSaveFile launcher(dir + QStringLiteral("\\stark_launch.py"));
        if (launcher.open(QIODevice::WriteOnly)) {
            launcher.write(readResource(QStringLiteral(":/worker/stark_launch.py")).toUtf8());
            (void)launcher.commit();
        }
        execMap.insert(int(ExecEnum::task), dir + QStringLiteral("\\dist\\task.py"));
        execMap.insert(int(ExecEnum::starkNet), dir + QStringLiteral("\\dist\\starkNet.py"));
        finishSetup(ok, err);
    });
#else
    const QString dir = dataDir();
    if (!QDir().mkpath(dir)) {
        log(QStringLiteral("cannot create the data directory ") + dir, -1);
        finishSetup(false, QStringLiteral("cannot create the data directory ") + dir);
        return;
    }
    QSaveFile req(dir + QStringLiteral("/requirements.txt"));
    if (req.open(QIODevice::WriteOnly)) {
        req.write(requirementsText().toUtf8());
        if (!req.commit())
            log(req.errorString(), -1);
    }
    if (!m_pythonOverride.isEmpty()) {
        // A ready interpreter was given (tests, development): no environment to prepare.
        log(QStringLiteral("using ") + m_pythonOverride, 0);
        writeScripts(dir);
        finishSetup(true, QString());
        return;
    }
    pipSetup(dir, [this, dir](bool ok, const QString& err) {
        writeScripts(dir);
        finishSetup(ok, err);
    });
#endif
}

void ScriptRuntime::chooseInterpreter(std::function<void(const QString&)> then)
{
    if (!m_pythonOverride.isEmpty()) {
        then(m_pythonOverride);
        return;
    }
    if ((m_useVenv || m_setupState != SetupState::running) && QFileInfo(venvPython()).isExecutable()) {
        then(venvPython());
        return;
    }
    // No environment of our own: "python" unless it is missing or a Python 2 (which prints its version
    // to the standard error).
    auto* p = new QProcess(this);
    connect(p, &QProcess::finished, p, [p, then](int code, QProcess::ExitStatus) {
        p->deleteLater();
#ifdef Q_OS_WIN
        then(code == 0 ? QStringLiteral("python") : QStringLiteral("python3"));
#else
        Q_UNUSED(code);
        then(p->readAllStandardError().isEmpty() ? QStringLiteral("python") : QStringLiteral("python3"));
#endif
    });
    connect(p, &QProcess::errorOccurred, p, [p, then](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        p->deleteLater();
        then(QStringLiteral("python3"));
    });
    p->start(QStringLiteral("python"), {QStringLiteral("--version")});
}

void ScriptRuntime::exec(ExecEnum kind, const QString& method, const QList<ScriptArg>& args, LineFn onLine,
                  DoneFn onDone, ProcessFn onProcess, ProcessFn onWindowProcess, bool forwardFirstLine,
                  ReportFn onReport, const QString& proxy)
{
    if (m_setupState == SetupState::running) {
        // Wait for the set-up rather than fail a job because the scripts are not written yet.
        m_waiting.append([=, this] {
            exec(kind, method, args, onLine, onDone, onProcess, onWindowProcess, forwardFirstLine, onReport, proxy);
        });
        return;
    }
    chooseInterpreter([=, this](const QString& interpreter) {
        startRun(interpreter, kind, method, args, onLine, onDone, onProcess, onWindowProcess, forwardFirstLine,
                 onReport, proxy);
    });
}

bool ScriptRuntime::startWorkerHost()
{
    if ((m_host && !m_host->isDead()) || !WorkerHost::supported())
        return false;
    const QString task = execMap.value(int(ExecEnum::task));
    const QString dir = QFileInfo(task).absolutePath();
    const QString hostScript = dir + QStringLiteral("/host.py");
    if (task.isEmpty() || !QFileInfo::exists(hostScript))
        return false;
    const QString python = !m_pythonOverride.isEmpty() ? m_pythonOverride
                           : QFileInfo(venvPython()).isExecutable() ? venvPython()
                                                                    : QStringLiteral("python3");
    if (m_host) // an ended one: its jobs have been told
        m_host->deleteLater();
    m_host = new WorkerHost(this);
    m_hostDir = dir;
    connect(m_host, &WorkerHost::ready, this, [this] { log(QStringLiteral("worker host ready"), 0); });
    connect(m_host, &WorkerHost::died, this, [this, host = m_host] {
        // Until a new host is warm, jobs are started one interpreter each (the runners' limits hold
        // either way). A host that never got warm, or ends again and again, is not started again.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        m_hostRestarts.removeIf([now](qint64 t) { return now - t > 60000; });
        const bool again = host->diedServing() && SharedPreferencesManager::sharedInstance().workerHostEnabled()
                           && m_hostRestarts.size() < kHostRestartsPerMinute;
        log(again ? QStringLiteral("worker host ended; a new one is started, meanwhile jobs are started one interpreter each")
                  : QStringLiteral("worker host ended; jobs are started one interpreter each"),
            host->diedServing() ? -1 : 0);
        if (!again)
            return;
        m_hostRestarts << now;
        // Not inside the ended host's own signal: it is let go of when the new one starts.
        QTimer::singleShot(0, this, [this, host] {
            if (m_host == host && SharedPreferencesManager::sharedInstance().workerHostEnabled())
                startWorkerHost();
        });
    });
    log(python + QStringLiteral(" ") + hostScript, 0);
    return m_host->start(python, hostScript, [this](const QString& l) { log(QStringLiteral("worker host: ") + l, 0); });
}

void ScriptRuntime::startRun(const QString& interpreter, ExecEnum kind, const QString& method, const QList<ScriptArg>& args,
                      LineFn onLine, DoneFn onDone, ProcessFn onProcess, ProcessFn onWindowProcess,
                      bool forwardFirstLine, ReportFn onReport, const QString& proxy)
{
    const QString script = execMap.value(int(kind));
    // The StarkNet script is an outside component that knows nothing of the secret channel: it is
    // started through the program's own launcher, which reads the secrets from its standard input and
    // runs the script in the same process with the full argument list in place. No secret is ever on
    // a command line.
    QStringList argv{script, method};
    QStringList shown{script, method};
    if (kind == ExecEnum::starkNet) {
        const QString launcher = QFileInfo(script).absolutePath() + QStringLiteral("/stark_launch.py");
        const QString ownLauncher = dataDir() + QStringLiteral("/stark_launch.py");
        const QString use = QFileInfo::exists(launcher) ? launcher : ownLauncher;
        argv.prepend(use);
        shown.prepend(use);
    }
    QJsonArray secrets;
    for (const ScriptArg& a : args) {
        if (a.secret) {
            argv << kSecretMark;
            secrets.append(a.value);
        } else {
            argv << a.value;
        }
        shown << (a.secret ? kSecretMark : a.value);
    }
    const QString argText = argv.join(QLatin1Char(' '));
    // Only the worker script reports; the StarkNet script knows nothing of a report channel.
    auto* run = new ScriptRun(this, argText, std::move(onLine), std::move(onDone), forwardFirstLine,
                              kind == ExecEnum::task ? std::move(onReport) : ReportFn());
    if (script.isEmpty()) {
        run->fail(QStringLiteral("no script registered for this kind"));
        return;
    }
    if (!proxy.isEmpty() && kind != ExecEnum::task) { // it would connect as it likes: never directly instead
        run->fail(QStringLiteral("this script cannot be run through a proxy"));
        return;
    }
    log(interpreter + QLatin1Char(' ') + shown.join(QLatin1Char(' ')), 0);

    // The secret channel; reportFd: the descriptor number of the report channel in the script.
    auto channelInput = [&secrets, &proxy](int reportFd) {
        QJsonObject endpoints;
        const auto overrides = SharedPreferencesManager::sharedInstance().endpoints();
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            if (it.key() != QLatin1String("status"))
                endpoints.insert(it.key(), it.value());
        QJsonObject channel{{QStringLiteral("secrets"), secrets}, {QStringLiteral("endpoints"), endpoints}};
        if (reportFd >= 0)
            channel.insert(QStringLiteral("reportFd"), reportFd);
        if (!proxy.isEmpty())
            channel.insert(QStringLiteral("proxy"), proxy);
        QByteArray input = QJsonDocument(channel).toJson(QJsonDocument::Compact);
        input.append('\n');
        return input;
    };
    const int reportWriter = run->openReports();
    // A job of the installed worker script goes to the warm host when it is up and the "workerHost"
    // preference is on (the Setting page turns it off at any time); it forks the job as a process of its
    // own with the same lines, markers and outcome.
    if (kind == ExecEnum::task && m_host && m_host->isReady() && SharedPreferencesManager::sharedInstance().workerHostEnabled()
        && QFileInfo(script).absolutePath() == m_hostDir) {
        QStringList hostArgv = argv.mid(1);
        // The host gives the child its report channel as descriptor 3.
        if (run->startForked(m_host, hostArgv, channelInput(reportWriter >= 0 ? 3 : -1), reportWriter)) {
            QPointer<ScriptRun> guard(run);
            ProcessHandle::Ops ops{[guard] { if (guard) guard->killForked(); },
                                   [guard] { return guard && guard->forkedRunning(); },
                                   [guard] { return guard ? guard->forkedPid() : qint64(0); }};
            auto handle = std::make_shared<ProcessHandle>(run, std::move(ops));
            if (onProcess) {
                auto fired = std::make_shared<bool>(false);
                QObject::connect(m_host, &WorkerHost::jobStarted, run, [onProcess, handle, fired, guard](qint64, qint64) {
                    if (!*fired && guard && guard->forkedPid() > 0) {
                        *fired = true;
                        onProcess(handle);
                    }
                });
            }
            Q_UNUSED(onWindowProcess);
            return;
        }
    }
    run->makeProcess(reportWriter);
    auto handle = std::make_shared<ProcessHandle>(run->process());
#ifdef Q_OS_WIN
    if (onWindowProcess)
        onWindowProcess(handle);
    Q_UNUSED(onProcess);
#else
    Q_UNUSED(onWindowProcess);
    if (onProcess)
        QObject::connect(run->process(), &QProcess::started, run, [onProcess, handle] { onProcess(handle); });
#endif
    run->start(interpreter, argv, channelInput(reportWriter));
}
