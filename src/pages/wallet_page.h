#pragma once
// The Wallet tab: filter, delete, clear selection and import on top; the wallet list with its banners;
// the tick counter and the balance, transfer and withdrawal buttons below.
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

private:
    void _redraw();
    void _deleteTicked();
    void _openBalanceDialog();
    void _transfer();
    void _withdraw(bool okx);

    ProviderContainer* m_ref;
    SearchInput* m_search;
    CommonButton* m_import;
    WalletListView* m_list;
    QLabel* m_count;
};
