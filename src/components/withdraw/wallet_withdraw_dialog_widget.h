#pragma once
// The exchange withdrawal dialog, kind "okx" or "bn" (600 wide, close icon at its top right): token name,
// the exchange's chain name, amount, receiving wallets (WalletAccountSelectView) and a delay; "提币"
// checks the inputs in a fixed order, reads the credentials from the shared settings record ("rpc") and
// starts the exchange's runner without waiting for it, then closes; a refusal keeps the dialog open.
//
// Object names: "tokenInput", "chainInput", "amountInput", "withdrawPicker", "delayInput",
// "withdrawButton", "withdrawClose", the title "withdrawTitle".
#include "utils/entity.h"

#include <QDialog>
#include <optional>

class ProviderContainer;
class QVBoxLayout;
class WalletAccountSelectView;

class WalletWithdrawDialogWidget : public QDialog {
    Q_OBJECT
public:
    WalletWithdrawDialogWidget(ProviderContainer* ref, const QString& kind, QWidget* parent = nullptr);

    QString kind() const { return m_kind; }
    QString tokenName() const { return m_token; }
    QString chainName() const { return m_chainName; }
    QString amount() const { return m_amount; }
    std::optional<QString> delay() const { return m_delay; }
    const QList<Wallet>& wallets() const { return m_wallets; }

    // The "提币" button.
    void submit();
    // Read the credentials and start the runner; false (after its toast) when they are missing.
    bool bnWithdrawHandle();
    bool okxWithdrawHandle();

    static WalletWithdrawDialogWidget* openOver(ProviderContainer* ref, const QString& kind, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // The parts of the dialog, built top to bottom.
    void addTitleRow(QVBoxLayout* col);
    void addTokenFields(QVBoxLayout* col);
    void addWalletPicker(QVBoxLayout* col);
    void addDelayField(QVBoxLayout* col);
    void addSubmitButton(QVBoxLayout* col);

    // The shared record's credential text split at ";", or a toast and nullopt.
    std::optional<QStringList> credentials(bool okx);

    ProviderContainer* m_ref;
    QString m_kind;
    QString m_token;
    QString m_chainName;
    QString m_amount;
    QList<Wallet> m_wallets;
    std::optional<QString> m_delay;
};
