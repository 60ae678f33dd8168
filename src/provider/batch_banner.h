#pragma once
// A state holder whose record tells a Wallet-page banner how a batch on the shared BatchRunner goes:
// started (isOpen, allLength, not isDone), each run counted once (successLength, or errorList and
// errorDetails), the latest output line that is not a result line (log), done (isDone), and when it
// last changed (updated). The batch transfers and both exchange withdrawals keep their banners this
// way and may look at each run as it is counted. Which lines only say how a run ended is the outcome
// tracker's to say (JobOutcomeTracker::isOutcomeLine for the run's rule).
//
// State is a record with the fields above, a Changes record of optionals for them and copyWith.
#include "provider/batch_runner.h"
#include "provider/state_notifier.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

template <typename State>
class BatchBannerNotifier : public StateNotifier<State> {
public:
    // Closes the banner and marks the batch done without waiting for runs still going (they keep
    // counting into the record).
    void clear()
    {
        setBanner({.isOpen = false, .allLength = 0, .successLength = 0, .errorList = QStringList(),
                   .isDone = true, .errorDetails = QStringList()});
    }
    // Stops every run of the current batch.
    void stop()
    {
        if (m_current)
            m_current->stop();
    }

protected:
    struct Hooks {
        // Called for each run as it is counted, before the count changes (optional).
        std::function<void(const BatchRunner::Item&, const JobVerdict&)> counted;
    };

    BatchBannerNotifier() : StateNotifier<State>(State()) {}

    // Starts the items on a BatchRunner (at most the most jobs at once, one wallet's jobs in turn) and
    // keeps the record in step with them. done (optional) runs once every run has been counted, even
    // when this holder is gone by then.
    void startBatch(QList<BatchRunner::Item> items, Hooks hooks, std::function<void()> done);

    void setBanner(const typename State::Changes& c)
    {
        State n = this->state().copyWith(c);
        n.updated = QDateTime::currentDateTime();
        this->setState(std::move(n));
    }

private:
    std::shared_ptr<BatchRunner> m_current;
};

template <typename State>
void BatchBannerNotifier<State>::startBatch(QList<BatchRunner::Item> items, Hooks hooks, std::function<void()> done)
{
    setBanner({.isOpen = true, .allLength = int(items.size()), .successLength = 0, .errorList = QStringList(),
               .isDone = items.isEmpty(), .errorDetails = QStringList()});
    QPointer<BatchBannerNotifier> self(this);
    auto batchRef = std::make_shared<std::weak_ptr<BatchRunner>>();
    BatchRunner::Callbacks cb;
    cb.line = [self](const BatchRunner::Item& it, const QString& line) {
        if (!self || JobOutcomeTracker::isOutcomeLine(it.spec.rule, line, it.spec.marker))
            return;
        self->setBanner({.log = line});
    };
    cb.counted = [self, counted = std::move(hooks.counted)](int, const BatchRunner::Item& it, const JobVerdict& v) {
        if (!self)
            return;
        if (counted)
            counted(it, v);
        if (v.outcome == JobOutcome::success) {
            self->setBanner({.successLength = self->state().successLength + 1});
            return;
        }
        QStringList errors = self->state().errorList;
        errors << it.errorKey;
        QStringList details = self->state().errorDetails;
        details << it.walletName + QStringLiteral(": ") + v.reason;
        self->setBanner({.errorList = errors, .errorDetails = details});
    };
    // Only the latest batch marks the record done: runs of an earlier one keep counting into it.
    cb.done = [self, batchRef, done = std::move(done)] {
        if (self && self->m_current && self->m_current == batchRef->lock())
            self->setBanner({.isDone = true});
        if (done)
            done();
    };
    auto batch = BatchRunner::start(std::move(items), std::move(cb));
    *batchRef = batch;
    m_current = batch;
    if (batch->finished()) // every run was refused at once
        setBanner({.isDone = true});
}
