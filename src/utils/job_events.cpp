/*
 * Passes job and batch reports from runners to one registered sink, and drops them when none is
 * set. It also hands out ids and translates outcomes and transaction statuses to and from text
 * names. The sink pointer and the id counter are plain globals without locking, so they depend on
 * calls staying on one thread.
 */
#include "utils/job_events.h"

namespace {
JobEventSink* g_sink = nullptr;
quint64 g_lastId = 0;
} // namespace

QString jobOutcomeName(JobOutcome outcome)
{
    switch (outcome) {
    case JobOutcome::success: return QStringLiteral("success");
    case JobOutcome::fail: return QStringLiteral("fail");
    case JobOutcome::stopped: return QStringLiteral("stopped");
    case JobOutcome::interrupted: return QStringLiteral("interrupted");
    case JobOutcome::unconfirmed: return QStringLiteral("unconfirmed");
    }
    // Reached only by a value outside the enum, which is then named as a failure.
    return QStringLiteral("fail");
}

std::optional<JobOutcome> jobOutcomeFromName(const QString& name)
{
    // The reverse lookup goes through jobOutcomeName, so the spellings exist once. A new outcome
    // must also join this list, or its name reads back as nullopt.
    for (JobOutcome o : {JobOutcome::success, JobOutcome::fail, JobOutcome::stopped, JobOutcome::interrupted,
                         JobOutcome::unconfirmed})
        if (jobOutcomeName(o) == name)
            return o;
    return std::nullopt;
}

QString txStatusName(TxStatus status)
{
    switch (status) {
    case TxStatus::pending: return QStringLiteral("pending");
    case TxStatus::success: return QStringLiteral("success");
    case TxStatus::reverted: return QStringLiteral("reverted");
    case TxStatus::unconfirmed: return QStringLiteral("unconfirmed");
    case TxStatus::dropped: return QStringLiteral("dropped");
    }
    return QStringLiteral("pending");
}

std::optional<TxStatus> txStatusFromName(const QString& name)
{
    // As with outcomes, a status absent from this list cannot be read back from its name.
    for (TxStatus s : {TxStatus::pending, TxStatus::success, TxStatus::reverted, TxStatus::unconfirmed, TxStatus::dropped})
        if (txStatusName(s) == name)
            return s;
    return std::nullopt;
}

JobSettlements& JobSettlements::instance()
{
    // Allocated once and never deleted, so no destructor runs at exit and late users still find a
    // live object.
    static JobSettlements* s = new JobSettlements;
    return *s;
}

namespace jobEvents {
void setSink(JobEventSink* sink) { g_sink = sink; }
JobEventSink* sink() { return g_sink; }
// Incremented before use, so the first id is 1 and 0 stays free to mean "no batch". Jobs and
// batches draw from this one counter and so never share an id.
quint64 nextJobId() { return ++g_lastId; }
void started(const JobStart& job)
{
    if (g_sink)
        g_sink->jobStarted(job);
}
void line(quint64 id, const QString& text)
{
    if (g_sink)
        g_sink->jobLine(id, text);
}
void transaction(quint64 id, const JobTransaction& tx)
{
    if (g_sink)
        g_sink->jobTransaction(id, tx);
}
void ended(quint64 id, JobOutcome outcome, const QString& reason)
{
    if (g_sink)
        g_sink->jobEnded(id, outcome, reason);
}
void batchStarted(const BatchPlan& plan)
{
    if (g_sink)
        g_sink->batchStarted(plan);
}
void batchEnded(quint64 id, bool stopped)
{
    if (g_sink)
        g_sink->batchEnded(id, stopped);
}
} // namespace jobEvents
