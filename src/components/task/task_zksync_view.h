/*
 * Declares a task form whose selectable pairs change with its option; the chosen pair and wallets
 * are held here as values, the other entries in their input widgets.
 */
#pragma once
// The form of "zksync交互": the ETH/WETH exchange and the ETH/USDC swaps of four exchanges.
#include "components/task/task_form.h"

class TaskZksyncView : public TaskFormBase {
    Q_OBJECT
public:
    TaskZksyncView(ProviderContainer* ref, int tabIndex, std::optional<TaskItem> editing, QString option,
                   QWidget* parent = nullptr);
    void setOption(const QString& option) override;
    void _save() override;
    void _clear() override;

    static QStringList pairsFor(const QString& option);
    const QStringList& pairs() const { return m_pairs; }
    const std::optional<QString>& pair() const { return m_pair; }

private:
    QList<Wallet> m_wallets;
    // The order matters: _save sends a pair's position here plus one, so reordering the list
    // changes which pair a number means.
    QStringList m_pairs;
    std::optional<QString> m_pair;
    WalletAddressView* m_picker;
    SelectedButton2* m_pairButton;
    CommonInput* m_amount;
    CommonInput* m_delay;
    CommonInput* m_gas;
};
