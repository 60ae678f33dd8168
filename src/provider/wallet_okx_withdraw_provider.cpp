/*
 * Turns one withdrawal request into a job per wallet, in the order given, and passes the list to
 * the shared batch code together with the caller's done callback.
 */
#include "provider/wallet_okx_withdraw_provider.h"

#include "provider/provider_container.h"

OkxWalletWithdrawNotifier& okxWalletWithdrawProvider(ProviderContainer& ref) { return ref.read<OkxWalletWithdrawNotifier>(); }

void OkxWalletWithdrawNotifier::withdraw(const QString& amount, const QString& apiKey, const QString& chainName,
                                         const std::optional<QString>& delay, const QString& passphrase,
                                         const QString& secretKey, const QString& tokenName,
                                         const QList<Wallet>& wallets, std::function<void()> done)
{
    QList<Job> jobs;
    // The positions 0, 1 and 2 are those of the key, passphrase and secret in the argument list
    // before them, so reordering that list means changing them too. The labelled texts further
    // down repeat the other arguments and leave these three out.
    for (const Wallet& w : wallets)
        jobs << Job{QStringLiteral("okxApiwithdraw"),
                    {apiKey, passphrase, secretKey, tokenName, amount, w.address, chainName, delayArg(delay)},
                    {0, 1, 2},
                    w.accountName,
                    w,
                    {QStringLiteral("token=") + tokenName, QStringLiteral("amount=") + amount,
                     QStringLiteral("to=") + w.address, QStringLiteral("network=") + chainName,
                     QStringLiteral("delay=") + delayArg(delay)},
                    chainName};
    runBatch(std::move(jobs), true, std::move(done)); // OKX: one after another
}
