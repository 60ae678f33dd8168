#pragma once
// Exchange withdrawals to many wallets: one worker run per wallet (bnApiwithdraw here, okxApiwithdraw in
// wallet_okx_withdraw_provider.h). A run counts once: its line "1" is a success, its line "0" a failure;
// a run that ends without either is a failure. Failures are recorded by account name. The state feeds
// the Wallet page's banners and its guard against a second batch of the same exchange (isDone).
// API keys, secrets and passphrases reach the worker only through the runtime's secret channel.
#include "provider/state_notifier.h"
#include "utils/entity.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class ProviderContainer;

// The progress record of one exchange's withdrawal runner (Kind tells the two exchanges' records apart).
template <int Kind>
struct WithdrawDataState {
    bool isOpen = false;
    int allLength = 0;
    int successLength = 0;
    QStringList errorList; // account names of the wallets whose run failed
    bool isDone = true;
    QString log;           // the latest output line of any run that was not a result line

    struct Changes {
        std::optional<bool> isOpen = std::nullopt;
        std::optional<int> allLength = std::nullopt;
        std::optional<int> successLength = std::nullopt;
        std::optional<QStringList> errorList = std::nullopt;
        std::optional<bool> isDone = std::nullopt;
        std::optional<QString> log = std::nullopt;
    };
    // Fields not given keep their values, except log, which becomes empty unless given.
    WithdrawDataState copyWith(const Changes& c) const
    {
        WithdrawDataState n;
        n.isOpen = c.isOpen.value_or(isOpen);
        n.allLength = c.allLength.value_or(allLength);
        n.successLength = c.successLength.value_or(successLength);
        n.errorList = c.errorList.value_or(errorList);
        n.isDone = c.isDone.value_or(isDone);
        n.log = c.log.value_or(QString());
        return n;
    }
    bool operator==(const WithdrawDataState&) const = default;
};

using BnWalletDataState = WithdrawDataState<0>;

// The runner shared by both exchanges.
template <typename State>
class WithdrawNotifier : public StateNotifier<State> {
public:
    struct Job {
        QString method;
        QList<QString> args;
        QList<int> secretIndexes;
        QString accountName;
    };

    // Marks the batch done without waiting for runs still going (they keep counting).
    void clear()
    {
        this->setState(this->state().copyWith({.isOpen = false, .allLength = 0, .successLength = 0,
                                               .errorList = QStringList(), .isDone = true}));
    }

protected:
    WithdrawNotifier() : StateNotifier<State>(State()) {}

    static QString delayArg(const std::optional<QString>& delay)
    {
        return delay && !delay->isEmpty() ? *delay : QStringLiteral("0");
    }

    void runBatch(QList<Job> jobs, bool sequential, std::function<void()> done);

private:
    struct Batch {
        QList<Job> jobs;
        bool sequential = false;
        int counted = 0;
        std::function<void()> done;
    };
    void _run(std::shared_ptr<Batch> batch, int index);
    void _fail(const QString& accountName)
    {
        QStringList errors = this->state().errorList;
        errors << accountName;
        this->setState(this->state().copyWith({.errorList = errors}));
    }
    std::shared_ptr<Batch> m_current;
};

class BnWalletWithdrawNotifier : public WithdrawNotifier<BnWalletDataState> {
public:
    explicit BnWalletWithdrawNotifier(ProviderContainer* = nullptr) {}
    // Starts one bnApiwithdraw run per wallet, all at once. done (optional) runs once every run has
    // been counted.
    void withdraw(const QString& amount, const QString& apiKey, const QString& chainName,
                  const std::optional<QString>& delay, const QString& secret, const QString& tokenName,
                  const QList<Wallet>& wallets, std::function<void()> done = {});
};

BnWalletWithdrawNotifier& bnWalletWithdrawProvider(ProviderContainer& ref);

// ---- implementation of the shared runner

#include "config/init_py.h"

template <typename State>
void WithdrawNotifier<State>::runBatch(QList<Job> jobs, bool sequential, std::function<void()> done)
{
    auto batch = std::make_shared<Batch>();
    batch->jobs = std::move(jobs);
    batch->sequential = sequential;
    batch->done = std::move(done);
    m_current = batch;
    this->setState(this->state().copyWith({.isOpen = true, .allLength = int(batch->jobs.size()), .successLength = 0,
                                           .errorList = QStringList(), .isDone = batch->jobs.isEmpty()}));
    if (batch->jobs.isEmpty()) {
        if (batch->done)
            batch->done();
        return;
    }
    if (sequential)
        _run(batch, 0);
    else
        for (int i = 0; i < batch->jobs.size(); ++i)
            _run(batch, i);
}

template <typename State>
void WithdrawNotifier<State>::_run(std::shared_ptr<Batch> batch, int index)
{
    const Job& job = batch->jobs[index];
    QList<ScriptArg> args;
    for (int i = 0; i < job.args.size(); ++i)
        args << (job.secretIndexes.contains(i) ? secretArg(job.args[i]) : ScriptArg(job.args[i]));
    auto counted = std::make_shared<bool>(false);
    QPointer<WithdrawNotifier> self(this);
    const QString account = job.accountName;
    InitPy::instance().exec(
        ExecEnum::task, job.method, args,
        [self, counted, account](const QString& line) {
            if (!self)
                return;
            if (line == QLatin1String("1") || line == QLatin1String("0")) {
                if (*counted)
                    return;
                *counted = true;
                if (line == QLatin1String("1"))
                    self->setState(self->state().copyWith({.successLength = self->state().successLength + 1}));
                else
                    self->_fail(account);
                return;
            }
            self->setState(self->state().copyWith({.log = line}));
        },
        [self, batch, index, counted, account](const QString&) {
            if (!self)
                return;
            if (!*counted) { // ended without a result line, or could not be started
                *counted = true;
                self->_fail(account);
            }
            ++batch->counted;
            if (batch->counted == batch->jobs.size()) {
                if (self->m_current == batch)
                    self->setState(self->state().copyWith({.isDone = true}));
                if (batch->done)
                    batch->done();
            } else if (batch->sequential && index + 1 < batch->jobs.size()) {
                self->_run(batch, index + 1);
            }
        },
        {}, {}, /*forwardFirstLine=*/true);
}
