/*
 * Builds the form for contract calls on one chain and turns its fields into task rows. The
 * constructor makes the inputs through the base class's helpers, filling them from the edited row
 * if there is one, and lays them out. On save the entries go into one set of keys, which is
 * checked and then handed with the wallets to submit(), so each wallet gets its own row. The
 * wallet picker writes straight into m_wallets, so that list is current whenever save reads it.
 */
#include "components/task/task_chain_view.h"

#include "components/common/common_input.h"
#include "components/selectors/wallet_address_view.h"
#include "provider/task_form_rules.h"

#include <QGridLayout>
#include <QVBoxLayout>

TaskChainView::TaskChainView(ProviderContainer* ref, int tabIndex, std::optional<TaskItem> editing, QString option,
                             QWidget* parent)
    : TaskFormBase(ref, tabIndex, std::move(editing), std::move(option), parent)
{
    setObjectName(QStringLiteral("TaskChainView"));
    // Must come before the picker is made: walletPicker() passes the list's present content to the
    // new picker.
    if (m_editing)
        m_wallets = {m_editing->model};
    m_picker = walletPicker(QStringLiteral("walletPicker"), &m_wallets);
    m_contract = input(QStringLiteral("Enter TaskContract"), QStringLiteral("input_contract"), editText(&TaskItem::contract));
    const Row gas = gasRow(editText(&TaskItem::gas));
    m_gas = gas.input;
    m_data = input(QStringLiteral("Enter Data input"), QStringLiteral("input_dataInput"), editText(&TaskItem::dataInput));
    m_func = input(QStringLiteral("Enter ContractFunctionName"), QStringLiteral("input_funcName"), editText(&TaskItem::funcName));
    m_value = input(QStringLiteral("Enter ETHvalue"), QStringLiteral("input_amount"), editText(&TaskItem::amount));
    const Row delay = delayRow(editText(&TaskItem::taskDelay));
    m_delay = delay.input;

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(24);
    col->addWidget(labelled(QStringLiteral("钱包地址"), taskhelp::kWallets, m_picker));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(40);
    grid->setVerticalSpacing(24);
    grid->addWidget(labelled(QStringLiteral("TaskContract"), QString(), m_contract), 0, 0);
    grid->addWidget(gas.box, 0, 1);
    grid->addWidget(labelled(QStringLiteral("Data input"), taskhelp::kDataInput, m_data), 1, 0);
    grid->addWidget(labelled(QStringLiteral("ContractFunctionName"), QString(), m_func), 1, 1);
    grid->addWidget(labelled(QStringLiteral("ETHvalue"), QString(), m_value), 2, 0);
    grid->addWidget(delay.box, 2, 1);
    col->addLayout(grid);
    col->addStretch(1);
}

void TaskChainView::_save()
{
    TaskItem keys;
    keys.category = QStringLiteral("EVM链合约交互");
    keys.method = m_option; // the chain
    keys.amount = entered(m_value);
    keys.taskDelay = entered(m_delay);
    keys.contract = entered(m_contract);
    keys.dataInput = entered(m_data);
    keys.funcName = entered(m_func);
    keys.gas = entered(m_gas);
    // The check gets the gas as typed, so an empty field is still seen as empty here. It becomes
    // "0" just below, once the check has passed. A refusal leaves the form as it is.
    if (refuseInput(taskforms::refusal({TaskForm::chain, m_option, int(m_wallets.size()), 0, keys})))
        return;
    keys.gas = gasText(m_gas);
    submit(keys, m_wallets);
}

void TaskChainView::_clear()
{
    for (CommonInput* in : {m_contract, m_gas, m_data, m_func, m_value, m_delay})
        in->clear();
    // Emptied here as well as in the picker, so the next save finds no wallets whether or not
    // setWallets() reports back.
    m_wallets.clear();
    m_picker->setWallets({});
}
