#pragma once
// The common part of the two wallet pickers (WalletAddressView for the task forms,
// WalletAccountSelectView for the transfer and withdrawal dialogs): a text field showing the chosen
// wallets, a drop-down checklist of all wallets (the arrow at the field's right end), the serial-number
// range entry ("1-10" then Enter, or leaving the field) and removal of the last wallet with
// Backspace/Delete. The chosen wallets are held as a list; the field's text only shows them, so
// nothing limits how many can be chosen.
//
// What the field shows and what the picker hands its form are the same: the chosen list is the one
// source of the choice, and any text in the field that is not the picker's own is an entry that is
// either taken into the chosen list or dropped (commitEdit), never left standing beside it.
//
// Both pick from all wallets of the wallet list (ImportWalletDataNotifier's `wallets`, read through
// GlobalRef), never from the Wallet page's filtered or ticked wallets. A test or a screen may replace
// that source with setWalletSource().
//
// The change callback gets the whole chosen list, in the order chosen, after every change.
//
// Object names (for tests and style sheets): the field "walletPickerField", the arrow
// "walletPickerArrow", the drop-down layer "walletAlertView" with its list "walletAlertList", the header
// count "walletAlertCount" and the select-all text "walletSelectAll".
#include "utils/entity.h"

#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QToolButton;
class WalletPicker;
#include "components/selectors/wallet_alert_view.h"

// The picker's text field: reports focus loss (range entry) and Backspace/Delete to its picker.
class PickerField : public QLineEdit {
    Q_OBJECT
public:
    explicit PickerField(WalletPicker* picker, QWidget* parent = nullptr);
    QToolButton* arrow() const { return m_arrow; }

protected:
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    virtual void layoutDecorations();

    WalletPicker* m_picker;
    QToolButton* m_arrow;
};

class WalletPicker : public QWidget {
    Q_OBJECT
public:
    using ChangeFn = std::function<void(const QList<Wallet>& chosen)>;
    using WalletSource = std::function<QList<Wallet>()>;
    enum class RowStyle { address, account };

    ~WalletPicker() override;

    const QList<Wallet>& chosen() const { return m_chosen; }
    PickerField* field() const { return m_field; }
    bool isOneWallet() const { return m_oneWallet; }
    RowStyle rowStyle() const { return m_rowStyle; }
    // Width of the drop-down panel (the account rows' panel; the address rows' panel follows the field).
    int dropDownWidth() const { return m_dropDownWidth; }

    // Where the wallets come from (default: the program's wallet list).
    void setWalletSource(WalletSource source) { m_source = std::move(source); }
    QList<Wallet> allWallets() const;

    // Opens the drop-down checklist over the whole window, just below the field. Returns it.
    WalletAlertView* openDropDown();
    WalletAlertView* dropDown() const { return m_alert; }

    // The actions of the drop-down; each rewrites the text and calls the change callback.
    void toggleWallet(const Wallet& w);
    void selectAll(const QList<Wallet>& all);
    void deselectAll();

    // Takes what the user put into the field (typed, pasted or set by an assistive tool) as an entry:
    // a serial-number range adds its wallets; in one-wallet mode an account name chooses that wallet.
    // Only what was put in after the picker's own text counts: leaving the field without an edit, or
    // with the picker's own text, chooses nothing. Afterwards the field shows the chosen wallets again,
    // whatever the entry was, so the field never shows anything but the choice. Runs when the field
    // loses focus (Enter takes the focus away) and when the drop-down opens; forms call it (or
    // commitEdits) before they read the choice, for an entry that was never confirmed.
    void commitEdit();
    // commitEdit() for every picker inside root.
    static void commitEdits(QWidget* root);
    // The user changed the field's text.
    void markEdited() { m_edited = true; }
    // The text the picker itself last showed in its field (anything else there came from the user).
    const QString& shownText() const { return m_shown; }
    bool isEdited() const { return m_edited; }
    // Backspace/Delete: drops the last chosen wallet. False when there was nothing to drop.
    bool removeLast();

protected:
    WalletPicker(ChangeFn onChanged, RowStyle rowStyle, bool oneWallet, bool dialogStyle, int dropDownWidth,
                 QWidget* parent);
    void setField(PickerField* field);
    virtual QString textFor(const QList<Wallet>& chosen) const = 0;
    void setChosenQuietly(QList<Wallet> chosen); // no callback
    void changed();                              // rewrite text, call back
    void showChosen();                           // the field shows the chosen wallets

    QList<Wallet> m_chosen;
    ChangeFn m_onChanged;
    WalletSource m_source;
    PickerField* m_field = nullptr;
    RowStyle m_rowStyle;
    bool m_oneWallet;
    bool m_dialogStyle;
    int m_dropDownWidth;
    QPointer<WalletAlertView> m_alert;
    QString m_shown;        // the text the picker last wrote into its field
    bool m_edited = false;  // the user changed the field's text since then
};
