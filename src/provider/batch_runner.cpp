#include "provider/batch_runner.h"

#include "utils/preferences.h"

#include <QSet>
#include <algorithm>

namespace {
QSet<BatchRunner*>& liveBatches()
{
    static QSet<BatchRunner*> batches;
    return batches;
}
} // namespace

int BatchRunner::configuredLimit() { return SharedPreferencesManager::sharedInstance().taskMaxNumOrDefault(); }

std::shared_ptr<BatchRunner> BatchRunner::start(QList<Item> items, Callbacks cb, std::function<int()> limit)
{
    auto b = std::shared_ptr<BatchRunner>(new BatchRunner);
    b->m_items = std::move(items);
    b->m_cb = std::move(cb);
    b->m_limit = limit ? std::move(limit) : std::function<int()>(&BatchRunner::configuredLimit);
    b->m_queue.reserve(b->m_items.size());
    for (int i = 0; i < b->m_items.size(); ++i)
        b->m_queue << i;
    b->m_self = b;
    liveBatches().insert(b.get());
    b->pump();
    b->finishIfDone(); // an empty batch, or every item skipped or refused at once
    return b;
}

QString BatchRunner::keyOf(int index) const
{
    const Item& it = m_items[index];
    return it.queueKey.isEmpty() ? it.spec.lockKey : it.queueKey;
}

void BatchRunner::pump()
{
    if (m_pumping) { // a job ended while this batch was starting another one
        m_pumpAgain = true;
        return;
    }
    m_pumping = true;
    auto keep = m_self; // a job that ends at once may count the last item
    do {
        m_pumpAgain = false;
        while (!m_queue.isEmpty() && m_running < std::max(1, m_limit())) {
            // The first queued item whose wallet has no job of this batch running.
            const auto next = std::find_if(m_queue.begin(), m_queue.end(), [this](int i) {
                const QString key = keyOf(i);
                return key.isEmpty() || !m_busyKeys.contains(key);
            });
            if (next == m_queue.end())
                break; // each waits for a job of its wallet
            const int index = *next;
            m_queue.erase(next);
            launch(index);
        }
    } while (m_pumpAgain);
    m_pumping = false;
}

void BatchRunner::launch(int index)
{
    const Item& item = m_items[index];
    JobRun::Ptr job = item.make ? item.make() : JobRun::create(item.spec);
    if (!job) { // skipped
        ++m_counted;
        return;
    }
    const QString key = keyOf(index);
    if (!key.isEmpty())
        ++m_busyKeys[key];
    ++m_running;
    m_jobs.insert(index, job);
    std::weak_ptr<BatchRunner> weak = m_self;
    job->onLine = [weak, index, inner = std::move(job->onLine)](const QString& line) {
        if (inner)
            inner(line);
        if (auto b = weak.lock(); b && b->m_cb.line)
            b->m_cb.line(b->m_items[index], line);
    };
    job->onEnded = [weak, index, inner = std::move(job->onEnded)](const JobVerdict& v) {
        if (inner)
            inner(v);
        if (auto b = weak.lock())
            b->onJobEnded(index, v);
    };
    job->start();
}

void BatchRunner::onJobEnded(int index, const JobVerdict& v)
{
    auto keep = m_self;
    m_jobs.remove(index);
    --m_running;
    const QString key = keyOf(index);
    if (!key.isEmpty() && --m_busyKeys[key] <= 0)
        m_busyKeys.remove(key);
    ++m_counted;
    if (m_cb.counted)
        m_cb.counted(index, m_items[index], v);
    pump();
    finishIfDone();
}

void BatchRunner::cancelQueued()
{
    auto keep = m_self;
    const QList<int> cancelled = std::exchange(m_queue, {});
    for (int i : cancelled) {
        ++m_counted;
        if (m_cb.counted)
            m_cb.counted(i, m_items[i], JobVerdict{JobOutcome::stopped, JobOutcomeTracker::kStoppedReason, {}});
    }
    finishIfDone();
}

void BatchRunner::stop()
{
    auto keep = m_self;
    cancelQueued();
    const auto jobs = m_jobs.values();
    for (const auto& j : jobs)
        j->stop();
}

void BatchRunner::finishIfDone()
{
    if (m_doneCalled || m_counted < m_items.size())
        return;
    m_doneCalled = true;
    liveBatches().remove(this);
    auto keep = std::exchange(m_self, nullptr);
    if (m_cb.done)
        m_cb.done();
}

void BatchRunner::stopAll()
{
    const auto batches = liveBatches().values();
    for (BatchRunner* b : batches)
        if (liveBatches().contains(b))
            b->stop();
}
