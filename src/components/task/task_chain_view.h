#pragma once
// The form of "EVM链合约交互": any function of any contract on the chosen chain, from many wallets.
#include "components/task/task_form.h"

class TaskChainView : public TaskFormBase {
    Q_OBJECT
public:
    TaskChainView(ProviderContainer* ref, int tabIndex, std::optional<TaskItem> editing, QString option,
                  QWidget* parent = nullptr);
    void _save() override;
    void _clear() override;
    const QList<Wallet>& wallets() const { return m_wallets; }

private:
    QList<Wallet> m_wallets;
    WalletAddressView* m_picker;
    CommonInput* m_contract;
    CommonInput* m_gas;
    CommonInput* m_data;
    CommonInput* m_func;
    CommonInput* m_value;
    CommonInput* m_delay;
};
