#pragma once
// The run journal: a SQLite file of its own (never qor.db) that keeps every job the program started,
// the transaction hashes the job printed, and its outcome and reason, with times. It listens to the job
// events of every runner and writes as they arrive, batched into one transaction per short timer tick.
// It holds no secret: only what a job's start names (its non-secret arguments), the hashes of the
// transactions the job's runner reported (never its output lines) and the reason, scrubbed of anything
// that looks like a key.
//
// A run that has no end when the journal is opened again (the program was killed) is marked
// "interrupted"; cutOffCount() tells how many, so the Task page can say the last batch was cut off.
#include "utils/job_events.h"
#include "utils/result.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class QLockFile;
struct sqlite3;
struct sqlite3_stmt;

// One run as the journal keeps it.
struct RunRecord {
    qint64 id = 0;
    QString source, kind, method, chain, walletName, walletAddress;
    QStringList arguments;
    qint64 startedMs = 0; // milliseconds since the epoch (UTC)
    qint64 endedMs = 0;   // 0 while running, and for runs cut off by the end of the program
    QString outcome;      // jobOutcomeName(), or empty while the run has no outcome yet
    QString reason;
    QStringList hashes;   // in the order printed, each once
    bool running() const { return outcome.isEmpty(); }
};

namespace runjournal {
// Replaces every 64-hex-digit value that is not one of keep, and any hex value after a key-like label
// ("key", "secret", "私钥", …), by "[hidden]".
QString scrubSecrets(const QString& text, const QSet<QString>& keep = {});
// An argument whose name looks like a secret keeps its name only.
QString scrubArgument(const QString& keyValue);
} // namespace runjournal

class RunJournal : public QObject, public JobEventSink {
    Q_OBJECT
public:
    static RunJournal& instance();
    explicit RunJournal(QObject* parent = nullptr);
    ~RunJournal() override;

    static QString fileName() { return QStringLiteral("journal.db"); }
    // Opens the journal in dataDir, makes it the job-event listener and closes it when the program quits.
    Result<void> install(const QString& dataDir);

    // Opens (creating it readable by the user only) the journal at path and marks every run without an
    // end "interrupted".
    Result<void> open(const QString& path);
    // Writes what is pending, marks the runs still open "interrupted" (they are counted as cut off at the
    // next open) and closes the file.
    void close();
    bool isOpen() const { return m_db != nullptr; }
    QString path() const { return m_path; }

    // How many runs the end of the last session cut off (0: none).
    int cutOffCount() const { return m_cutOff; }
    static QString cutOffNotice(int n);

    // Writes the pending events now (normally a timer does, a few milliseconds after they arrive).
    Result<void> flush();

    // All runs, newest first; and the runs with the given ids (in any order). Both flush first.
    QList<RunRecord> loadRuns();
    QList<RunRecord> loadRuns(const QList<qint64>& ids);
    std::optional<RunRecord> loadRun(qint64 id);
    // The newest runs, at most limit of them, newest first.
    QList<RunRecord> loadRecentRuns(int limit);
    // Reads all runs on a thread of its own (a connection of its own) and hands them, newest first, to
    // done on the event loop's thread; nothing is handed over when receiver is gone by then.
    void loadRunsInBackground(QObject* receiver, std::function<void(QList<RunRecord>)> done);

    // JobEventSink
    void jobStarted(const JobStart& job) override;
    void jobLine(quint64 id, const QString& line) override;
    void jobTransaction(quint64 id, const JobTransaction& tx) override;
    void jobEnded(quint64 id, JobOutcome outcome, const QString& reason) override;

    // Delay between an event and its write.
    void setFlushDelay(int ms) { m_flushTimer.setInterval(ms); }

signals:
    // Runs were added or changed (after they were written).
    void runsChanged(const QList<qint64>& ids);

private:
    struct Pending {
        enum Kind { start, hash, end } kind;
        quint64 run = 0;  // the run's key in this session
        JobStart job;     // start
        QString text;     // hash, or the end's reason
        QString outcome;  // end
        qint64 atMs = 0;  // end
    };
    struct OpenRun {
        quint64 run = 0;
        QSet<QString> hashes;
    };
    Result<void> exec(const char* sql);
    Result<sqlite3_stmt*> stmt(int which);
    void schedule();
    QList<RunRecord> query(const QString& where, const QList<qint64>& ids, int limit = -1);
    static QList<RunRecord> read(sqlite3* db, const QString& where, bool someRuns, int limit);
    int markOpenRunsInterrupted(const QString& session, qint64 endedMs, const QString& reason);
    QString lockPath(const QString& session) const;

    sqlite3* m_db = nullptr;
    QString m_path;
    int m_cutOff = 0;
    QString m_session;
    std::unique_ptr<QLockFile> m_lock;
    quint64 m_lastKey = 0;
    QHash<quint64, qint64> m_rowOf; // row ids of the runs written and not yet ended, by key
    QHash<quint64, OpenRun> m_open; // by job id
    std::vector<Pending> m_pending;
    std::vector<sqlite3_stmt*> m_stmts;
    QTimer m_flushTimer;
    int m_failures = 0;
};
