/*
 * Turns one Binance withdrawal request into a list of jobs, one per wallet, that differ only in
 * the receiving wallet, and passes the list to the shared batch runner together with the
 * completion callback.
 */
#include "provider/wallet_bn_withdraw_provider.h"

#include "provider/provider_container.h"

BnWalletWithdrawNotifier& bnWalletWithdrawProvider(ProviderContainer& ref) { return ref.read<BnWalletWithdrawNotifier>(); }

void BnWalletWithdrawNotifier::withdraw(const QString& amount, const QString& apiKey, const QString& chainName,
                                        const std::optional<QString>& delay, const QString& secret,
                                        const QString& tokenName, const QList<Wallet>& wallets,
                                        std::function<void()> done)
{
    QList<Job> jobs;
    // The worker's arguments are positional. The labelled list further down describes the same
    // withdrawal for display and leaves out the API key and secret, so keep them out when adding
    // entries.
    for (const Wallet& w : wallets)
        jobs << Job{QStringLiteral("bnApiwithdraw"),
                    {apiKey, secret, tokenName, w.address, amount, chainName, delayArg(delay)},
                    {0, 1},
                    w.accountName,
                    w,
                    {QStringLiteral("token=") + tokenName, QStringLiteral("to=") + w.address,
                     QStringLiteral("amount=") + amount, QStringLiteral("network=") + chainName,
                     QStringLiteral("delay=") + delayArg(delay)},
                    chainName};
    runBatch(std::move(jobs), false, std::move(done)); // Binance: up to the most jobs at once
}
