/*
 * Builds the zksync task form and turns its entries into a TaskItem that the base class submits.
 * The pair list depends on the option, so the constructor and setOption both fetch it, and
 * setOption drops a chosen pair that the new list lacks. The wallet picker and the pair button get
 * pointers to m_wallets and m_pair, while amount, delay and gas stay in their inputs until _save
 * reads them.
 */
#include "components/task/task_zksync_view.h"

#include "components/common/common_input.h"
#include "components/selectors/choice_popup.h"
#include "components/selectors/selected_button.h"
#include "components/selectors/wallet_address_view.h"
#include "provider/task_form_rules.h"

#include <QGridLayout>
#include <QVBoxLayout>

QStringList TaskZksyncView::pairsFor(const QString& option) { return taskforms::zksyncPairs(option); }

TaskZksyncView::TaskZksyncView(ProviderContainer* ref, int tabIndex, std::optional<TaskItem> editing, QString option,
                               QWidget* parent)
    : TaskFormBase(ref, tabIndex, std::move(editing), std::move(option), parent)
{
    setObjectName(QStringLiteral("TaskZksyncView"));
    m_pairs = pairsFor(m_option);
    // For an edited task the wallet and pair are set before the picker and button are made, since
    // both are handed the members' addresses at creation.
    if (m_editing) {
        m_wallets = {m_editing->model};
        m_pair = editChoice(&TaskItem::tokenName);
    }
    m_picker = walletPicker(QStringLiteral("walletPicker"), &m_wallets);
    m_pairButton = choice(QStringLiteral("Enter number of accounts"), m_pairs, QStringLiteral("choice_pair"), &m_pair);
    const Row amount = amountRow(editText(&TaskItem::amount)), delay = delayRow(editText(&TaskItem::taskDelay)), gas = gasRow(editText(&TaskItem::gas));
    m_amount = amount.input;
    m_delay = delay.input;
    m_gas = gas.input;

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(40);
    grid->setVerticalSpacing(24);
    grid->addWidget(labelled(QStringLiteral("钱包地址"), taskhelp::kWallets, m_picker), 0, 0);
    grid->addWidget(labelled(QStringLiteral("币对"), QString(), m_pairButton), 0, 1);
    grid->addWidget(amount.box, 1, 0);
    grid->addWidget(delay.box, 1, 1);
    grid->addWidget(gas.box, 2, 0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    col->addLayout(grid);
    col->addStretch(1);
}

void TaskZksyncView::setOption(const QString& option)
{
    TaskFormBase::setOption(option);
    m_pairs = pairsFor(option);
    // A pair of the other list would give the worker no direction: it is cleared.
    if (m_pair && !m_pairs.contains(*m_pair))
        m_pair.reset();
    m_pairButton->setOptions(m_pairs);
    m_pairButton->setArgs(m_pair.has_value(), m_pair);
}

void TaskZksyncView::_save()
{
    TaskItem keys;
    keys.category = QStringLiteral("zksync交互");
    keys.method = m_option;
    keys.amount = entered(m_amount);
    keys.taskDelay = entered(m_delay);
    keys.gas = entered(m_gas);
    keys.tokenName = m_pair;
    // The check sees the gas as entered, and gasText replaces it only once the check has passed.
    // The index below dereferences m_pair, so it too has to come after this check.
    if (refuseInput(taskforms::refusal({TaskForm::zksync, m_option, int(m_wallets.size()), 0, keys})))
        return;
    keys.gas = gasText(m_gas);
    // The pair is sent as its 1-based place in the current list: the first gives 1, the third
    // gives 3. A pair outside the list would give -1 + 1 = 0.
    keys.x = int(m_pairs.indexOf(*m_pair)) + 1;
    submit(keys, m_wallets);
}

void TaskZksyncView::_clear()
{
    for (CommonInput* in : {m_amount, m_delay, m_gas})
        in->clear();
    m_wallets.clear();
    m_picker->setWallets({});
    m_pair.reset();
    m_pairButton->setArgs(false, std::nullopt);
}
