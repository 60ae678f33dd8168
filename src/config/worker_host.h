#pragma once
// The worker host (Linux): one long-lived Python process that has imported the worker once and
// forks a child per job. The program hands each job's three pipe ends to the host over an inherited
// socket pair; the secret channel and the output lines go between the program and the child directly.
// The host and every child end with the program; closing the connection ends the host and its children.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QProcess;
class QSocketNotifier;

class WorkerHost : public QObject {
    Q_OBJECT
public:
    explicit WorkerHost(QObject* parent = nullptr);
    ~WorkerHost() override;

    static bool supported(); // a platform where the host can run (Linux)

    // Starts `python hostScript` in the background; ready() follows once it is warm, died() when it
    // cannot start or ends. onLog gets the host's own output lines.
    bool start(const QString& python, const QString& hostScript, std::function<void(const QString&)> onLog = {});
    bool isReady() const { return m_ready; }
    // It has ended (or could not start): it takes no more jobs.
    bool isDead() const { return m_dead; }
    // It was warm and took jobs before it ended, and it ended by itself rather than by stop(): a new
    // one is worth starting.
    bool diedServing() const { return m_dead && m_wasReady && !m_stopped; }
    qint64 processId() const;

    // Asks the host to fork a child running argv (method and arguments) on the given descriptors
    // (standard input, output, error, and when reportFd >= 0 the job's report channel, which the child
    // gets as descriptor 3). Returns the job id, or -1 when the host cannot take it.
    qint64 startJob(const QStringList& argv, int stdinFd, int stdoutFd, int stderrFd, int reportFd = -1);
    // Stops the job and what it started. Does nothing for a job that has already ended.
    void killJob(qint64 id);
    // Closes the connection: the host kills its children and ends.
    void stop();

signals:
    void ready();
    void jobStarted(qint64 id, qint64 pid);
    void jobExited(qint64 id, int status);
    void died();

private:
    void readMessages();
    void lost();

    QProcess* m_process = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    int m_socket = -1;
    bool m_ready = false;
    bool m_wasReady = false;
    bool m_dead = false;
    bool m_stopped = false;
    qint64 m_nextId = 0;
};
