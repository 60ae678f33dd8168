#pragma once
// The script runtime: prepares the worker's Python environment, writes the worker scripts to the data
// directory, and runs one script method per call with its output lines streamed back live.
//
// Secrets never appear on a worker's command line: each secret argument is replaced by "@secret" and
// the values are written, with the endpoint overrides, as one JSON object to the script's standard
// input: {"secrets": [...], "endpoints": {...}}, with "proxy" when the run must go through one. The StarkNet script, which knows nothing of this
// channel, is started through the program's launcher (stark_launch.py), which reads it for the script.
//
// A run of the worker script that is given onReport also gets a report channel: a socket pair of its
// own, named by "reportFd" in the secret channel, on which the worker writes what it did (each
// transaction it sent and what became of it, its verdict) as JSON lines, apart from its output lines.
// The reports never reach onLine, the log or the final output text. The worker reports a transaction
// once signed, before it sends it, and sends it only after the answer "ok": the runtime answers once
// onReport has returned, "ok" when it returned true (what it keeps, the journal writes at once, is kept
// before the transaction can reach a node), else "no" (the worker then sends nothing).
//
// On Linux, once the environment is ready, jobs of the worker script are forked by a warm worker host
// (see worker_host.h) instead of starting an interpreter each; lines, final text, Stop and outcome are
// the same either way. Every script process ends with the program, and Stop reaches what it started.
//
// The runtime reports its log records through ScriptRuntime::logged and RuntimeLog; it knows nothing of who
// keeps the log.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <functional>
#include <memory>

struct WorkerReport;

enum class ExecEnum { task, starkNet, open };

struct ScriptArg {
    ScriptArg(QString v, bool s = false) : value(std::move(v)), secret(s) {}
    ScriptArg(const char* v) : value(QString::fromUtf8(v)) {}
    QString value;
    bool secret = false;
};
inline ScriptArg secretArg(QString v) { return ScriptArg(std::move(v), true); }

// Handed to a caller so it can stop a running script. Stays valid after the script ended.
class ProcessHandle {
public:
    explicit ProcessHandle(QProcess* p) : m_process(p) {}
    // A script run by other means (a child of the worker host): owner lives as long as the run.
    struct Ops {
        std::function<void()> kill;
        std::function<bool()> running;
        std::function<qint64()> pid;
    };
    ProcessHandle(QObject* owner, Ops ops) : m_owner(owner), m_ops(std::move(ops)) {}
    // Ends the script and what it started (terminate signal on Linux and macOS). Does nothing once it
    // has ended.
    void kill();
    qint64 processId() const;
    bool isRunning() const;

private:
    QPointer<QProcess> m_process;
    QPointer<QObject> m_owner;
    Ops m_ops;
};
using ProcessHandlePtr = std::shared_ptr<ProcessHandle>;

class WorkerHost;

// Every runtime's log records (command lines, output lines, final outputs, errors) in one stream, so
// that whoever keeps the log can listen without the runtime knowing it.
class RuntimeLog : public QObject {
    Q_OBJECT
public:
    static RuntimeLog& instance();
signals:
    // level: 0 command line or output line, 1 final output, -1 error
    void message(const QString& message, int level);
};

class ScriptRuntime : public QObject {
    Q_OBJECT
public:
    enum class SetupState { idle, running, ready, failed };
    using LineFn = std::function<void(const QString& line)>;
    using DoneFn = std::function<void(const QString& result)>;
    using ProcessFn = std::function<void(ProcessHandlePtr)>;
    // Returns whether what the report asks to be kept was kept (a transaction about to be sent: written).
    using ReportFn = std::function<bool(const WorkerReport&)>;

    static inline const QString kExecFailed = QStringLiteral("脚本执行异常");
    // The result of a job whose warm host ended while the job ran (the host took the job with it).
    static inline const QString kHostEnded = QStringLiteral("任务宿主进程已退出，任务已中止");
    static inline const QString kSecretMark = QStringLiteral("@secret");

    static ScriptRuntime& instance();
    explicit ScriptRuntime(QObject* parent = nullptr);

    // Start-up set-up: virtual environment and pip install, then task.py and open.py written out.
    void initPy();

    // Runs kind's script with method and args. onLine gets each forwarded output line; onDone gets the
    // final output text (standard output only), kExecFailed, or kHostEnded (also given to onLine).
    // forwardFirstLine: the first line reaches onLine too (it is always logged). Callers that decide
    // success by a marker set it, since a worker's marker may be its very first line.
    // onReport: gets each report of a worker-script run, in order, all of them before onDone (Linux and
    // macOS; the StarkNet script never reports).
    // proxy: the proxy every connection of the run goes through (a worker-script run only; the StarkNet
    // script cannot be held to one, so such a run with a proxy fails). A secret like the private keys:
    // it reaches the worker in the secret channel ("proxy") and nowhere else.
    void exec(ExecEnum kind, const QString& method, const QList<ScriptArg>& args, LineFn onLine,
              DoneFn onDone = {}, ProcessFn onProcess = {}, ProcessFn onWindowProcess = {},
              bool forwardFirstLine = false, ReportFn onReport = {}, const QString& proxy = QString());

    QHash<int, QString> execMap; // ExecEnum -> script path

    QString dataDir() const;
    void setDataDir(const QString& dir) { m_dataDir = dir; }
    QString venvDir() const;
    QString venvPython() const;
    // Runs scripts with this ready interpreter and skips the environment set-up (tests, benchmarks).
    void setPythonOverride(const QString& python) { m_pythonOverride = python; }
    SetupState setupState() const { return m_setupState; }

    // The warm worker host that forks jobs of the worker script (Linux). Started after a successful
    // set-up unless the "workerHost" preference is off; while it is not ready, or once it has died,
    // jobs are spawned. A host that ends after it was warm is replaced by a new one (at most
    // kHostRestartsPerMinute times a minute); the jobs it ran end with kHostEnded. Null when none was started.
    WorkerHost* workerHost() const { return m_host; }
    // Starts the host now (the set-up calls it), in place of one that has ended; false when it cannot be
    // used here or one is up already.
    bool startWorkerHost();
    static constexpr int kHostRestartsPerMinute = 3;

    static QString scriptText(ExecEnum kind); // the embedded script texts
    static QString requirementsText();

signals:
    void setupFinished(bool ok, const QString& error);
    // This runtime's log records (also sent to RuntimeLog).
    void logged(const QString& message, int level);

private:
    friend class ScriptRun;
    void log(const QString& message, int level);
    void chooseInterpreter(std::function<void(const QString&)> then);
    void runSetupCommand(const QString& program, const QStringList& args, const QString& workDir,
                         std::function<void(bool ok, const QString& stdoutText, const QString& error)> then);
    void pipSetup(const QString& dir, std::function<void(bool ok, const QString& error)> then);
    void writeScripts(const QString& dir);
    void finishSetup(bool ok, const QString& error);
    void startRun(const QString& interpreter, ExecEnum kind, const QString& method, const QList<ScriptArg>& args,
                  LineFn onLine, DoneFn onDone, ProcessFn onProcess, ProcessFn onWindowProcess,
                  bool forwardFirstLine, ReportFn onReport, const QString& proxy);

    QString m_dataDir;
    QString m_pythonOverride;
    bool m_useVenv = false;
    SetupState m_setupState = SetupState::idle;
    QList<std::function<void()>> m_waiting; // runs asked for while the set-up was under way
    WorkerHost* m_host = nullptr;
    QString m_hostDir; // the directory whose task.py the host runs
    QList<qint64> m_hostRestarts; // when hosts were started in place of ended ones (ms since the epoch)
};

// Ties a process (before it starts) to the program's life, as every script process is: it ends with the
// program however the program ends (on Linux the kernel kills it when the program's main thread goes
// away), and it gets a process group of its own so that a stop reaches what it starts. inheritFd (when
// >= 0) stays open in the process.
void detachAndTieToParent(QProcess* p, int inheritFd = -1);

// Final output text: split at LF, CR LF or CR (empty lines kept), joined with LF, no trailing break.
QString finalOutputText(const QByteArray& stdoutBytes);
