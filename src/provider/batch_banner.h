#pragma once
// A state holder whose record tells a Wallet-page banner how a batch on the shared BatchRunner goes:
// started (isOpen, allLength, not isDone), each run counted once (successLength, errorList and
// errorDetails, or unconfirmedDetails for a run whose transaction was not seen mined), the latest output line that is not a result line (log), done (isDone), and when it
// last changed (updated). The record follows the latest batch only: a new batch started while runs of
// an earlier one still go leaves those runs out of its counts. The batch transfers and both exchange withdrawals keep their banners this
// way and may look at each run as it is counted. Which lines only say how a run ended is the outcome
// tracker's to say (JobOutcomeTracker::isOutcomeLine for the run's rule).
//
// State is a BatchProgressState below (or a record with its fields, Changes and copyWith).
#include "provider/batch_runner.h"
#include "provider/state_notifier.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// Which batch a progress record belongs to: each kind is a type of its own, so that the transfer banner
// and the two withdrawal banners are never mixed up.
enum class BatchKind { transfer, binanceWithdrawal, okxWithdrawal };

// The progress record of one batch, shown by its Wallet-page banner.
template <BatchKind Kind>
struct BatchProgressState {
    bool isOpen = false;
    int allLength = 0;
    int successLength = 0;
    QStringList errorList; // the failed wallets: serial numbers (decimal text) for transfers, account names for withdrawals
    QString log;           // the latest output line of any run that was not a result line
    bool isDone = true;
    QStringList errorDetails; // one per failed run: "<wallet>: <reason>", in errorList order
    QDateTime updated;        // when the state last changed (the banner shows this time)
    // One per run whose transaction was sent but not seen mined: "<wallet>: <reason naming the hash>".
    // Such a run is neither a success nor a failure (it may still land; History follows it).
    QStringList unconfirmedDetails;

    struct Changes {
        std::optional<bool> isOpen = std::nullopt;
        std::optional<int> allLength = std::nullopt;
        std::optional<int> successLength = std::nullopt;
        std::optional<QStringList> errorList = std::nullopt;
        std::optional<QString> log = std::nullopt;
        std::optional<bool> isDone = std::nullopt;
        std::optional<QStringList> errorDetails = std::nullopt;
        std::optional<QStringList> unconfirmedDetails = std::nullopt;
    };
    // Fields not given keep their values, except log, which becomes empty unless given.
    BatchProgressState copyWith(const Changes& c) const
    {
        BatchProgressState n;
        n.isOpen = c.isOpen.value_or(isOpen);
        n.allLength = c.allLength.value_or(allLength);
        n.successLength = c.successLength.value_or(successLength);
        n.errorList = c.errorList.value_or(errorList);
        n.log = c.log.value_or(QString());
        n.isDone = c.isDone.value_or(isDone);
        n.errorDetails = c.errorDetails.value_or(errorDetails);
        n.unconfirmedDetails = c.unconfirmedDetails.value_or(unconfirmedDetails);
        n.updated = updated;
        return n;
    }
    bool operator==(const BatchProgressState&) const = default;
};

template <typename State>
class BatchBannerNotifier : public StateNotifier<State> {
public:
    // Closes the banner and marks the batch done without waiting for runs still going (they keep
    // counting into the closed record, until the next batch starts).
    void clear()
    {
        setBanner({.isOpen = false, .allLength = 0, .successLength = 0, .errorList = QStringList(),
                   .isDone = true, .errorDetails = QStringList(), .unconfirmedDetails = QStringList()});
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
    quint64 m_generation = 0; // which startBatch the record belongs to
};

template <typename State>
void BatchBannerNotifier<State>::startBatch(QList<BatchRunner::Item> items, Hooks hooks, std::function<void()> done)
{
    setBanner({.isOpen = true, .allLength = int(items.size()), .successLength = 0, .errorList = QStringList(),
               .isDone = items.isEmpty(), .errorDetails = QStringList(), .unconfirmedDetails = QStringList()});
    QPointer<BatchBannerNotifier> self(this);
    BatchRunner::Callbacks cb;
    // The record is the latest batch's: runs of an earlier batch still going no longer count into it.
    const quint64 generation = ++m_generation;
    cb.line = [self, generation](const BatchRunner::Item& it, const QString& line) {
        if (!self || self->m_generation != generation || JobOutcomeTracker::isOutcomeLine(it.spec.rule, line, it.spec.marker))
            return;
        self->setBanner({.log = line});
    };
    cb.counted = [self, generation, counted = std::move(hooks.counted)](int, const BatchRunner::Item& it,
                                                                         const JobVerdict& v) {
        if (!self)
            return;
        if (counted)
            counted(it, v);
        if (self->m_generation != generation)
            return;
        if (v.outcome == JobOutcome::success) {
            self->setBanner({.successLength = self->state().successLength + 1});
            return;
        }
        if (v.outcome == JobOutcome::unconfirmed) {
            QStringList unconfirmed = self->state().unconfirmedDetails;
            unconfirmed << it.walletName + QStringLiteral(": ") + v.reason;
            self->setBanner({.unconfirmedDetails = unconfirmed});
            return;
        }
        QStringList errors = self->state().errorList;
        errors << it.errorKey;
        QStringList details = self->state().errorDetails;
        details << it.walletName + QStringLiteral(": ") + v.reason;
        self->setBanner({.errorList = errors, .errorDetails = details});
    };
    // Only the latest batch marks the record done.
    cb.done = [self, generation, done = std::move(done)] {
        if (self && self->m_generation == generation)
            self->setBanner({.isDone = true});
        if (done)
            done();
    };
    auto batch = BatchRunner::start(std::move(items), std::move(cb));
    m_current = batch;
    if (batch->finished()) // every run was refused at once
        setBanner({.isDone = true});
}
