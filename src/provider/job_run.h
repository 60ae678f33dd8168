#pragma once
// One job of any runner, from its start to its one outcome: waits for its wallet (WalletLocks), runs
// its worker method through the script runtime, hands every report and output line of the worker to
// its JobOutcomeTracker, reports start, lines, transactions and outcome to the job events, and decides
// only when its process has ended.
// Stop ends the wait or the process; the job then ends "stopped". All jobs alive are listed, so the
// window can ask before quitting and stop them all.
#include "config/script_runtime.h"
#include "provider/job_outcome.h"
#include "utils/job_events.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QString>
#include <functional>
#include <memory>

struct JobSpec {
    JobStart info;              // source, kind, method, chain, wallet, non-secret arguments (id and time are set here)
    ExecEnum script = ExecEnum::task;
    QString method;             // worker method
    QList<ScriptArg> args;
    OutcomeRule rule = OutcomeRule::transaction;
    QString marker;             // OutcomeRule::marker
    QString lockKey;            // the signing wallet's address; empty: nothing to wait for
    QStringList movesFundsOf;   // wallets whose balances the job may change besides info.walletAddress
    QString refusal;            // non-empty: the job is refused with this reason and nothing runs
    QString proxy;              // the wallet's proxy (a secret: it may hold credentials); empty: direct
    ScriptRuntime* runtime = nullptr;  // the singleton when none
    // Where the chain's RPC URL and the delay stand in args (-1: the job has none). A dry run puts its
    // fork's URL and no delay there.
    int rpcArg = -1;
    int delayArg = -1;
    // What the row's last run sent (a row run again): looked for on the chain first; the worker starts
    // only when none of it can land (provider/prior_transactions.h).
    QList<JobTransaction> priorTransactions;
};

class JobRun : public std::enable_shared_from_this<JobRun> {
public:
    using Ptr = std::shared_ptr<JobRun>;
    enum class Phase { idle, waiting, running, ended };

    static Ptr create(JobSpec spec);
    ~JobRun();

    // Called on the event loop; each optional.
    std::function<void()> onWaiting;                   // the wallet is busy with another job
    std::function<void()> onRunning;                   // the wallet is ours; the worker is being started
    std::function<void(ProcessHandlePtr)> onProcess;   // the worker process has started
    std::function<void(const QString&)> onLine;        // each output line (the first one included)
    std::function<void(const JobVerdict&)> onEnded;    // once, at the very end

    void start();
    // The user's stop: a waiting job ends at once, a running one when its process has ended.
    void stop();

    Phase phase() const { return m_phase; }
    bool active() const { return m_phase == Phase::waiting || m_phase == Phase::running; }
    bool stopRequested() const { return m_stopped; }
    ProcessHandlePtr process() const { return m_process; }
    quint64 id() const { return m_spec.info.id; }
    const JobSpec& spec() const { return m_spec; }
    const JobOutcomeTracker& tracker() const { return m_tracker; }

    // Every job that waits or runs, in any runner.
    static int activeCount();
    static QList<Ptr> activeJobs();
    // Stops every job (quitting).
    static void stopAll();

    // Called with every job of any runner whose worker ran, once it has ended (after its own onEnded),
    // for as long as context lives (dry-run jobs excepted: they changed nothing). What changed on chain is unknown at that point: observers treat the
    // wallets the job touched as changed.
    static void observeEnds(QObject* context, std::function<void(const JobRun&)> ended);
    // The addresses whose balances the job may have changed: its wallet and movesFundsOf.
    QStringList touchedWallets() const;

    // "私钥无法解密: <reason>" for a wallet whose secrets could not be read.
    static QString secretRefusal(const QString& secretError);

private:
    explicit JobRun(JobSpec spec);
    void run();
    void launch();
    // The row's last run on the chain before the worker starts; ends the job when it may land.
    void checkPrior();
    void finish(const JobVerdict& verdict);

    JobSpec m_spec;
    JobOutcomeTracker m_tracker;
    Phase m_phase = Phase::idle;
    bool m_stopped = false;
    bool m_workerStarted = false;
    quint64 m_ticket = 0;
    ProcessHandlePtr m_process;
};
