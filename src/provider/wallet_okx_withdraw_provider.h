#pragma once
// OKX withdrawals to many wallets: one okxApiwithdraw run per wallet, strictly one after another. The
// counting rules and the state's shape are shared with the Binance runner (withdraw_batch.h).
#include "provider/withdraw_batch.h"

class ProviderContainer;

using okxWalletDataState = BatchProgressState<BatchKind::okxWithdrawal>;

class OkxWalletWithdrawNotifier : public WithdrawNotifier<okxWalletDataState> {
public:
    explicit OkxWalletWithdrawNotifier(ProviderContainer* = nullptr) {}
    // Starts the first run; each further run starts when the previous run's process has ended.
    void withdraw(const QString& amount, const QString& apiKey, const QString& chainName,
                  const std::optional<QString>& delay, const QString& passphrase, const QString& secretKey,
                  const QString& tokenName, const QList<Wallet>& wallets, std::function<void()> done = {});
};

OkxWalletWithdrawNotifier& okxWalletWithdrawProvider(ProviderContainer& ref);
