#pragma once
// What the five task forms of the new-task dialog share: saving and clearing (the dialog's "Save" and
// "Clear All" call the form it shows), the row being edited, the hand-over of the made rows to the task list, and the labelled inputs.
//
// Saving while editing: the edited row takes the first wallet (same serial number); every further
// wallet becomes a new row, so nothing chosen is silently dropped.
#include "provider/task_list_provider.h"

#include <QWidget>
#include <functional>
#include <optional>

class CommonInput;
class ProviderContainer;
class QGridLayout;
class QVBoxLayout;
class SelectedButton2;
class WalletAddressView;

namespace taskhelp {
extern const QString kWallets; // the wallet-range help
extern const QString kAmount;
extern const QString kDelay;
extern const QString kGas;
extern const QString kDataInput;
} // namespace taskhelp

class TaskFormBase : public QWidget {
    Q_OBJECT
public:
    ~TaskFormBase() override;

    const std::optional<TaskItem>& editing() const { return m_editing; }
    // The dialog gives the form its row being edited (none: the form stops editing and empties itself).
    void setEditing(std::optional<TaskItem> row);
    // The dialog's chosen option (the forms that have options override it).
    virtual void setOption(const QString& option) { m_option = option; }
    QString option() const { return m_option; }

    // Checks the inputs in their fixed order (the first refusal shows its toast) and adds the rows.
    virtual void _save() = 0;
    // Empties the inputs.
    virtual void _clear() = 0;

signals:
    // The rows went to the task list: the dialog closes.
    void saved();

protected:
    TaskFormBase(ProviderContainer* ref, int tabIndex, std::optional<TaskItem> editing, QString option,
                 QWidget* parent);

    // Check helper: shows the toast and returns false when failed is true.
    static bool refuse(bool failed, const QString& toast);
    // Check helper for the input rules (utils/input_check.h): shows a refused input's toast; true when
    // refused.
    static bool refuseInput(const QString& error) { return refuse(!error.isEmpty(), error); }
    // One row per wallet (in order), each a copy of `keys` with its wallet ("model") set; then to the
    // task list.
    void submit(const TaskItem& keys, const QList<Wallet>& wallets,
                const std::function<void(TaskItem&, int position)>& perWallet = {});

    // Building blocks: a caption (with a help icon when help is given) above a widget.
    QWidget* labelled(const QString& caption, const QString& help, QWidget* field);
    CommonInput* input(const QString& hint, const QString& objectName, const QString& text = QString());
    WalletAddressView* walletPicker(const QString& objectName, QList<Wallet>* target);
    SelectedButton2* choice(const QString& placeholder, const QStringList& options, const QString& objectName,
                            std::optional<QString>* target, std::function<void()> after = {});
    // The rows the forms repeat: the input and its box (caption and help above it), filled from the
    // edited row's key. Amount: "Amount" / "Enter Amount"; delay: "TaskDelay" / "Enter TaskDelay"; gas:
    // "TaskGas" / "Enter TaskGas"; object names "input_amount", "input_taskDelay", "input_gas".
    struct Row {
        CommonInput* input;
        QWidget* box;
    };
    Row amountRow(const QString& text);
    Row delayRow(const QString& text);
    Row gasRow(const QString& text);
    // Tab goes through the grid's controls row by row, left to right, whatever order they were made in.
    static void tabInGridOrder(QGridLayout* grid);
    // An edited row's parameter: as text ("" when absent), or as a choice (none when absent).
    using TaskParam = std::optional<QString> TaskItem::*;
    QString editText(TaskParam param) const;
    std::optional<QString> editChoice(TaskParam param) const;

    ProviderContainer* m_ref;
    int m_tabIndex;
    std::optional<TaskItem> m_editing;
    QString m_option;
};

// A gas input left empty is stored as "0" (the chain's current price).
QString gasText(const CommonInput* gas);
// A field's text as the forms save it: without the spaces around it.
QString entered(const CommonInput* in);
