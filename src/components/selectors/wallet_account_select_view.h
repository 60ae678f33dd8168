#pragma once
// The wallet picker of the transfer and withdrawal dialogs. The field (WalletAccountInput) shows the
// chosen wallets' account names joined by "、", with the number of items in a box at its left; the
// drop-down rows read "serial    account name" (44 high, 400 wide; chosen rows light grey).
//
//   dialogStyle off           hint "Enter number of accounts", select all, ranges, Backspace; 520 wide
//                             drop-down (the withdrawal dialog)
//   dialogStyle on            hint "填写序号", as above, darker field, 480 wide drop-down (transfer
//                             senders or receivers)
//   dialogStyle + oneWallet   hint "请输入或选择一个account": no select all, ranges and Backspace do
//                             nothing; a tap on a row replaces the choice (a tap on the chosen row
//                             leaves it empty), and so does an account name entered in the field
//
// Starts empty; the change callback is called with the whole chosen list after every change (not at
// construction).
#include "components/selectors/wallet_picker.h"

class QLabel;

class WalletAccountInput : public PickerField {
    Q_OBJECT
public:
    explicit WalletAccountInput(WalletPicker* picker, QWidget* parent = nullptr);
    // The number shown in the box: the "、"-separated items of the text.
    int count() const;
    QLabel* countBox() const { return m_box; }

protected:
    void layoutDecorations() override;

private:
    QLabel* m_box;
};

class WalletAccountSelectView : public WalletPicker {
    Q_OBJECT
public:
    WalletAccountSelectView(ChangeFn onChanged, bool dialogStyle = false, bool oneWallet = false,
                            QWidget* parent = nullptr);
    WalletAccountInput* input() const { return static_cast<WalletAccountInput*>(m_field); }

protected:
    QString textFor(const QList<Wallet>& chosen) const override;
};
