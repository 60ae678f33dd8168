#pragma once
// What every job runner (task rows, batch transfers, exchange withdrawals) reports about the jobs it
// runs: a job's start, each output line as it arrives, and its one final outcome. The run journal
// listens here; runners never know who listens. All calls happen on the event loop's thread.
#include <QDateTime>
#include <QString>
#include <QStringList>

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

class JobEventSink {
public:
    virtual ~JobEventSink() = default;
    virtual void jobStarted(const JobStart& job) = 0;
    virtual void jobLine(quint64 id, const QString& line) = 0;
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
void ended(quint64 id, JobOutcome outcome, const QString& reason);
} // namespace jobEvents
