#pragma once
// The one wallet list of the program: loaded at start, imported from CSV files, filtered, ticked and
// deleted. The file picker is a replaceable function so the import can run without a dialog (tests);
// the UI installs the real one.
#include "provider/state_notifier.h"
#include "utils/entity.h"
#include "utils/result.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <functional>
#include <optional>

class ProviderContainer;

struct WalletDataState {
    bool isLoading = false;
    QList<Wallet> wallets;
    QList<Wallet> filterWallets;
    QStringList selectAccounts;
    int total = 0;
    int progress = 0;
    bool isAllActive = false;

    bool operator==(const WalletDataState& o) const
    {
        return isLoading == o.isLoading && wallets == o.wallets && progress == o.progress && total == o.total
            && filterWallets == o.filterWallets && selectAccounts == o.selectAccounts
            && isAllActive == o.isAllActive;
    }
};

class ImportWalletDataNotifier : public StateNotifier<WalletDataState> {
    Q_OBJECT
public:
    // Returns the chosen file's path; an empty optional when the user cancelled.
    using FilePicker = std::function<std::optional<QString>()>;
    static void setFilePicker(FilePicker picker);
    static const FilePicker& filePicker();

    explicit ImportWalletDataNotifier(QObject* parent = nullptr) : StateNotifier(WalletDataState(), parent) {}

    void initWallets();
    // The file picker, then importFile. False when nothing was imported because of a failure.
    bool importWallet();
    // The CSV import of one file; shows "导入完成" or "文件导入失败".
    bool importFile(const QString& path);
    void setActive(const QString& accountName);
    void setAllActive();
    void clearActive();
    void filterWallet(const QString& text);
    Result<void> clearWallet(const QString& accountName);
    Result<void> clearAnyWallet();

    QString filterText() const { return m_filter; }
    // Shows, besides the filter text, only the wallets whose account names are given (none: no such
    // limit), such as the wallets whose proxy check failed. Applied now and at every filterWallet.
    void limitTo(std::optional<QSet<QString>> accountNames);
    bool isLimited() const { return m_limit.has_value(); }

private:
    bool _fail(WalletDataState s, const QString& why);
    static QList<Wallet> _filtered(const QList<Wallet>& all, const QString& text);
    QString m_filter;
    std::optional<QSet<QString>> m_limit;
};

ImportWalletDataNotifier& importWalletDataProvider(ProviderContainer& ref);
