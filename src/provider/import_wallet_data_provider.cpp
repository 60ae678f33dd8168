#include "provider/import_wallet_data_provider.h"

#include "provider/provider_container.h"
#include "utils/csv.h"
#include "utils/database.h"
#include "utils/notices.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>

namespace {
ImportWalletDataNotifier::FilePicker& pickerSlot()
{
    static ImportWalletDataNotifier::FilePicker picker;
    return picker;
}

bool bySerial(const Wallet& a, const Wallet& b) { return a.serialNum < b.serialNum; }

// Index of the first wallet with address, -1 when none.
qsizetype firstWithAddress(const QList<Wallet>& list, const QString& address)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list.at(i).address == address)
            return i;
    return -1;
}
}

void ImportWalletDataNotifier::setFilePicker(FilePicker picker) { pickerSlot() = std::move(picker); }
const ImportWalletDataNotifier::FilePicker& ImportWalletDataNotifier::filePicker() { return pickerSlot(); }

void ImportWalletDataNotifier::initWallets()
{
    DatabaseHelper& db = DatabaseHelper::instance();
    if (!db.existedAtStart())
        return;
    auto rows = db.getWallets();
    if (!rows) {
        Notices::unhandled(rows.error());
        if (db.damage().isEmpty()) // a damaged file has already been reported by storage
            showToast(QStringLiteral("钱包读取失败：") + rows.error());
        return;
    }
    WalletDataState next = state();
    next.wallets = rows.value();
    next.filterWallets = rows.value();
    m_filter.clear();
    setState(std::move(next));
}

bool ImportWalletDataNotifier::importWallet()
{
    const FilePicker& picker = filePicker();
    if (!picker) {
        Notices::unhandled(QStringLiteral("importWallet: no file picker installed"));
        return false;
    }
    const std::optional<QString> chosen = picker();
    if (!chosen)
        return true; // cancelled
    if (chosen->isEmpty()) {
        Notices::unhandled(QStringLiteral("importWallet: the picked file has no path"));
        return false;
    }
    if (!QFileInfo::exists(*chosen))
        return true; // silently nothing
    return importFile(*chosen);
}

bool ImportWalletDataNotifier::_fail(WalletDataState s, const QString& why)
{
    Notices::console(QStringLiteral("importWallet: ") + why);
    showToast(QStringLiteral("文件导入失败：") + why);
    s.isLoading = false;
    setState(std::move(s));
    return false;
}

namespace {
// One file's rows applied to a copy of the list state. Adding mode (the list was empty) appends each
// wallet; updating mode replaces the listed wallet with the same address. Each row is written to the
// database before it is listed, so the list never shows what storage does not hold; the whole file is
// one transaction, so the rows before a failing row are committed and nothing after it. Without an open
// database (the notifier used on its own, as in tools) the list lives in memory only; the program itself
// never runs without one.
class WalletImport {
public:
    explicit WalletImport(WalletDataState start)
        : s(std::move(start)), adding(s.wallets.isEmpty()), db(DatabaseHelper::instance()), storing(db.isOpen())
    {
        if (!storing)
            Notices::console(QStringLiteral("importWallet: no database is open; the wallets are kept in memory only"));
        inTransaction = storing && db.beginTransaction().isOk();
        if (!adding)
            indexListed();
    }

    // The row at position k of the file; an empty text when it was applied, else why not.
    QString apply(qsizetype k, Wallet wallet) { return adding ? add(k, std::move(wallet)) : update(std::move(wallet)); }

    // False when the rows could not be committed: then nothing of this file may be listed.
    bool finishStorage()
    {
        if (!inTransaction)
            return true;
        if (auto c = db.commitTransaction(); !c) {
            Notices::unhandled(c.error());
            db.rollbackTransaction();
            return false;
        }
        return true;
    }

    // The lists as the user sees them after the rows applied so far.
    WalletDataState& result()
    {
        if (!adding)
            sortLists();
        return s;
    }

private:
    // Updating mode: where each address first stands. With repeated addresses the lists are re-sorted after
    // every row, since the sort decides which of them comes first; otherwise one sort at the end suffices.
    void indexListed()
    {
        for (qsizetype i = 0; i < s.wallets.size(); ++i) {
            if (!inAll.contains(s.wallets.at(i).address))
                inAll.insert(s.wallets.at(i).address, i);
            else
                repeated = true;
            names[s.wallets.at(i).accountName] += 1;
        }
        for (qsizetype i = 0; i < s.filterWallets.size(); ++i)
            if (!inShown.contains(s.filterWallets.at(i).address))
                inShown.insert(s.filterWallets.at(i).address, i);
    }

    // Only rows that were applied move wallets: a list no row changed keeps its order.
    void sortLists()
    {
        if (!changed)
            return;
        std::stable_sort(s.wallets.begin(), s.wallets.end(), bySerial);
        std::stable_sort(s.filterWallets.begin(), s.filterWallets.end(), bySerial);
    }

    QString add(qsizetype k, Wallet wallet)
    {
        if (storing)
            if (auto r = db.addWallet(wallet); !r)
                return r.error();
        // A name seen earlier in this file: storage replaced that row, and so does the list.
        if (names.contains(wallet.accountName)) {
            auto named = [&](const Wallet& x) { return x.accountName == wallet.accountName; };
            s.wallets.removeIf(named);
            s.filterWallets.removeIf(named);
        }
        names[wallet.accountName] = 1;
        s.wallets.append(wallet);
        s.filterWallets.append(wallet);
        s.progress = int(k);
        return {};
    }

    QString update(Wallet wallet)
    {
        const qsizetype at = repeated ? firstWithAddress(s.wallets, wallet.address) : inAll.value(wallet.address, -1);
        if (at < 0)
            return QStringLiteral("地址 %1 不在钱包列表中").arg(wallet.address);
        const QString oldName = s.wallets.at(at).accountName;
        if (wallet.accountName != oldName && names.value(wallet.accountName) > 0)
            return QStringLiteral("账户名“%1”已属于另一个钱包，不能用作地址 %2 的钱包名").arg(wallet.accountName, wallet.address);
        auto r = storing ? db.updateWallet(wallet, oldName) : Result<int>::ok(1);
        if (r && r.value() == 0) {
            // Listed but not stored (a write of an earlier session was lost): store it now.
            auto added = db.addWallet(wallet);
            if (!added)
                return added.error();
        } else if (!r) {
            return r.error();
        }
        if (storing && db.hasUnreadableSecrets(wallet.accountName))
            wallet.secretError = s.wallets.at(at).secretError; // kept as stored, still unreadable
        if (wallet.accountName != oldName) {
            names[oldName] -= 1;
            names[wallet.accountName] += 1;
        }
        s.wallets[at] = wallet;
        changed = true;
        const qsizetype shown = repeated ? firstWithAddress(s.filterWallets, wallet.address)
                                         : inShown.value(wallet.address, -1);
        if (shown >= 0)
            s.filterWallets[shown] = wallet;
        if (repeated)
            sortLists();
        return {};
    }

    WalletDataState s;
    bool changed = false; // a row changed a listed wallet
    const bool adding;
    DatabaseHelper& db;
    const bool storing;
    bool inTransaction = false;
    QHash<QString, qsizetype> inAll, inShown;
    QHash<QString, int> names; // account name -> how many listed wallets carry it
    bool repeated = false;
};
} // namespace

bool ImportWalletDataNotifier::importFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return _fail(state(), QStringLiteral("无法读取文件（%1）").arg(file.errorString()));
    auto parsed = csv::parse(file.readAll());
    file.close();
    if (!parsed)
        return _fail(state(), parsed.error());
    QList<csv::Row> rows = std::move(parsed).value();
    rows.removeFirst(); // the header, whatever it holds

    const WalletDataState before = state();
    WalletDataState s = before;
    s.isLoading = true;
    s.total = int(rows.size());
    s.progress = 0;
    setState(s);

    WalletImport run(std::move(s));
    for (qsizetype k = 0; k < rows.size(); ++k) {
        auto w = csv::walletFromRow(rows.at(k));
        const QString error = w ? run.apply(k, std::move(w).value()) : w.error();
        if (error.isEmpty())
            continue;
        const QString reason = QStringLiteral("第%1行：%2").arg(k + 2).arg(error);
        if (!run.finishStorage())
            return _fail(before, reason);
        return _fail(std::move(run.result()), reason);
    }
    if (!run.finishStorage())
        return _fail(before, QStringLiteral("无法保存到数据库"));
    // The row loop waits for nothing, so no one could see the states between rows: publish the result once.
    WalletDataState& done = run.result();
    setState(done);
    showToast(QStringLiteral("导入完成"));
    done.isLoading = false;
    setState(std::move(done));
    return true;
}

void ImportWalletDataNotifier::setActive(const QString& accountName)
{
    WalletDataState next = state();
    if (!next.selectAccounts.removeOne(accountName))
        next.selectAccounts.append(accountName);
    setState(std::move(next));
}

void ImportWalletDataNotifier::setAllActive()
{
    WalletDataState next = state();
    if (next.isAllActive) {
        next.selectAccounts.clear();
        next.isAllActive = false;
    } else {
        QStringList names;
        names.reserve(next.filterWallets.size());
        for (const Wallet& w : next.filterWallets)
            names.append(w.accountName);
        next.selectAccounts = names;
        next.isAllActive = true;
    }
    setState(std::move(next));
}

void ImportWalletDataNotifier::clearActive()
{
    if (state().selectAccounts.isEmpty())
        return;
    WalletDataState next = state();
    next.selectAccounts.clear();
    next.isAllActive = false;
    setState(std::move(next));
}

QList<Wallet> ImportWalletDataNotifier::_filtered(const QList<Wallet>& all, const QString& text)
{
    if (text.isEmpty())
        return all;
    QList<Wallet> out;
    for (const Wallet& w : all)
        if (w.accountName.contains(text) || w.address.contains(text))
            out.append(w);
    return out;
}

void ImportWalletDataNotifier::filterWallet(const QString& text)
{
    m_filter = text;
    WalletDataState next = state();
    next.filterWallets = _filtered(next.wallets, text);
    if (m_limit)
        next.filterWallets.removeIf([this](const Wallet& w) { return !m_limit->contains(w.accountName); });
    // Hidden rows lose their ticks, so nothing out of sight is deleted or queried; the header tick
    // speaks for the rows shown.
    QSet<QString> shown;
    for (const Wallet& w : next.filterWallets)
        shown.insert(w.accountName);
    next.selectAccounts.removeIf([&](const QString& name) { return !shown.contains(name); });
    next.isAllActive = next.isAllActive && !shown.isEmpty() && next.selectAccounts.size() == shown.size();
    setState(std::move(next));
}

void ImportWalletDataNotifier::limitTo(std::optional<QSet<QString>> accountNames)
{
    m_limit = std::move(accountNames);
    filterWallet(m_filter);
}

Result<void> ImportWalletDataNotifier::clearWallet(const QString& accountName)
{
    auto r = DatabaseHelper::instance().deleteWallet(accountName);
    if (!r)
        return Result<void>::fail(r.error());
    WalletDataState next = state();
    auto named = [&](const Wallet& w) { return w.accountName == accountName; };
    next.wallets.removeIf(named);
    next.filterWallets.removeIf(named);
    next.selectAccounts.removeOne(accountName);
    setState(std::move(next));
    return Result<void>::ok();
}

Result<void> ImportWalletDataNotifier::clearAnyWallet()
{
    WalletDataState next = state();
    DatabaseHelper& db = DatabaseHelper::instance();
    QSet<QString> gone;
    // One transaction: the deletions before a failure stay done (committed), as if made one by one.
    const bool inTransaction = db.isOpen() && db.beginTransaction().isOk();
    for (const QString& name : next.selectAccounts) {
        auto r = db.deleteWallet(name);
        if (!r) {
            if (inTransaction)
                (void)db.commitTransaction().isOk();
            return Result<void>::fail(r.error());
        }
        gone.insert(name);
    }
    if (inTransaction)
        if (auto c = db.commitTransaction(); !c)
            return Result<void>::fail(c.error());
    auto isGone = [&](const Wallet& w) { return gone.contains(w.accountName); };
    next.wallets.removeIf(isGone);
    next.filterWallets.removeIf(isGone);
    next.selectAccounts.clear();
    next.isAllActive = false;
    setState(std::move(next));
    return Result<void>::ok();
}

ImportWalletDataNotifier& importWalletDataProvider(ProviderContainer& ref) { return ref.read<ImportWalletDataNotifier>(); }
