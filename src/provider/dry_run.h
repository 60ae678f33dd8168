#pragma once
// The dry run ("演练") of a batch: the same jobs a real run would take, run by the same runner and worker
// against local forks of their chains instead of the chains themselves, so that each job's outcome, gas,
// fee and gas-token change are known before anything is signed for the real chain.
//
// Use (any front end; the window's is DryRunNotifier below):
//     QList<JobSpec> jobs = ...;   // exactly what the real run would start (TaskListNotifier::dryRunSpecs,
//                                  // WalletTransferNotifier::specs, or built like them)
//     auto run = DryRun::start(jobs);               // returns at once
//     QObject::connect(run.get(), &DryRun::changed, ...);   // run->state(): rows, phase, totals
//     QObject::connect(run.get(), &DryRun::finished, ...);  // every row settled, forks stopped
// The DryRun keeps itself alive until it has finished, whoever holds it; stop() ends it early.
//
// What it does:
// - For each chain the jobs need (each distinct RPC URL at JobSpec::rpcArg), one anvil fork of that URL
//   at its latest block (ChainFork). Every job of the batch on that chain shares its fork, so a job sees
//   what an earlier one did (approval then swap; transfer in, then out).
// - Each job runs as in the real run (BatchRunner: the most jobs at once, one wallet's jobs in order)
//   with the fork's URL as its RPC URL and no delay, under the source "dryrun" (the journal keeps it as
//   a dry run and no transaction of it). Its wallet's real jobs do not wait for it.
// - Nothing reaches the real chain: the worker talks only to the fork, and the fork only reads from the
//   chain, through the program's gate (ForkGate), which passes on state reads only.
// - Nothing is signed: the job gets kImpersonate and the wallet's address where the wallet's key would
//   be, and sends its transactions unsigned from that address to the fork, which impersonates every
//   sender. The fork then holds no transaction that the chain would take, and no rehearsal has the
//   hash of the real transaction that follows it.
// - Jobs that need services that cannot be forked (the StarkNet script, Layerswap's API, exchange
//   withdrawals) are "not rehearsed" with the reason and run nothing.
// - After a job: its transactions' receipts and its wallet's gas-token balance before and after them are
//   read from the fork (gas used, fee at the fork's prices, balance change).
// - No anvil (preference "anvilPath", the search path, ~/.foundry/bin): refused with kNoAnvil, nothing
//   runs. A fork that cannot start (a bad RPC, one that refuses what a fork needs) ends the dry run with
//   the reason before any job runs; a node that refuses such a read later ends it with the reason too
//   (kForkRefused: the rows not yet settled are stopped). The forks stop when the dry run ends, and never outlive the program.
#include "provider/batch_runner.h"
#include "provider/job_run.h"
#include "provider/state_notifier.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class ChainFork;
class ProviderContainer;

enum class DryRunOutcome {
    queued,          // not run yet (or never, when the dry run ended before it)
    running,
    wouldSucceed,
    wouldFail,       // it would revert or fail: reason says why
    wouldWaitForGas, // the chain asks more than the job's gas cap: the real job would wait
    notRehearsed,    // it needs a service that cannot be forked: reason says which; nothing was run
    stopped,         // the user stopped the dry run
};

struct DryRunRow {
    QString walletName, walletAddress, chain, kind, method;
    DryRunOutcome outcome = DryRunOutcome::queued;
    QString reason;        // wouldFail, wouldWaitForGas, notRehearsed, stopped
    QString lastLine;      // the job's latest output line
    quint64 gasUsed = 0;   // all its transactions on the fork
    QString feeWei = QStringLiteral("0");           // their fees at the fork's prices (decimal)
    QString balanceChangeWei = QStringLiteral("0"); // the wallet's gas-token change (signed decimal)
    QString symbol;        // the chain's gas token
    int transactions = 0;  // sent on the fork
    bool settled() const
    {
        return outcome != DryRunOutcome::queued && outcome != DryRunOutcome::running;
    }
    bool operator==(const DryRunRow&) const = default;
};

struct DryRunState {
    enum class Phase {
        idle,     // none yet
        forking,  // the forks start
        running,  // jobs run on the forks
        done,     // every row settled; forks stopped
        failed,   // message says why: ended before any job ran (no anvil, a fork that did not start), or
                  // ended early because a node refused what its fork needed (rows not run: stopped)
    };
    Phase phase = Phase::idle;
    QString title;         // what is rehearsed, for the banner ("任务演练", "转账演练")
    QString message;       // failed: why
    QList<DryRunRow> rows; // in job order
    QStringList chains;    // the chains forked

    bool finished() const { return phase == Phase::done || phase == Phase::failed; }
    int count(DryRunOutcome o) const;
    // Fees of every row, per gas-token symbol (decimal wei).
    QList<std::pair<QString, QString>> feeTotals() const;
    bool operator==(const DryRunState&) const = default;
};

struct DryRunOptions {
    QString anvil;              // empty: findAnvil()
    std::function<int()> limit; // the most jobs at once; empty: the preference "taskMaxNum"
    int forkStartTimeoutMs = 120000;
};

class DryRun : public QObject {
    Q_OBJECT
public:
    using Options = DryRunOptions;

    static std::shared_ptr<DryRun> start(QList<JobSpec> jobs, Options options = {}, const QString& title = {});
    ~DryRun() override;

    const DryRunState& state() const { return m_state; }
    // Ends the dry run: rows not yet run never run, running jobs are stopped; then the forks stop.
    void stop();

    // The anvil to fork with: the preference "anvilPath" when set, else "anvil" on the search path or
    // in ~/.foundry/bin; empty when none is found.
    static QString findAnvil();
    // Why a job cannot be rehearsed on a fork (empty: it can).
    static QString notRehearsedReason(const JobSpec& job);
    // The line a worker prints while the chain asks more than its gas cap.
    static inline const QString kGasWaitLine = QStringLiteral("当前gas高于设定gas，请等待");
    static inline const QString kNoAnvil = QStringLiteral(
        "未找到 anvil，无法演练。请安装 Foundry（curl -L https://foundry.paradigm.xyz | bash，再运行 foundryup），"
        "或在设置页填写 anvil 的路径");
    static inline const QString kForkFailed = QStringLiteral("演练未开始：%1 的本地分叉启动失败：%2");
    static inline const QString kForkRefused = QStringLiteral("演练中止：%1 的本地分叉无法读取链上数据：%2");
    // Where a rehearsed job's key would be: this and the wallet's address (the worker sends unsigned).
    static inline const QString kImpersonate = QStringLiteral("impersonate:");
    // The forks' addresses while they run (diagnostics, tests).
    QStringList forkUrls() const;
    // A transaction that reverted on the fork: the node's reason, then the worker's line.
    static inline const QString kReverted = QStringLiteral("交易会回滚（%1）：%2");
    static inline const QString kNotForkable = QStringLiteral("未演练：%1，无法在本地分叉上执行，未发送任何内容");

signals:
    void changed(int row); // a row changed (-1: the batch: phase, message)
    void finished();

private:
    DryRun() = default;
    void begin(QList<JobSpec> jobs, Options options);
    void forkReady();
    void forkFailed(ChainFork* fork, const QString& reason);
    void forkRefused(ChainFork* fork, const QString& reason);
    void runJobs();
    JobRun::Ptr makeJob(int row);
    void jobEnded(int row, const JobVerdict& v);
    struct Reading;
    void readReceipts(const std::shared_ptr<Reading>& reading, const QStringList& hashes);
    void readBalances(const std::shared_ptr<Reading>& reading);
    void readRevertReason(const std::shared_ptr<Reading>& reading);
    void settle(int row, DryRunOutcome outcome, const QString& reason);
    void finishIfDone();
    void end(DryRunState::Phase phase, const QString& message = {});

    DryRunState m_state;
    QList<JobSpec> m_jobs;
    Options m_options;
    QList<ChainFork*> m_forks;              // owned
    QHash<QString, ChainFork*> m_forkOf;    // upstream URL -> fork
    QHash<int, JobRun::Ptr> m_running;      // row -> its job
    QHash<int, bool> m_waitsForGas;         // rows stopped because they would wait for gas
    int m_pendingReads = 0;
    std::shared_ptr<BatchRunner> m_batch;
    bool m_stopping = false;
    QString m_refusal; // why the dry run was ended while it ran
    quint64 m_id = 0;
    std::shared_ptr<DryRun> m_self; // alive until finished
};

// The window's dry run: one at a time, its state observed by the dry-run view.
class DryRunNotifier : public StateNotifier<DryRunState> {
    Q_OBJECT
public:
    explicit DryRunNotifier(ProviderContainer* ref = nullptr) : m_ref(ref) {}
    static inline const QString kBusy = QStringLiteral("演练正在进行...");

    // Starts a dry run of jobs under title (toast kBusy while one runs; kNoAnvil as toast and state
    // message when there is no anvil). Returns whether it started.
    bool start(QList<JobSpec> jobs, const QString& title, DryRun::Options options = {});
    void stop();
    bool running() const { return m_current && !m_current->state().finished(); }

private:
    ProviderContainer* m_ref;
    std::shared_ptr<DryRun> m_current;
};

DryRunNotifier& dryRunProvider(ProviderContainer& ref);
