#pragma once
// The balance dialog: choose the chain and the token (the chain's own coin, or an ERC-20 contract
// address typed in), then "查询" starts the query for the ticked wallets and makes the chain current.
#include <QDialog>

class ProviderContainer;
class ChainChooser;
class CommonInput;

class WalletBalanceDialogWidget : public QDialog {
    Q_OBJECT
public:
    explicit WalletBalanceDialogWidget(ProviderContainer* ref, QWidget* parent = nullptr);

    ChainChooser* chainChooser() const { return m_chooser; }
    CommonInput* tokenInput() const { return m_token; }
    void chooseChain(const QString& name);

    // Opens a dialog over parent's window (modal, not blocking) and returns it.
    static WalletBalanceDialogWidget* openOver(ProviderContainer* ref, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void _query();

    ProviderContainer* m_ref;
    ChainChooser* m_chooser;
    CommonInput* m_token;
};
