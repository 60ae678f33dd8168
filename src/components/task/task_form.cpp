/*
 * Holds what the task forms share: making labelled inputs, prefilling them from an edited row, and
 * turning one set of keys plus a wallet list into task rows. A form builds its fields with the
 * helpers, and on save passes the checked keys to submit(). That makes one row per wallet, gives
 * the list to the task notifier of the form's tab, and emits saved() when it is accepted. Pickers
 * and choices write their value through a pointer into the form, so the form's own fields are
 * always what gets saved.
 */
#include "components/task/task_form.h"
#include "utils/input_check.h"

#include "components/common/common_input.h"
#include "components/common/labelled_field.h"
#include "components/selectors/choice_popup.h"
#include "components/selectors/selected_button.h"
#include "components/selectors/wallet_address_view.h"
#include "provider/provider_container.h"
#include "utils/notices.h"

#include <QGridLayout>
#include <QVBoxLayout>

namespace taskhelp {
// The header's extern declarations give these constants external linkage; a const at namespace
// scope would otherwise be private to this file.
const QString kWallets = QStringLiteral("可以在下拉菜单中勾选账户，也可以输入指定序号范围。例如输入1-10并按下回车，则为钱包列表中1-10号钱包。注意，可多次输入，但不要有序号重叠。");
const QString kAmount = QStringLiteral("可输入具体数量、百分比、指定起始的范围。例如，输入0.23，数量即为0.23；输入40%则数量为账户中该代币余额的40%；输入0.5-0.8，则数量为0.5到0.8中的随机数。");
const QString kDelay = QStringLiteral("可输入具体值或指定起始范围，单位为秒。例如输入10，则任务执行延迟为10秒；输入10-100，则任务执行延迟为10秒到100秒之间的某个随机数。");
const QString kGas = QStringLiteral("可输入具体的gas值，单位为gwei，或不填写，不填写则默认为当前链上gas。");
const QString kDataInput = QStringLiteral("智能合约参数输入，用分号隔开参数项，用逗号隔开参数类型与参数值。例如： address,0x46f8B3E60DCDE68553be074274B6F23123456789;int,60");
} // namespace taskhelp

TaskFormBase::TaskFormBase(ProviderContainer* ref, int tabIndex, std::optional<TaskItem> editing, QString option,
                           QWidget* parent)
    : QWidget(parent), m_ref(ref), m_tabIndex(tabIndex), m_editing(std::move(editing)), m_option(std::move(option))
{
}

TaskFormBase::~TaskFormBase() = default;

void TaskFormBase::setEditing(std::optional<TaskItem> row)
{
    // The form is emptied only when it really loses a row. Going from no row to no row keeps what
    // the user typed.
    const bool lost = m_editing && !row;
    m_editing = std::move(row);
    // Called after m_editing is changed, so the form's _clear() already sees that nothing is being
    // edited.
    if (lost)
        _clear();
}

// Hands `failed` back unchanged, so true means refused and the caller should stop.
bool TaskFormBase::refuse(bool failed, const QString& toast)
{
    if (failed)
        showToast(toast);
    return failed;
}

void TaskFormBase::submit(const TaskItem& keys, const QList<Wallet>& wallets,
                          const std::function<void(TaskItem&, int)>& perWallet)
{
    TaskListNotifier& list = taskListProvider(*m_ref, m_tabIndex);
    // Empty for a new task, and also for an edited row without a serial number; every row is then
    // sent as new.
    const std::optional<int> editedSerial = m_editing ? m_editing->serialNum : std::nullopt;
    QList<TaskItem> rows;
    rows.reserve(wallets.size());
    for (int i = 0; i < wallets.size(); ++i) {
        TaskItem row = keys;
        row.model = wallets[i];
        row.serialNum.reset();
        // Editing row 7 with wallets A, B and C gives A serial number 7, while B and C go out
        // without one.
        if (i == 0 && editedSerial) {
            row.serialNum = *editedSerial;
            row.runId = m_editing->runId; // lets the list refuse an edit whose row ran meanwhile
        }
        // Runs last, so a form can override whatever was set for this wallet, using the wallet's
        // position to pick its value.
        if (perWallet)
            perWallet(row, i);
        rows.append(std::move(row));
    }
    // A refused edit (its row ran meanwhile) keeps the dialog open with what was typed; the toast says why.
    if (!list.addTasks(std::move(rows)))
        return;
    // The dialog closes on this signal, so it is emitted only after the list has accepted the
    // rows.
    emit saved();
}

QWidget* TaskFormBase::labelled(const QString& caption, const QString& help, QWidget* field)
{
    return labelledField(this, caption, help, field);
}

CommonInput* TaskFormBase::input(const QString& hint, const QString& objectName, const QString& text)
{
    auto* in = new CommonInput(hint, {}, CommonInput::Kind::text, this);
    in->setObjectName(objectName);
    in->setText(text);
    return in;
}

// The picker starts with the content of *target and writes each change back to it. The target must
// outlive the picker, which a field of the form does.
WalletAddressView* TaskFormBase::walletPicker(const QString& objectName, QList<Wallet>* target)
{
    auto* picker = new WalletAddressView(*target, [target](const QList<Wallet>& w) { *target = w; }, this);
    picker->setObjectName(objectName);
    return picker;
}

// `target` gives the starting choice and receives each new one, so it must outlive the button. It
// is written before `after` runs, so `after` can already read the new choice.
SelectedButton2* TaskFormBase::choice(const QString& placeholder, const QStringList& options, const QString& objectName,
                                      std::optional<QString>* target, std::function<void()> after)
{
    auto* b = new SelectedButton2(target->has_value(), placeholder, options,
                                  [target, after](const QString& o) {
                                      *target = o;
                                      if (after)
                                          after();
                                  },
                                  false, *target, this);
    b->setObjectName(objectName);
    return b;
}

TaskFormBase::Row TaskFormBase::amountRow(const QString& text)
{
    CommonInput* in = input(QStringLiteral("Enter Amount"), QStringLiteral("input_amount"), text);
    return {in, labelled(QStringLiteral("Amount"), taskhelp::kAmount, in)};
}

TaskFormBase::Row TaskFormBase::delayRow(const QString& text)
{
    CommonInput* in = input(QStringLiteral("Enter TaskDelay"), QStringLiteral("input_taskDelay"), text);
    return {in, labelled(QStringLiteral("TaskDelay"), taskhelp::kDelay, in)};
}

TaskFormBase::Row TaskFormBase::gasRow(const QString& text)
{
    CommonInput* in = input(QStringLiteral("Enter TaskGas"), QStringLiteral("input_gas"), text);
    return {in, labelled(QStringLiteral("TaskGas"), taskhelp::kGas, in)};
}

// The parameter is named by a member pointer: editText(&TaskItem::gas) reads the edited row's gas.
// No edited row and an absent value both give empty text.
QString TaskFormBase::editText(TaskParam param) const
{
    return m_editing ? ((*m_editing).*param).value_or(QString()) : QString();
}

std::optional<QString> TaskFormBase::editChoice(TaskParam param) const
{
    return m_editing ? (*m_editing).*param : std::nullopt;
}

// The test is made on the cleaned text from entered(), the same text that would be saved.
QString gasText(const CommonInput* gas)
{
    const QString text = entered(gas);
    return text.isEmpty() ? QStringLiteral("0") : text;
}

QString entered(const CommonInput* in)
{
    return inputcheck::entered(in->text());
}

void TaskFormBase::tabInGridOrder(QGridLayout* grid)
{
    QWidget* previous = nullptr;
    for (int r = 0; r < grid->rowCount(); ++r) {
        for (int c = 0; c < grid->columnCount(); ++c) {
            QLayoutItem* item = grid->itemAtPosition(r, c);
            QWidget* cell = item ? item->widget() : nullptr;
            // Empty positions and nested layouts have no widget and are passed over.
            if (!cell)
                continue;
            // Searches all levels below the cell but leaves out the cell itself, which is why that
            // is put in front.
            QList<QWidget*> controls = cell->findChildren<QWidget*>();
            controls.prepend(cell);
            for (QWidget* w : std::as_const(controls)) {
                w->ensurePolished(); // some controls (the choice buttons) take the focus only once polished
                // Leaves out popup windows, widgets that hand their focus to a proxy, and those
                // Tab does not stop at.
                if (w->isWindow() || w->focusProxy() || !(w->focusPolicy() & Qt::TabFocus))
                    continue;
                // Each control is linked to the one before it, across cells and rows, so the grid
                // becomes one chain.
                if (previous)
                    QWidget::setTabOrder(previous, w);
                previous = w;
            }
        }
    }
}
