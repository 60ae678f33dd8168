#pragma once
// What the Binance and OKX withdrawal runners share: the runner of one worker run per wallet, whose
// progress record (BatchProgressState, batch_banner.h) drives the exchange's Wallet-page banner and
// guards against a second batch. A run counts once, when its process has ended, as the outcome tracker decides (the result
// line "1" is a success; "0", no result line or an error a failure, with its reason). Failures are
// recorded by account name. A wallet whose key could not be decrypted still receives (only its address
// is needed). API keys, secrets and
// passphrases reach the worker only through the runtime's secret channel.
#include "provider/batch_banner.h"
#include "utils/entity.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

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

#include "config/script_runtime.h"
#include "provider/wallet_route.h"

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
        // The exchange signs, not the wallet: only the wallet's address is needed, so a wallet whose key
        // cannot be decrypted still receives. Its proxy is needed when jobs go through the wallets'
        // proxies: an empty one may be the secret that could not be read, and then that is the reason.
        if (!job.wallet.secretError.isEmpty() && walletRoute::enabled() && job.wallet.ip.isEmpty())
            spec.refusal = JobRun::secretRefusal(job.wallet.secretError);
        spec.info.source = QStringLiteral("withdraw");
        spec.info.kind = job.method == QLatin1String("okxApiwithdraw") ? QStringLiteral("OKX API 提币")
                                                                       : QStringLiteral("BN API提币");
        spec.info.method = job.method;
        spec.info.chain = job.chain;
        spec.info.walletName = job.accountName;
        spec.info.walletAddress = job.wallet.address;
        spec.info.arguments = job.shownArguments;
        walletRoute::applyTo(spec, job.wallet); // the exchange is asked on behalf of the receiving wallet
        it.errorKey = job.accountName;
        it.walletName = job.accountName;
        if (oneAtATime)
            it.queueKey = job.method; // one exchange account: its runs take turns
        items << it;
    }
    this->startBatch(std::move(items), {}, std::move(done));
}
