#pragma once
// The batch transfer dialog (600 wide, close icon at its top right): three tabs "多对一转账",
// "一对多转账" and "多对多转账", each showing a fresh form of transfer_forms.h; opens on "多对一转账".
// A form that has started its batch closes the dialog; results appear in the Wallet page's banner.
#include <QDialog>

class ProviderContainer;
class CustomTabBar;
class TransferForm;
class QScrollArea;
class QVBoxLayout;

class WalletTransferDialogWidget : public QDialog {
    Q_OBJECT
public:
    explicit WalletTransferDialogWidget(ProviderContainer* ref, QWidget* parent = nullptr);

    CustomTabBar* tabBar() const { return m_tabs; }
    TransferForm* form() const { return m_form; }

    // Opens the dialog over parent's window (modal, not blocking) and returns it.
    static WalletTransferDialogWidget* openOver(ProviderContainer* ref, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void showTab(int index);

    ProviderContainer* m_ref;
    CustomTabBar* m_tabs;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_formSlot;
    TransferForm* m_form = nullptr;
};
