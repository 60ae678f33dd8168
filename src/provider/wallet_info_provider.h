#pragma once
// One balance record per wallet address, kept for the whole run (a wallet's last balance survives
// filtering, deleting and re-importing it).
#include "provider/state_notifier.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class ProviderContainer;

struct WalletBalanceState {
    bool isLoading = false;
    QString address;
    std::optional<QString> error;
    QString balance = QStringLiteral("--");
    QString rpc = QStringLiteral("ETH");
    // Beyond the display text: the exact balance of the last successful query ("" until one), the token
    // contract it was read for (none: the chain's gas token), whether the chain it names was ever read,
    // and whether it is out of date (the wallet took part in a transfer since).
    QString exact;
    std::optional<QString> token;
    bool read = false;
    bool stale = false;

    bool operator==(const WalletBalanceState& o) const
    {
        return isLoading == o.isLoading && address == o.address && balance == o.balance && rpc == o.rpc
            && error == o.error && exact == o.exact && token == o.token && read == o.read && stale == o.stale;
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

    // The steps of a query, for runs that read many wallets at once: loading (error cleared); a result
    // read on chainName (display text, exact value, token contract or none); an error (balance kept).
    // begin() returns the read's ticket: a result whose read began before a job that touched the wallet
    // ended is kept but stays out of date.
    quint64 begin();
    void succeed(const QString& chainName, const QString& balance, const QString& exact,
                 const std::optional<QString>& token, std::optional<quint64> readTicket = std::nullopt);
    void fail(const QString& error);
    // A job that may have moved this wallet's funds has ended: the balance read so far is out of date
    // until the next query (a balance never read stays unknown).
    void markStale();

private:
    quint64 m_jobEnds = 0; // jobs that touched the wallet and ended so far
};

// The family of balance records, one per address, created on first use.
// Every job of any runner that ends marks the balances of the wallets it touched out of date.
class WalletInfoFamily : public QObject {
    Q_OBJECT
public:
    explicit WalletInfoFamily(QObject* parent = nullptr);
    WalletInfoNotifier& of(const QString& address);
    WalletInfoNotifier* find(const QString& address) const { return m_records.value(address, nullptr); }
    // Marks the balances of these addresses out of date (case of the hex digits ignored).
    void markStale(const QStringList& addresses);

signals:
    // A record changed (observers of many rows listen here instead of to each record).
    void recordChanged(const QString& address);

private:
    QHash<QString, WalletInfoNotifier*> m_records;
};

WalletInfoNotifier& walletInfoProvider(ProviderContainer& ref, const QString& address);
WalletInfoFamily& walletInfoFamily(ProviderContainer& ref);

// The display text of a gas-token balance in wei: whole coins with three decimals.
QString gasBalanceText(const QString& weiDecimal);
