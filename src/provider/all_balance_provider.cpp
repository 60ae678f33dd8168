#include "provider/all_balance_provider.h"

#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/wallet_info_provider.h"

#include <QPointer>
#include <QTimer>
#include <memory>

AllBalanceNotifier& allBalanceSuccessProvider(ProviderContainer& ref) { return ref.read<AllBalanceNotifier>(); }

namespace {
struct QueryRun {
    QPointer<ProviderContainer> ref;
    QString chainName;
    QString rpcUrl;
    std::optional<QString> token;
    QStringList names;
    QList<Wallet> shown;
    qsizetype next = 0;
    int running = 0;
    std::function<void()> finished;

    void maybeFinished()
    {
        if (next >= names.size() && running == 0 && finished) {
            auto f = std::move(finished);
            finished = nullptr;
            f();
        }
    }
};

void step(std::shared_ptr<QueryRun> run)
{
    if (!run->ref || run->next >= run->names.size()) {
        run->next = run->names.size();
        run->maybeFinished();
        return;
    }
    QTimer::singleShot(kBalancePacingMs, run->ref.data(), [run] {
        if (!run->ref) {
            run->next = run->names.size();
            run->maybeFinished();
            return;
        }
        const QString name = run->names.at(run->next++);
        const Wallet* wallet = nullptr;
        for (const Wallet& w : run->shown)
            if (w.accountName == name) {
                wallet = &w;
                break;
            }
        if (wallet) {
            ProviderContainer& ref = *run->ref;
            WalletInfoNotifier& record = walletInfoProvider(ref, wallet->address);
            ++run->running;
            QPointer<ProviderContainer> weak = run->ref;
            auto done = [run, weak](std::optional<QString> balance) {
                --run->running;
                if (weak)
                    balance ? allBalanceSuccessProvider(*weak).addSuccess() : allBalanceSuccessProvider(*weak).addFailure();
                run->maybeFinished();
            };
            if (run->token)
                record.getTokenBalance(wallet->address, *run->token, run->rpcUrl, run->chainName, done);
            else
                record.getBalance(run->chainName, run->rpcUrl, wallet->address, done);
        }
        step(run);
    });
}
}

void startBalanceQuery(ProviderContainer& ref, const QString& chainName, const QString& rpcUrl,
                       const std::optional<QString>& token, std::function<void()> finished)
{
    auto run = std::make_shared<QueryRun>();
    run->ref = &ref;
    run->chainName = chainName;
    run->rpcUrl = rpcUrl;
    run->token = token;
    const WalletDataState& s = importWalletDataProvider(ref).state();
    run->names = s.selectAccounts;
    run->shown = s.filterWallets;
    run->finished = std::move(finished);
    step(run);
}
