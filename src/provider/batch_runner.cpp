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

// What a batch ran, in words: the runner ("任务列表", "批量转账", "交易所提现") and the kinds of its jobs.
QString kindOf(const QList<JobStart>& jobs)
{
    static const QHash<QString, QString> runners{{QStringLiteral("task"), QStringLiteral("任务列表")},
                                                 {QStringLiteral("transfer"), QStringLiteral("批量转账")},
                                                 {QStringLiteral("withdraw"), QStringLiteral("交易所提现")},
                                                 {JobStart::kDryRunSource, QStringLiteral("演练（本地分叉，未上链）")}};
    QString runner;
    QStringList kinds;
    for (const JobStart& info : jobs) {
        if (runner.isEmpty())
            runner = runners.value(info.source, info.source);
        QString kind = info.kind;
        if (!info.method.isEmpty() && info.method != kind && info.source == QLatin1String("task"))
            kind += QStringLiteral(" / ") + info.method;
        if (!kind.isEmpty() && kind != runner && !kinds.contains(kind))
            kinds << kind;
    }
    if (kinds.size() > 3)
        kinds = kinds.mid(0, 3) << QStringLiteral("…");
    if (kinds.isEmpty())
        return runner;
    return runner.isEmpty() ? kinds.join(QStringLiteral("、")) : runner + QStringLiteral("：") + kinds.join(QStringLiteral("、"));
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
    b->m_clock.start();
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
    m_jobInfo.insert(index, job->spec().info);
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
    record(index, v);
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
        record(i, JobVerdict{JobOutcome::stopped, JobOutcomeTracker::kStoppedReason, {}});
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
    QList<JobStart> jobs;
    for (int i = 0; i < m_items.size(); ++i)
        jobs << m_jobInfo.value(i, m_items[i].spec.info);
    // a rehearsal on forks of the chains is no batch the user is waiting for
    const bool rehearsal = std::any_of(jobs.cbegin(), jobs.cend(),
                                       [](const JobStart& j) { return j.source == JobStart::kDryRunSource; });
    if (m_summary.total > 0 && !rehearsal) {
        m_summary.kind = kindOf(jobs);
        m_summary.source = BatchReporter::defaultSource();
        m_summary.durationMs = m_clock.elapsed();
        BatchReporter::instance().batchFinished(m_summary);
    }
}

void BatchRunner::record(int index, const JobVerdict& v)
{
    ++m_summary.total;
    for (const JobVerdict::Fee& fee : v.feesPaid)
        m_summary.addFee(fee.chainId, fee.wei);
    m_summary.feesUnknown += v.feesUnknown;
    const Item& item = m_items[index];
    const QString signer = m_jobInfo.value(index, item.spec.info).walletName;
    QString wallet = !item.walletName.isEmpty() ? item.walletName : signer;
    // A transfer's failure is named by its receiver; the report also says whose transfer it was, since
    // the reason (a proxy, a key, the balance) is often the sender's.
    if (!signer.isEmpty() && signer != wallet)
        wallet = signer + QStringLiteral(" → ") + wallet;
    switch (v.outcome) {
    case JobOutcome::success:
        ++m_summary.success;
        break;
    case JobOutcome::unconfirmed:
        ++m_summary.unconfirmed;
        m_summary.unconfirmedWallets << wallet + QStringLiteral(": ") + shortReason(v.reason);
        break;
    case JobOutcome::stopped:
    case JobOutcome::interrupted:
        ++m_summary.stopped;
        break;
    case JobOutcome::fail:
        ++m_summary.failed;
        m_summary.failedWallets << wallet + QStringLiteral(": ") + shortReason(v.reason);
        break;
    }
}

void BatchRunner::stopAll()
{
    const auto batches = liveBatches().values();
    for (BatchRunner* b : batches)
        if (liveBatches().contains(b))
            b->stop();
}
