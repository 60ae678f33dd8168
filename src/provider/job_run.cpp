/*
 * Drives one job from idle to ended, moving only forward. start() announces the job and asks for
 * the wallet lock; run() follows once the lock is granted, then goes through checkPrior() if
 * earlier transactions must be looked up, or straight to launch(). finish() is the common exit: it
 * gives the lock back, publishes the verdict and drops the callbacks. The lambdas given to the
 * lock, the chain check and the runtime hold a shared pointer, so the job outlives its caller. Two
 * static containers are shared by all jobs: the live jobs and the end observers.
 */
#include "provider/job_run.h"

#include "config/worker_report.h"
#include "provider/prior_transactions.h"
#include "provider/wallet_lock.h"
#include "utils/run_journal.h"
#include "utils/wallet_proxy.h"
#include "web3/json_rpc.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>

namespace {
// Weak pointers, so being listed does not keep a job alive; the raw pointer key lets the
// destructor remove its entry when no shared pointer is left.
QHash<JobRun*, std::weak_ptr<JobRun>>& alive()
{
    static QHash<JobRun*, std::weak_ptr<JobRun>> jobs;
    return jobs;
}

struct EndObserver {
    QPointer<QObject> context;
    std::function<void(const JobRun&)> ended;
};
QList<EndObserver>& endObservers()
{
    static QList<EndObserver> observers;
    return observers;
}
} // namespace

JobRun::Ptr JobRun::create(JobSpec spec) { return Ptr(new JobRun(std::move(spec))); }

JobRun::JobRun(JobSpec spec) : m_spec(std::move(spec)), m_tracker(m_spec.rule, m_spec.marker) {}

JobRun::~JobRun() { alive().remove(this); }

QString JobRun::secretRefusal(const QString& secretError)
{
    return QStringLiteral("私钥无法解密: ") + secretError;
}

void JobRun::start()
{
    // A job runs once: a second start() would otherwise draw a new id and a second lock ticket.
    if (m_phase != Phase::idle)
        return;
    m_spec.info.id = jobEvents::nextJobId();
    m_spec.info.started = QDateTime::currentDateTime();
    jobEvents::started(m_spec.info);
    // A refused job is never listed in alive() and takes no lock. m_workerStarted stays false, so
    // finish() does not call the end observers for it either.
    if (!m_spec.refusal.isEmpty()) {
        m_phase = Phase::running;
        jobEvents::line(id(), m_spec.refusal);
        if (onLine)
            onLine(m_spec.refusal);
        finish(JobVerdict{JobOutcome::fail, m_spec.refusal, {}});
        return;
    }
    // Listed before the lock is requested, so a job still waiting is counted and can be stopped by
    // stopAll().
    alive().insert(this, weak_from_this());
    m_phase = Phase::waiting;
    bool now = false;
    // When the lock is free, now comes back true and run() is called below, after m_ticket is
    // stored; a job that ends inside run() thus still has its ticket to release.
    m_ticket = WalletLocks::instance().acquire(m_spec.lockKey, [self = shared_from_this()] { self->run(); }, &now);
    if (now)
        run();
    else if (onWaiting)
        onWaiting();
}

void JobRun::run()
{
    // A grant that arrives after stop() has ended the waiting job finds Phase::ended and must not
    // revive it.
    if (m_phase != Phase::waiting)
        return;
    m_phase = Phase::running;
    if (onRunning)
        onRunning();
    if (!m_spec.priorTransactions.isEmpty() && !m_spec.info.isDryRun()) {
        checkPrior();
        return;
    }
    launch();
}

void JobRun::checkPrior()
{
    // An rpcArg of -1 or past the end of args gives an empty URL, which priorTransactions::check()
    // answers with a failure, so the worker does not start unchecked.
    const QString url = m_spec.rpcArg >= 0 && m_spec.rpcArg < m_spec.args.size() ? m_spec.args[m_spec.rpcArg].value
                                                                                  : QString();
    web3::Route route;
    if (!m_spec.proxy.isEmpty()) {
        // A parse error and a conversion error end in the same failed Result. The job then fails
        // rather than asking the node over the default route.
        const auto proxy = parseWalletProxy(m_spec.proxy);
        const auto network = proxy ? web3::networkProxyOf(proxy.value()) : Result<QNetworkProxy>::fail(proxy.error());
        if (!network) {
            const QString reason = priorTransactions::kUncheckedLine + network.error();
            jobEvents::line(id(), reason);
            if (onLine)
                onLine(reason);
            finish(JobVerdict{JobOutcome::fail, reason, {}});
            return;
        }
        route = network.value();
    }
    Ptr self = shared_from_this();
    priorTransactions::check(url, route, m_spec.priorTransactions, [self](const priorTransactions::Check& c) {
        // stop() ends the job at once during this lookup, so the answer may find it already ended.
        if (self->m_phase != Phase::running)
            return;
        if (self->m_stopped) {
            self->finish(self->m_tracker.finish(true));
            return;
        }
        if (c.clear) {
            self->launch();
            return;
        }
        jobEvents::line(self->id(), c.line);
        if (self->onLine)
            self->onLine(c.line);
        JobVerdict v;
        v.outcome = c.outcome;
        v.reason = c.outcome == JobOutcome::success ? QString() : c.line;
        if (JobTransaction tx = c.transaction; !tx.hash.isEmpty()) {
            tx.sentByThisJob = true;
            jobEvents::transaction(self->id(), tx); // the run's record names the transaction that decided
            v.txHashes << tx.hash;
            if (c.outcome == JobOutcome::unconfirmed)
                v.unconfirmedHash = tx.hash;
        }
        self->finish(v);
    });
}

void JobRun::launch()
{
    Ptr self = shared_from_this();
    auto line = [self](const QString& text) {
        self->m_tracker.feed(text);
        jobEvents::line(self->id(), text);
        if (self->onLine)
            self->onLine(text);
    };
    auto report = [self](const WorkerReport& r) {
        if (const auto tx = self->m_tracker.report(r))
            jobEvents::transaction(self->id(), *tx);
        // A transaction about to be sent goes out only once the journal holds it.
        if (const auto* journal = dynamic_cast<const RunJournal*>(jobEvents::sink()))
            return journal->keptAhead();
        return true;
    };
    auto done = [self](const QString& result) {
        // Dropped before the verdict goes out, so process() is already null when onEnded runs.
        self->m_process.reset();
        const JobVerdict verdict = self->m_tracker.finish(self->m_stopped, result);
        if (!self->m_tracker.reported()) {
            // A script that cannot report: the hashes its lines named are what is known of its transactions.
            for (const QString& h : verdict.txHashes) {
                JobTransaction tx;
                tx.hash = h;
                jobEvents::transaction(self->id(), tx);
            }
        }
        self->finish(verdict);
    };
    auto started = [self](ProcessHandlePtr handle) {
        self->m_process = handle;
        if (self->m_stopped || self->m_phase != Phase::running) { // stopped before the process was there
            handle->kill();
            return;
        }
        if (self->onProcess)
            self->onProcess(handle);
    };
    // Set before exec(): from here on stop() leaves the ending to done, which runs with the
    // worker's result, instead of finishing at once and releasing the wallet under a live worker.
    m_workerStarted = true;
    ScriptRuntime* rt = m_spec.runtime ? m_spec.runtime : &ScriptRuntime::instance();
    rt->exec(m_spec.script, m_spec.method, m_spec.args, line, done, started, started, /*forwardFirstLine=*/true,
             report, m_spec.proxy);
}

void JobRun::stop()
{
    if (!active() || m_stopped)
        return;
    m_stopped = true;
    if (m_phase == Phase::waiting || !m_workerStarted) { // waiting for its wallet, or still looking at the chain
        finish(m_tracker.finish(true));
        return;
    }
    // Without a handle yet, m_stopped alone is enough: the started callback sees it and kills the
    // process on arrival.
    if (m_process)
        m_process->kill();
}

void JobRun::finish(const JobVerdict& verdict)
{
    // The first verdict wins; later calls change nothing.
    if (m_phase == Phase::ended)
        return;
    // Clearing the callbacks below may drop the last outside reference to this job, so one is held
    // until the function returns.
    Ptr keep = shared_from_this();
    m_phase = Phase::ended;
    alive().remove(this);
    if (m_ticket) {
        // The ticket is zeroed as it is handed over, so it cannot be released twice.
        WalletLocks::instance().release(std::exchange(m_ticket, 0));
    }
    m_spec.args.clear(); // the secrets are not kept once the worker has them
    m_spec.proxy.clear();
    jobEvents::ended(id(), verdict.outcome, verdict.reason);
    if (onEnded)
        onEnded(verdict);
    if (m_workerStarted && !m_spec.info.isDryRun()) { // a dry run changed nothing on the chain
        QList<EndObserver>& observers = endObservers();
        // A null context means its owner is gone. Such entries are swept here, when a job ends, as
        // observers have no call to unsubscribe.
        observers.removeIf([](const EndObserver& o) { return !o.context; });
        const QList<EndObserver> now = observers; // an observer may add another
        for (const EndObserver& o : now)
            if (o.context)
                o.ended(*this);
    }
    // The callbacks hold what their owners captured; let go of them now.
    onWaiting = {};
    onRunning = {};
    onProcess = {};
    onLine = {};
    onEnded = {};
}

void JobRun::observeEnds(QObject* context, std::function<void(const JobRun&)> ended)
{
    endObservers().append(EndObserver{context, std::move(ended)});
}

QStringList JobRun::touchedWallets() const
{
    // The job's own wallet comes first. Addresses differing only in case count as one: with wallet
    // "0xAB" and movesFundsOf {"0xab", "0xCD"} the result is "0xAB", "0xCD".
    QStringList out;
    if (!m_spec.info.walletAddress.isEmpty())
        out << m_spec.info.walletAddress;
    for (const QString& a : m_spec.movesFundsOf)
        if (!a.isEmpty() && !out.contains(a, Qt::CaseInsensitive))
            out << a;
    return out;
}

int JobRun::activeCount() { return int(alive().size()); }

QList<JobRun::Ptr> JobRun::activeJobs()
{
    QList<Ptr> out;
    for (const auto& w : alive())
        if (auto p = w.lock())
            out << p;
    return out;
}

void JobRun::stopAll()
{
    // Iterates over a snapshot of strong pointers, because stop() may finish a job and remove it
    // from alive() during the loop.
    for (const Ptr& j : activeJobs())
        j->stop();
}
