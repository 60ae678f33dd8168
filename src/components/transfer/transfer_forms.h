#pragma once
// The three forms of the transfer dialog: TransferMoreOne (many senders, one receiver), TransferOneMore
// (one sender, many receivers) and TransferMoreMore (each wallet to its own toAdd). Each starts empty
// when its tab is shown, checks its inputs in a fixed order on "转账" (the first failure shows a toast
// and nothing starts), hands the batch to WalletTransferNotifier and asks its dialog to close.
//
// Object names: pickers "senderPicker"/"receiverPicker" (many-to-many: "senderPicker"), the token
// chooser "coinChooser", the amount "amountInput" (field "amountField", "maxButton"), "gasInput",
// "delayInput", the button "transferButton" and beside it "transferDryRunButton" ("演练").
#include "provider/transfer_checks.h"
#include "utils/entity.h"

#include <QWidget>
#include <functional>
#include <optional>

class ProviderContainer;
class CommonButton;
class CommonInput;
class TransferChooseCoinView;
class WalletAccountSelectView;
class WalletTransferInput;
class QVBoxLayout;

class TransferForm : public QWidget {
    Q_OBJECT
public:
    // Held values (what a submit uses).
    QString chain() const { return m_chain; }
    QString token() const { return m_token; }
    QString amount() const { return m_amount; }
    QString gas() const { return m_gas; }
    QString delay() const { return m_delay; }
    bool isBusy() const { return m_busy; }
    TransferChooseCoinView* coinChooser() const { return m_coin; }
    CommonButton* submitButton() const { return m_button; }

    // The "转账" button. An entry left unconfirmed in a picker's field is taken (or dropped) first.
    void submit();
    // The "演练" button beside it: the same checks, then the same batch as a dry run on a local fork
    // (nothing reaches the chain); the form stays open and the dry run's dialog shows what it did.
    void dryRun();
    CommonButton* dryRunButton() const { return m_dryRunButton; }

protected:
    TransferForm(ProviderContainer* ref, bool followsChain, bool spinner, std::function<void()> onClose,
                 QWidget* parent);
    // Builds the rows below box 1 (token, amount, gas, delay, button, note).
    void buildRest(QVBoxLayout* col, const QString& chainNote = {});
    QWidget* box(QWidget* content);
    QWidget* titled(const QString& title, const QString& tip, QWidget* field);
    WalletAccountSelectView* picker(bool oneWallet, const QString& name);
    // Checks and starts the batch; false when a check failed (its toast shown).
    virtual bool _save() = 0;
    // The dialog's checks in their order (transfer_checks.h); the first refusal is shown as a toast and
    // false returned. Takes the gas and delay as the runner will (defaults filled in).
    bool check(transferchecks::Mode mode, const QList<Wallet>& senders, const QList<Wallet>& receivers);
    void setBusy(bool busy);
    // In _save: while true, the batch is started as a dry run (see dryRun()).
    bool m_dryRun = false;
    // Shows the dry run's dialog when it started; false either way (the form stays open).
    bool dryRunStarted(bool started);

    ProviderContainer* m_ref;
    bool m_followsChain;
    bool m_spinner;
    std::function<void()> m_onClose;
    QString m_chain = QStringLiteral("ETH");
    QString m_token;
    QString m_toldUrlMissing; // the chain whose missing RPC address was last told
    QString m_amount;
    QString m_gas;
    QString m_delay = QStringLiteral("0");
    bool m_busy = false;
    TransferChooseCoinView* m_coin = nullptr;
    CommonButton* m_button = nullptr;
    CommonButton* m_dryRunButton = nullptr;

private:
    void onCoin(const QString& chain, const QString& token);
};

// The wallets of a form are read from its pickers whenever they are needed: what a picker shows is
// what the batch uses.
class TransferMoreOne : public TransferForm {
    Q_OBJECT
public:
    TransferMoreOne(ProviderContainer* ref, std::function<void()> onClose, QWidget* parent = nullptr);
    QList<Wallet> senders() const;
    std::optional<Wallet> receiver() const;

protected:
    bool _save() override;

private:
    WalletAccountSelectView* m_senderPicker;
    WalletAccountSelectView* m_receiverPicker;
};

class TransferOneMore : public TransferForm {
    Q_OBJECT
public:
    TransferOneMore(ProviderContainer* ref, std::function<void()> onClose, QWidget* parent = nullptr);
    std::optional<Wallet> sender() const;
    QList<Wallet> receivers() const;

protected:
    bool _save() override;

private:
    WalletAccountSelectView* m_senderPicker;
    WalletAccountSelectView* m_receiverPicker;
};

class TransferMoreMore : public TransferForm {
    Q_OBJECT
public:
    TransferMoreMore(ProviderContainer* ref, std::function<void()> onClose, QWidget* parent = nullptr);
    QList<Wallet> wallets() const;

protected:
    bool _save() override;

private:
    WalletAccountSelectView* m_picker;
};
