#pragma once
// One balance record per wallet address, kept for the whole run (a wallet's last balance survives
// filtering, deleting and re-importing it).
#include "provider/state_notifier.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

class ProviderContainer;

struct WalletBalanceState {
    bool isLoading = false;
    QString address;
    std::optional<QString> error;
    QString balance = QStringLiteral("--");
    QString rpc = QStringLiteral("ETH");

    bool operator==(const WalletBalanceState& o) const
    {
        return isLoading == o.isLoading && address == o.address && balance == o.balance && rpc == o.rpc
            && error == o.error;
    }
};

class WalletInfoNotifier : public StateNotifier<WalletBalanceState> {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<QString> balance)>;
    explicit WalletInfoNotifier(const QString& address, QObject* parent = nullptr);

    // The gas-token balance; done gets the text, or none on failure (the error lands in the record).
    void getBalance(const QString& chainName, const QString& rpcUrl, const QString& walletAddress, Done done = {});
    // The ERC-20 balance in whole tokens as text, or none on failure.
    void getTokenBalance(const QString& walletAddress, const QString& token, const QString& rpcUrl,
                         const QString& chainName, Done done = {});

private:
    void _start();
    void _finish(const QString& chainName, const QString& balance);
    void _fail(const QString& error);
};

// The family of balance records, one per address, created on first use.
class WalletInfoFamily : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    WalletInfoNotifier& of(const QString& address);
    WalletInfoNotifier* find(const QString& address) const { return m_records.value(address, nullptr); }

signals:
    // A record changed (observers of many rows listen here instead of to each record).
    void recordChanged(const QString& address);

private:
    QHash<QString, WalletInfoNotifier*> m_records;
};

WalletInfoNotifier& walletInfoProvider(ProviderContainer& ref, const QString& address);
WalletInfoFamily& walletInfoFamily(ProviderContainer& ref);
