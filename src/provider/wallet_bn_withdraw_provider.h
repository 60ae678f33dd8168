#pragma once
// Binance withdrawals to many wallets: one bnApiwithdraw run per wallet, up to the most jobs at once.
// The record and the runner are shared with OKX (withdraw_batch.h).
#include "provider/withdraw_batch.h"
#include "utils/entity.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class ProviderContainer;

using BnWalletDataState = BatchProgressState<BatchKind::binanceWithdrawal>;

class BnWalletWithdrawNotifier : public WithdrawNotifier<BnWalletDataState> {
public:
    explicit BnWalletWithdrawNotifier(ProviderContainer* = nullptr) {}
    // Starts one bnApiwithdraw run per wallet, up to the most jobs at once. done (optional) runs once
    // every run has been counted.
    void withdraw(const QString& amount, const QString& apiKey, const QString& chainName,
                  const std::optional<QString>& delay, const QString& secret, const QString& tokenName,
                  const QList<Wallet>& wallets, std::function<void()> done = {});
};

BnWalletWithdrawNotifier& bnWalletWithdrawProvider(ProviderContainer& ref);

