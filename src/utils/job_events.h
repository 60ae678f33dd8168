#pragma once
// What every job runner (task rows, batch transfers, exchange withdrawals) reports about the jobs it
// runs: a job's start, each output line as it arrives, each transaction it sent (and what became of
// it), and its one final outcome. The run journal listens here; runners never know who listens. All
// calls happen on the event loop's thread.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

enum class JobOutcome {
    success,     // the job ended and its last transaction was mined with status 1 (or its marker held)
    fail,        // the job ended without that: reverted, dropped, missing, or an error
    stopped,     // the user stopped it
    interrupted, // the program ended while it ran (set by the journal at the next start)
    unconfirmed, // its deciding transaction was sent but not seen mined: it may still land (the
                 // journal follows it until it is mined or dropped)
};

QString jobOutcomeName(JobOutcome outcome); // "success", "fail", "stopped", "interrupted", "unconfirmed"
std::optional<JobOutcome> jobOutcomeFromName(const QString& name);

struct JobStart {
    quint64 id = 0;          // unique for the program's life; given by nextJobId()
    QString source;          // "task", "transfer", "withdraw"
    QString kind;            // the task kind or batch kind as the user chose it ("zksync交互", "批量转账", ...)
    QString method;          // the option or worker method ("syncswap swap", "sendGastoken", ...)
    QString chain;           // the chain name the job runs on ("zkSync", "ETH", ...), may be empty
    QString walletName;      // accountName of the signing or receiving wallet
    QString walletAddress;
    QStringList arguments;   // the job's non-secret arguments, as "key=value" texts; never a secret
    QDateTime started;
    quint64 batchId = 0;     // the planned batch this job runs a row of (BatchPlan::id); 0: none
    int batchRow = -1;       // that row's position in the plan

    // The source of a dry run's jobs: they ran on a local fork of the chain, never on the chain itself.
    static inline const QString kDryRunSource = QStringLiteral("dryrun");
    bool isDryRun() const { return source == kDryRunSource; }
};

// A batch of task rows as planned when it starts: every row, also those that will wait for a slot, so
// that a batch cut off by the end of the program can be run again from where it stopped.
struct PlannedRow {
    int position = 0;     // in the batch, from 0
    int serialNum = 0;    // in its list when planned
    QString walletName, walletAddress;
    QString row;          // the row's kind and parameters as text (never a secret), to make it again
};
struct BatchPlan {
    quint64 id = 0;       // unique for the program's life; given by nextJobId()
    QString source;       // "task"
    int family = 0;       // which task list (tab)
    QList<PlannedRow> rows;
    QDateTime started;
};

// What became of a transaction a job sent, as far as the job knows.
enum class TxStatus {
    pending,     // sent; nothing known yet
    success,     // mined with status 1
    reverted,    // mined with status 0
    unconfirmed, // not mined within the job's wait
    dropped,     // the node no longer knows it
};
QString txStatusName(TxStatus status); // "pending", "success", "reverted", "unconfirmed", "dropped"
std::optional<TxStatus> txStatusFromName(const QString& name);

// One transaction of a job, as the job's reports (or, for a script that cannot report, its output
// lines) tell it. Only the hash is always known.
struct JobTransaction {
    QString hash;         // 0x-hex
    QString kind;         // "transfer", "tokenTransfer", "approval", "call", "deposit"; empty when unknown
    qint64 nonce = -1;    // -1: unknown
    qint64 chainId = 0;   // 0: unknown
    QString from, to;
    QString replaces;     // the hash of the transaction this one replaces, if any
    QString fees;         // how it pays, as the worker told it ("type 2: maxFeePerGas … wei"); may be empty
    TxStatus status = TxStatus::pending;
    qint64 block = -1;    // the block it was mined in; -1: not mined (or unknown)
    QString fee;          // what it paid for gas once mined, in wei as a decimal text; empty: not told
    // False for a transaction of another job that this job's report tells about: the one it replaces
    // (a speed-up or cancel reports what became of the original too).
    bool sentByThisJob = true;

    // A transaction known only by its hash, just sent.
    static JobTransaction sent(QString hash)
    {
        JobTransaction t;
        t.hash = std::move(hash);
        return t;
    }
};

class JobEventSink {
public:
    virtual ~JobEventSink() = default;
    virtual void jobStarted(const JobStart& job) = 0;
    virtual void jobLine(quint64 id, const QString& line) = 0;
    // A transaction the job sent, each time what is known of it changes (first when it is sent).
    virtual void jobTransaction(quint64 id, const JobTransaction& tx)
    {
        Q_UNUSED(id);
        Q_UNUSED(tx);
    }
    virtual void jobEnded(quint64 id, JobOutcome outcome, const QString& reason) = 0;
    // A batch was planned and starts; it ended (every row counted), or the user stopped it.
    virtual void batchStarted(const BatchPlan& plan) { Q_UNUSED(plan); }
    virtual void batchEnded(quint64 id, bool stopped)
    {
        Q_UNUSED(id);
        Q_UNUSED(stopped);
    }
};

// Jobs of this program run whose outcome was settled after they ended: an unconfirmed job whose
// transaction was later seen mined (success, or fail when reverted) or dropped. The journal tells;
// whoever shows such a job (its task row) listens. On the event loop's thread.
class JobSettlements : public QObject {
    Q_OBJECT
public:
    static JobSettlements& instance();
signals:
    void settled(quint64 jobId, JobOutcome outcome, const QString& reason);
};

namespace jobEvents {
// The one listener (none by default). Not owned.
void setSink(JobEventSink* sink);
JobEventSink* sink();
quint64 nextJobId();
// Convenience: forward to the sink when there is one.
void started(const JobStart& job);
void line(quint64 id, const QString& line);
void transaction(quint64 id, const JobTransaction& tx);
void ended(quint64 id, JobOutcome outcome, const QString& reason);
void batchStarted(const BatchPlan& plan);
void batchEnded(quint64 id, bool stopped);
} // namespace jobEvents
