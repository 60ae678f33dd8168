#pragma once
// The rows of the wallet list: the shown wallets (filterWallets) with their tick and balance record.
#include "utils/entity.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>

class ProviderContainer;
struct WalletBalanceState;

class WalletListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { AccountNameRole = Qt::UserRole + 1, AddressRole, SerialRole, CheckedRole, LoadingRole, FailedRole,
                BalanceRole,
                NetworkRole,     // the chain the balance was read on, "--" before any read
                StaleRole,       // the balance is out of date (a transfer moved funds since)
                BalanceTipRole,  // the exact balance and its state, for the balance's hover tip
                SecretErrorRole, // why the wallet's secrets could not be read; empty when they were
                ProxyRole,       // the last "检查代理" of the wallet's proxy in words; empty before any
                ProxyFailedRole  // that check failed
    };

    explicit WalletListModel(ProviderContainer* ref, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const Wallet& wallet(int row) const { return m_rows.at(row); }
    bool isChecked(int row) const { return m_ticked.contains(m_rows.at(row).accountName); }
    bool anyLoading() const { return !m_loading.isEmpty(); }
    // The hover tip of a balance: its exact value with unit and chain, the error of a failed query, and
    // whether it is out of date. Empty while loading and before any read or error.
    QString balanceTip(const WalletBalanceState& s) const;

signals:
    void loadingChanged(bool any);

private:
    void _walletsChanged();
    void _recordChanged(const QString& address);
    void _proxyChecksChanged();

    ProviderContainer* m_ref;
    QList<Wallet> m_rows;
    QStringList m_tickList;
    QSet<QString> m_ticked;
    QHash<QString, QList<int>> m_rowsOfAddress;
    QSet<QString> m_loading;
};
