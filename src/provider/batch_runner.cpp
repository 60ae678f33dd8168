#include "provider/batch_runner.h"

std::shared_ptr<BatchRunner> BatchRunner::start(QList<Item> items, bool sequential, Callbacks cb)
{
    auto b = std::shared_ptr<BatchRunner>(new BatchRunner);
    b->m_items = std::move(items);
    b->m_sequential = sequential;
    b->m_cb = std::move(cb);
    b->m_jobs.resize(b->m_items.size());
    if (b->m_items.isEmpty()) {
        if (b->m_cb.done)
            b->m_cb.done();
        return b;
    }
    b->m_self = b;
    if (sequential) {
        b->runAt(0);
    } else {
        for (int i = 0; i < b->m_items.size() && b->m_self; ++i)
            b->runAt(i);
    }
    return b;
}

void BatchRunner::runAt(int index)
{
    const Item& item = m_items[index];
    JobRun::Ptr job = JobRun::create(item.spec);
    m_jobs[index] = job;
    std::weak_ptr<BatchRunner> weak = m_self;
    job->onLine = [weak](const QString& line) {
        if (auto b = weak.lock(); b && b->m_cb.line)
            b->m_cb.line(line);
    };
    job->onEnded = [weak, index](const JobVerdict& v) {
        auto b = weak.lock();
        if (!b)
            return;
        ++b->m_counted;
        if (v.outcome == JobOutcome::stopped)
            b->m_stopped = true; // one after another: a stopped job stops the rest (quitting)
        if (b->m_cb.counted)
            b->m_cb.counted(index, b->m_items[index], v);
        if (b->m_counted == b->m_items.size()) {
            auto keep = std::exchange(b->m_self, nullptr);
            if (b->m_cb.done)
                b->m_cb.done();
            return;
        }
        if (b->m_sequential && index + 1 < b->m_items.size()) {
            if (b->m_stopped) { // the rest never starts: each counts as stopped
                for (int i = index + 1; i < b->m_items.size(); ++i) {
                    ++b->m_counted;
                    if (b->m_cb.counted)
                        b->m_cb.counted(i, b->m_items[i],
                                        JobVerdict{JobOutcome::stopped, JobOutcomeTracker::kStoppedReason, {}});
                }
                auto keep = std::exchange(b->m_self, nullptr);
                if (b->m_cb.done)
                    b->m_cb.done();
                return;
            }
            b->runAt(index + 1);
        }
    };
    job->start();
}

void BatchRunner::stop()
{
    m_stopped = true;
    for (const auto& j : m_jobs)
        if (j)
            j->stop();
}
