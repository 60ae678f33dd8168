#pragma once
// What the Binance and OKX withdrawal runners share: the progress record of one exchange's batch (its
// Wallet-page banner and the guard against a second batch) and the runner of one worker run per
// wallet. A run counts once, when its process has ended, as the outcome tracker decides (the result
// line "1" is a success; "0", no result line or an error a failure, with its reason). Failures are
// recorded by account name. A wallet whose secrets could not be read is refused. API keys, secrets and
// passphrases reach the worker only through the runtime's secret channel.
#include "provider/batch_banner.h"
#include "utils/entity.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The progress record of one exchange's withdrawal runner (Kind tells the two exchanges' records apart).
template <int Kind>
struct WithdrawDataState {
    bool isOpen = false;
    int allLength = 0;
    int successLength = 0;
    QStringList errorList; // account names of the wallets whose run failed
    bool isDone = true;
    QString log;           // the latest output line of any run that was not a result line
    QStringList errorDetails; // one per failed run: "<account>: <reason>", in errorList order
    QDateTime updated;        // when the state last changed (the banner shows this time)

    struct Changes {
        std::optional<bool> isOpen = std::nullopt;
        std::optional<int> allLength = std::nullopt;
        std::optional<int> successLength = std::nullopt;
        std::optional<QStringList> errorList = std::nullopt;
        std::optional<bool> isDone = std::nullopt;
        std::optional<QString> log = std::nullopt;
        std::optional<QStringList> errorDetails = std::nullopt;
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
        n.errorDetails = c.errorDetails.value_or(errorDetails);
        n.updated = updated;
        return n;
    }
    bool operator==(const WithdrawDataState&) const = default;
};

// The runner shared by both exchanges.
template <typename State>
class WithdrawNotifier : public BatchBannerNotifier<State> {
public:
    struct Job {
        QString method;
        QList<QString> args;
        QList<int> secretIndexes;
        QString accountName;
        Wallet wallet;                 // the receiving wallet
        QStringList shownArguments;    // the non-secret arguments, "key=value", for the job events
        QString chain;
    };

    // clear() closes the banner; stop() stops every run of the current batch.

protected:
    WithdrawNotifier() = default;

    static QString delayArg(const std::optional<QString>& delay)
    {
        return delay && !delay->isEmpty() ? *delay : QStringLiteral("0");
    }

    // One run per job, at most the most jobs at once; oneAtATime: strictly one after another (one
    // exchange account that takes no two withdrawals at once).
    void runBatch(QList<Job> jobs, bool oneAtATime, std::function<void()> done);
};

// ---- implementation

#include "config/init_py.h"

template <typename State>
void WithdrawNotifier<State>::runBatch(QList<Job> jobs, bool oneAtATime, std::function<void()> done)
{
    QList<BatchRunner::Item> items;
    for (const Job& job : jobs) {
        BatchRunner::Item it;
        JobSpec& spec = it.spec;
        for (int i = 0; i < job.args.size(); ++i)
            spec.args << (job.secretIndexes.contains(i) ? secretArg(job.args[i]) : ScriptArg(job.args[i]));
        spec.method = job.method;
        spec.rule = OutcomeRule::withdrawal;
        // The exchange signs, not the wallet: nothing to wait for.
        if (!job.wallet.secretError.isEmpty())
            spec.refusal = JobRun::secretRefusal(job.wallet.secretError);
        spec.info.source = QStringLiteral("withdraw");
        spec.info.kind = job.method == QLatin1String("okxApiwithdraw") ? QStringLiteral("OKX API 提币")
                                                                       : QStringLiteral("BN API提币");
        spec.info.method = job.method;
        spec.info.chain = job.chain;
        spec.info.walletName = job.accountName;
        spec.info.walletAddress = job.wallet.address;
        spec.info.arguments = job.shownArguments;
        it.errorKey = job.accountName;
        it.walletName = job.accountName;
        if (oneAtATime)
            it.queueKey = job.method; // one exchange account: its runs take turns
        items << it;
    }
    this->startBatch(std::move(items), {}, std::move(done));
}
