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
    }
    return QStringLiteral("fail");
}

namespace jobEvents {
void setSink(JobEventSink* sink) { g_sink = sink; }
JobEventSink* sink() { return g_sink; }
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
void ended(quint64 id, JobOutcome outcome, const QString& reason)
{
    if (g_sink)
        g_sink->jobEnded(id, outcome, reason);
}
} // namespace jobEvents
