#pragma once
// The run journal: a SQLite file of its own (never qor.db) that keeps every job the program started,
// the transaction hashes the job printed, and its outcome and reason, with times. It listens to the job
// events of every runner and writes as they arrive, batched into one transaction per short timer tick;
// a transaction first reported (before the worker sends it) is written at once, synced to the disk.
// Runs of a dry run (source "dryrun") are kept with their outcome and reason but without their
// transactions, which only a local fork ever saw. It holds no secret: only what a job's start names (its
// non-secret arguments), the hashes of the transactions the job's runner reported (never its output
// lines) and the reason, scrubbed of anything that looks like a key.
//
// A run that has no end when the journal is opened again (the program was killed) is marked
// "interrupted" (or "unconfirmed" when its own transaction was sent and not seen mined); cutOffCount()
// tells how many, so the Task page can say the last batch was cut off.
//
// Transactions: each hash is kept with its nonce, chain id, sender, kind, status and the hash it
// replaces (a speed-up or cancel). A run whose transaction was not seen mined ends "unconfirmed"; what
// becomes of the transaction later (settleTransaction, from the watcher or a later job's reports)
// decides the run then, by the rule of a replacement chain: all transactions of one sender, chain and
// nonce exclude each other, and the one that was mined decides. For an unconfirmed run whose own
// transaction D was not the one mined:
//   - mined D: success, or fail when reverted;
//   - mined a speed-up of D (directly or through further replacements): as that one's receipt;
//   - mined a cancel of D: fail, "已取消（替换交易 <hash>）";
//   - mined another transaction of that nonce, or D dropped: fail, saying it was dropped or replaced;
//   - D no longer known to the node while its nonce stays unused (lost): fail, naming D; such a run
//     stays watched, and D mined later decides it again.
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

// One transaction of a run as the journal keeps it.
struct RunTransaction {
    QString hash;
    QString kind;       // "transfer", "call", "approval", "speedUp", "cancel", ...; empty when unknown
    qint64 nonce = -1;  // -1: unknown
    qint64 chainId = 0; // 0: unknown
    QString from;
    QString status;     // txStatusName(); empty for a run written before statuses were kept
    QString replaces;   // the hash this one replaces, or empty
    qint64 block = -1;
    QString fees;
};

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
    QList<RunTransaction> transactions; // the same hashes with what is known of each
    // Hashes of other runs' transactions that replace this run's (speed-ups, cancels, and their own
    // replacements), in the order sent: with hashes they make the run's chain.
    QStringList replacedBy;
    bool running() const { return outcome.isEmpty(); }
    // "0xa… → 0xb…": the run's own hashes, then the replacements, as one line (empty when there is none).
    QString chainText(const QString& arrow = QStringLiteral(" → ")) const;
};

// A row of a cut-off batch that is still to be done: never started, interrupted, or failed.
struct ResumableRow {
    int position = 0;
    int serialNum = 0;
    QString walletName, walletAddress;
    QString row;   // as planned (PlannedRow::row)
    QString state; // "planned" (never started), "interrupted" or "fail"
    // What the row's last run sent, as far as it was written (before a send, so a cut-off run has its
    // hash and nonce): checked on the chain before the row runs again.
    QList<RunTransaction> transactions;
};
// A batch of task rows that the end of a program run cut off, with the rows it left to do.
struct CutOffBatch {
    qint64 id = 0;
    QString source;
    int family = 0;
    qint64 startedMs = 0;
    int total = 0; // rows planned
    QList<ResumableRow> left;
};

// A transaction the journal still waits to see settled: of an unconfirmed run, or sharing its sender,
// chain and nonce with one.
struct WatchedTransaction {
    qint64 run = 0;
    QString hash;
    qint64 nonce = -1;
    qint64 chainId = 0;
    QString from;
    QString chain; // the run's chain name (the RPC record its job used)
    // Settled as lost already (settleLostTransaction): its run failed, and is decided again if it is mined.
    bool lost = false;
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
    // The user chose to stop the running jobs and quit: the next close() ends the runs still open
    // "stopped" (one whose transaction was sent and not seen mined still ends "unconfirmed", and is
    // watched) and the batches still going "stopped", so nothing is counted as cut off and nothing is
    // offered to resume at the next start.
    void stopOpenRunsAtClose() { m_stopAtClose = true; }
    bool isOpen() const { return m_db != nullptr; }
    QString path() const { return m_path; }

    // How many runs the end of the last session cut off (0: none).
    int cutOffCount() const { return m_cutOff; }
    static QString cutOffNotice(int n);

    // Writes the pending events now (normally a timer does, a few milliseconds after they arrive).
    Result<void> flush();
    // The same, the commit waiting for the disk: what the program must not lose even to a power cut. A
    // transaction a job reports for the first time is written so at once (the worker sends it only then).
    Result<void> flushDurably();
    // False when the last transaction first reported could not be written: its worker must not send it.
    bool keptAhead() const { return !m_db || m_keptAhead; }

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
    void batchStarted(const BatchPlan& plan) override;
    void batchEnded(quint64 id, bool stopped) override;

    // Delay between an event and its write.
    void setFlushDelay(int ms) { m_flushTimer.setInterval(ms); }

    // The transactions still to be settled (see WatchedTransaction), oldest run first; lost ones too.
    QList<WatchedTransaction> watchedTransactions();
    // What became of a transaction, learned after its job ended (block -1: not mined). Unconfirmed runs
    // it decides are settled at once (runsChanged, and JobSettlements for jobs of this program run).
    // Returns the ids of the runs settled.
    QList<qint64> settleTransaction(const QString& hash, TxStatus status, qint64 block = -1);
    // A transaction the node has not known for several rounds while its sender has not used its nonce:
    // dropped, and its unconfirmed run fails naming the hash. The run is still watched: should the
    // transaction be mined after all (sent again by someone who kept it), the receipt decides it; once
    // the nonce is seen used without it, it is dropped for good (settleTransaction).
    QList<qint64> settleLostTransaction(const QString& hash);

    // This program run's key in the runs it writes.
    QString session() const { return m_session; }

    // Batches cut off by the end of an earlier program run that still have rows to do, newest first. A
    // row is to do when it never started, or its job was interrupted or failed; a row whose transaction
    // succeeded or is still unconfirmed never is (nor one the user stopped).
    QList<CutOffBatch> cutOffBatches();
    // The batch is no longer offered (its rest was started again, or the user dismissed it).
    void closeBatch(qint64 id, const QString& state = QStringLiteral("resumed"));

signals:
    // Runs were added or changed (after they were written).
    void runsChanged(const QList<qint64>& ids);
    // Transactions were written that may need watching (a run ended unconfirmed).
    void unconfirmedWritten();

private:
    struct Pending {
        enum Kind { start, hash, end, batchStart, batchEnd } kind;
        quint64 run = 0;  // the run's key in this session
        JobStart job;     // start
        JobTransaction tx; // hash
        BatchPlan plan;   // batchStart (plan.id), batchEnd (plan.id; outcome "done" or "stopped")
        QString text;     // the end's reason
        QString outcome;  // end
        qint64 atMs = 0;  // end
    };
    struct OpenRun {
        quint64 run = 0;
        QSet<QString> hashes;
        QHash<QString, TxStatus> statuses;
        bool dryRun = false; // its transactions went to a local fork: none is kept
    };
    Result<void> exec(const char* sql);
    Result<sqlite3_stmt*> stmt(int which);
    void schedule();
    QList<RunRecord> query(const QString& where, const QList<qint64>& ids, int limit = -1);
    static QList<RunRecord> read(sqlite3* db, const QString& where, bool someRuns, int limit);
    int markOpenRunsInterrupted(const QString& session, qint64 endedMs, const QString& reason,
                                const char* outcome = "interrupted");
    Result<void> migrate();
    bool hasColumn(const char* table, const char* column);
    // Settles the unconfirmed runs among runs whose transactions decide it now; returns those settled.
    // lost: the transaction was settled by settleLostTransaction.
    QList<qint64> settleRuns(const QSet<qint64>& runs, bool lost = false);
    QList<qint64> settle(const QString& hash, TxStatus status, qint64 block, bool lost);
    // The runs with a transaction of the same sender, chain and nonce as hash (or with hash itself).
    QSet<qint64> runsSharingNonce(const QString& hash);
    QList<RunTransaction> transactionsOf(qint64 run);
    QList<RunTransaction> nonceGroup(const RunTransaction& t);
    void announceSettled(const QList<qint64>& runs);
    QString lockPath(const QString& session) const;
    void removeStaleLocks();

    sqlite3* m_db = nullptr;
    QString m_path;
    int m_cutOff = 0;
    QString m_session;
    std::unique_ptr<QLockFile> m_lock;
    quint64 m_lastKey = 0;
    QHash<quint64, qint64> m_rowOf; // row ids of the runs written and not yet ended, by key
    QHash<quint64, qint64> m_batchOf; // row ids of this session's batches, by their plan id
    Result<void> writeBatch(const Pending& p);
    int markBatchesCutOff();
    QHash<quint64, OpenRun> m_open; // by job id
    std::vector<Pending> m_pending;
    std::vector<sqlite3_stmt*> m_stmts;
    QTimer m_flushTimer;
    int m_failures = 0;
    bool m_stopAtClose = false;
    bool m_keptAhead = true;
};
