#pragma once
// The two bridge forms: "Layer Zero跨链" (Stargate, ETH or USDC) and "Layerswap 跨链" (ETH through the
// Layerswap service, sending wallets paired in order with destination wallets).
#include "components/task/task_form.h"

class TaskLayerZeroView : public TaskFormBase {
    Q_OBJECT
public:
    TaskLayerZeroView(ProviderContainer* ref, int tabIndex, std::optional<TaskItem> editing,
                      QWidget* parent = nullptr);
    void _save() override;
    void _clear() override;

    static QStringList chainsFor(const std::optional<QString>& token);

private:
    void tokenChosen();

    QList<Wallet> m_wallets;
    std::optional<QString> m_token, m_source, m_des;
    WalletAddressView* m_picker;
    SelectedButton2* m_tokenButton;
    SelectedButton2* m_sourceButton;
    SelectedButton2* m_desButton;
    CommonInput* m_amount;
    CommonInput* m_delay;
    CommonInput* m_gas;
};

class TaskLayerSwapView : public TaskFormBase {
    Q_OBJECT
public:
    TaskLayerSwapView(ProviderContainer* ref, int tabIndex, std::optional<TaskItem> editing,
                      QWidget* parent = nullptr);
    void _save() override;
    void _clear() override;

private:
    QList<Wallet> m_wallets, m_toWallets;
    std::optional<QString> m_source, m_des, m_refuel;
    WalletAddressView* m_picker;
    WalletAddressView* m_toPicker;
    SelectedButton2* m_sourceButton;
    SelectedButton2* m_desButton;
    SelectedButton2* m_refuelButton;
    CommonInput* m_amount;
    CommonInput* m_delay;
    CommonInput* m_gas; // not shown: every new row gets "0"
};
