#pragma once
// The Wallet tab: filter, delete, clear selection and import on top; the wallet list with its banners;
// the tick counter and the balance, transfer and withdrawal buttons below.
#include <QStringList>
#include <QWidget>

class ProviderContainer;
class CommonButton;
class SearchInput;
class WalletListView;
class QLabel;

class WalletPage : public QWidget {
    Q_OBJECT
public:
    explicit WalletPage(ProviderContainer* ref, QWidget* parent = nullptr);

    WalletListView* listView() const { return m_list; }
    // "检查代理" for the ticked wallets that are shown; the filter of the wallets whose check failed.
    void checkProxies();
    void setOnlyFailedProxies(bool on);
    bool onlyFailedProxies() const { return m_onlyFailedProxies; }
    QWidget* failedProxyFilter() const { return m_failedFilter; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _redraw();
    void _deleteTicked();
    void _openBalanceDialog();
    void _transfer();
    void _withdraw(bool okx);
    QWidget* _buildFailedProxyFilter();
    void _proxyChecksChanged();
    void _redrawFailedFilter();

    ProviderContainer* m_ref;
    SearchInput* m_search;
    CommonButton* m_import;
    WalletListView* m_list;
    QLabel* m_count;
    QWidget* m_failedFilter = nullptr;
    QLabel* m_failedFilterIcon = nullptr;
    bool m_onlyFailedProxies = false;
    bool m_checking = false;
    QStringList m_lastChecked;
};
