#pragma once
// The form of "StarkNet交互": one of five sub-forms, chosen by the option, over one shared state.
#include "components/task/task_form.h"

class TaskStarkNetView : public TaskFormBase {
    Q_OBJECT
public:
    TaskStarkNetView(ProviderContainer* ref, int tabIndex, std::optional<TaskItem> editing, QString option,
                     QWidget* parent = nullptr);
    void setOption(const QString& option) override;
    void _save() override;
    void _clear() override;

    // The sub-form shown ("TaskStarkNetPersonShoesView", "TaskStarkNetGol2View", ...).
    QString subFormName() const;
    const std::optional<QString>& taskType() const { return m_taskType; }

    // The StarkNet script is not part of the program: where the runner looks for it, whether it is there
    // (a script placed after start is taken over by the runner), and the text shown when it is not.
    static QString starkNetScriptPath();
    static bool starkNetScriptFound();
    static QString starkNetMissingText();

private:
    void build();

    QString m_amount, m_delay;
    QList<Wallet> m_wallets;
    std::optional<QString> m_taskType, m_projectName, m_tokenA, m_tokenB, m_coinName;
    QWidget* m_body = nullptr;
};
