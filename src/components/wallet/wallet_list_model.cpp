/*
 * Presents wallets, ticks, balance records and proxy checks from separate providers as the rows of
 * one list. The shown wallets and the ticks are copied into the model by _walletsChanged, while
 * data() asks the providers for balances and proxy checks at each call. The other two slots
 * therefore copy no values and only announce which rows to repaint. Records are found by address,
 * but ticks and proxy checks by account name.
 */
#include "components/wallet/wallet_list_model.h"

#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/proxy_check_provider.h"
#include "provider/rpc_info_provider.h"
#include "provider/wallet_info_provider.h"
#include "utils/utils.h"

WalletListModel::WalletListModel(ProviderContainer* ref, QObject* parent) : QAbstractListModel(parent), m_ref(ref)
{
    connect(&importWalletDataProvider(*ref), &NotifierBase::changed, this, &WalletListModel::_walletsChanged);
    connect(&walletInfoFamily(*ref), &WalletInfoFamily::recordChanged, this, &WalletListModel::_recordChanged);
    connect(&proxyCheckProvider(*ref), &NotifierBase::changed, this, &WalletListModel::_proxyChecksChanged);
    // The provider may already hold wallets, and no signal would come for those.
    _walletsChanged();
}

// A flat list: a valid parent is a row, and rows have no children.
int WalletListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant WalletListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Wallet& w = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case AccountNameRole: return w.accountName;
    case AddressRole: return w.address;
    case SerialRole: return w.serialNum;
    case CheckedRole: return m_ticked.contains(w.accountName);
    case SecretErrorRole: return w.secretError;
    // Both roles come from one lookup. A wallet that was never checked gives an empty text and
    // false, and the row then shows its address alone.
    case ProxyRole:
    case ProxyFailedRole: {
        const auto& checks = proxyCheckProvider(*m_ref).state().byAccount;
        const auto it = checks.constFind(w.accountName);
        if (it == checks.constEnd())
            return role == ProxyRole ? QVariant(QString()) : QVariant(false);
        return role == ProxyRole ? QVariant(it->text()) : QVariant(it->status == ProxyCheckResult::Status::failed);
    }
    case Qt::ToolTipRole:
        return w.secretError.isEmpty() ? QVariant() : QVariant(QStringLiteral("私钥等加密数据无法读取，该钱包不能执行任务：") + w.secretError);
    default: break;
    }
    // The roles above need no balance record, so the lookup is left to those that do. A wallet may
    // have none yet, so each case below allows for null.
    const WalletInfoNotifier* rec = walletInfoFamily(*m_ref).find(w.address);
    switch (role) {
    // Loading wins over an error and an error over an old balance, in the same order as the row is
    // painted; change both together.
    case Qt::AccessibleTextRole: {
        // The balance column as the row draws it: a spinner while loading, FAIL, an old or a fresh balance.
        const QString balance = formatBalanceNumber(rec ? rec->state().balance : QStringLiteral("--"));
        QString shown = balance;
        if (rec && rec->state().isLoading)
            shown = QStringLiteral("查询中");
        else if (rec && rec->state().error)
            shown = QStringLiteral("FAIL");
        else if (rec && rec->state().stale)
            shown = balance + QStringLiteral(" (旧)");
        const QString proxy = data(index, ProxyRole).toString();
        // The three texts go in with one arg() call, which replaces their markers in a single
        // pass. With chained calls a wallet name containing "%3" would be taken for a marker.
        return QStringLiteral("%1 %2 %3 %4").arg(w.serialNum).arg(w.accountName, w.address, shown)
               + (proxy.isEmpty() ? QString() : QLatin1Char(' ') + proxy);
    }
    case LoadingRole: return rec && rec->state().isLoading;
    case FailedRole: return rec && rec->state().error.has_value();
    case BalanceRole: return formatBalanceNumber(rec ? rec->state().balance : QStringLiteral("--"));
    case NetworkRole: return rec && rec->state().read ? rec->state().rpc : QStringLiteral("--");
    // False while loading, since a new value is already on its way.
    case StaleRole: return rec && rec->state().stale && !rec->state().isLoading;
    case BalanceTipRole: return rec ? balanceTip(rec->state()) : QString();
    default: return {};
    }
}

// The balance text is built first because two places use it: alone, or as the last known balance
// under an error. A wallet read as 1.5 ETH whose next query failed gets the error line, then the
// line with 1.5 ETH, and a third line if a transfer has made that balance out of date.
QString WalletListModel::balanceTip(const WalletBalanceState& s) const
{
    if (s.isLoading)
        return {};
    QString exact;
    if (s.read) {
        const AppRpcInfo* chain = rpcInfoProvider(*m_ref).find(s.rpc);
        const QString value = s.exact.isEmpty() ? s.balance : s.exact;
        // For a token its address takes the place of a unit. The chain may no longer be in the RPC
        // list; its symbol is then left empty.
        exact = s.token ? QStringLiteral("%1（代币 %2，%3）").arg(value, *s.token, s.rpc)
                        : QStringLiteral("%1 %2（%3）").arg(value, chain ? chain->symbol : QString(), s.rpc);
    }
    QStringList lines;
    if (s.error) {
        lines << QStringLiteral("查询失败: ") + *s.error;
        if (!exact.isEmpty())
            lines << QStringLiteral("上次余额: ") + exact;
    } else if (!exact.isEmpty()) {
        lines << exact;
    }
    if (s.stale && !exact.isEmpty())
        lines << QStringLiteral("余额已过期: 此钱包参与了转账，请重新查询");
    return lines.join(QLatin1Char('\n'));
}

void WalletListModel::_walletsChanged()
{
    const WalletDataState& s = importWalletDataProvider(*m_ref).state();
    // A reset makes the view drop its current row and lay out afresh, so it is kept for a real
    // change of the wallets. A change of ticks alone takes the lighter path below.
    if (!(s.filterWallets == m_rows)) {
        // Rows, address index and ticks have to change together between begin and end, because the
        // view reads the model again as soon as the reset ends.
        beginResetModel();
        m_rows = s.filterWallets;
        m_rowsOfAddress.clear();
        m_rowsOfAddress.reserve(m_rows.size());
        // Several rows may share an address: one found on rows 0 and 3 is stored as [0, 3], and a
        // change of its record repaints both.
        for (int i = 0; i < m_rows.size(); ++i)
            m_rowsOfAddress[m_rows.at(i).address].append(i);
        m_tickList = s.selectAccounts;
        m_ticked = QSet<QString>(s.selectAccounts.cbegin(), s.selectAccounts.cend());
        endResetModel();
        return;
    }
    // The ticks are held twice: the list to notice a change, the set for a quick lookup by each
    // painted row.
    if (s.selectAccounts != m_tickList) {
        m_tickList = s.selectAccounts;
        m_ticked = QSet<QString>(s.selectAccounts.cbegin(), s.selectAccounts.cend());
        if (!m_rows.isEmpty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1), {CheckedRole});
    }
}

void WalletListModel::_recordChanged(const QString& address)
{
    // A record that no longer exists counts as not loading.
    const WalletInfoNotifier* rec = walletInfoFamily(*m_ref).find(address);
    // Taken before the set changes, so that only the first start and the last finish are
    // signalled. With two wallets loading the set grows 0, 1, 2 and shrinks 1, 0; loadingChanged
    // comes at the first step with true and at the last with false.
    const bool wasAny = !m_loading.isEmpty();
    if (rec && rec->state().isLoading)
        m_loading.insert(address);
    else
        m_loading.remove(address);
    if (wasAny != !m_loading.isEmpty())
        emit loadingChanged(!m_loading.isEmpty());
    // An address that is not among the shown rows gives an empty list, so nothing is repainted,
    // though it still counts as loading above.
    for (int row : m_rowsOfAddress.value(address))
        emit dataChanged(index(row), index(row), {LoadingRole, FailedRole, BalanceRole, NetworkRole, StaleRole, BalanceTipRole});
}

// The signal names no account, so all rows are announced.
void WalletListModel::_proxyChecksChanged()
{
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {ProxyRole, ProxyFailedRole, Qt::AccessibleTextRole});
}
