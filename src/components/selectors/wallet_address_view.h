#pragma once
// The wallet picker of the task forms. The field shows each chosen wallet as "serial - account name",
// joined by "、", with the hint "Enter number of accounts"; the drop-down rows read "serial - account
// name" (35 high) on a panel as wide as the field (400 to 920).
//
// Use:
//   auto* picker = new WalletAddressView(form.wallets, [this](const QList<Wallet>& w) { m_wallets = w; });
//   ...
//   picker->setWallets({});   // the form was cleared: empties the picker, no callback
//
// The change callback is called once at construction with the initial list, then after every change
// (drop-down tick/untick, select all, deselect all, a range entry, Backspace/Delete).
// Leaving the field (or Enter) with a text that is no range shows the chosen wallets again; the chosen
// list stays.
#include "components/selectors/wallet_picker.h"

class WalletAddressView : public WalletPicker {
    Q_OBJECT
public:
    WalletAddressView(const QList<Wallet>& initial, ChangeFn onChanged, QWidget* parent = nullptr);

    // The form gives the picker a new list: an empty list empties the chosen list and the text; a
    // non-empty one replaces the chosen list. Neither calls back.
    void setWallets(const QList<Wallet>& wallets);

protected:
    QString textFor(const QList<Wallet>& chosen) const override;
};
