#pragma once
// What every job runner (task rows, batch transfers, exchange withdrawals) reports about the jobs it
// runs: a job's start, each output line as it arrives, each transaction it sent (and what became of
// it), and its one final outcome. The run journal listens here; runners never know who listens. All
// calls happen on the event loop's thread.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

enum class JobOutcome {
    success,     // the job ended and its last transaction was mined with status 1 (or its marker held)
    fail,        // the job ended without that: reverted, unconfirmed, missing, or an error
    stopped,     // the user stopped it
    interrupted, // the program ended while it ran (set by the journal at the next start)
};

QString jobOutcomeName(JobOutcome outcome); // "success", "fail", "stopped", "interrupted"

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
    TxStatus status = TxStatus::pending;
    qint64 block = -1;    // the block it was mined in; -1: not mined (or unknown)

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
} // namespace jobEvents
