#include "components/task/task_chain_view.h"

#include "components/common/common_input.h"
#include "components/selectors/wallet_address_view.h"
#include "utils/input_check.h"

#include <QGridLayout>
#include <QVBoxLayout>

TaskChainView::TaskChainView(ProviderContainer* ref, int tabIndex, std::optional<TaskItem> editing, QString option,
                             QWidget* parent)
    : TaskFormBase(ref, tabIndex, std::move(editing), std::move(option), parent)
{
    setObjectName(QStringLiteral("TaskChainView"));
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
    if (refuse(m_wallets.isEmpty(), QStringLiteral("请选择钱包地址"))
        || refuse(m_contract->text().isEmpty(), QStringLiteral("请输入TaskContract"))
        || refuse(m_data->text().isEmpty(), QStringLiteral("请输入Data input"))
        || refuse(m_func->text().isEmpty(), QStringLiteral("请输入FunctionName"))
        || refuse(m_value->text().isEmpty(), QStringLiteral("请输入Amount"))
        || refuse(m_delay->text().isEmpty(), QStringLiteral("请输入TaskDelay")))
        return;
    // Then the inputs' forms, in screen order.
    if (refuseInput(inputcheck::address(QStringLiteral("TaskContract"), m_contract->text()))
        || refuseInput(inputcheck::gas(QStringLiteral("TaskGas"), m_gas->text()))
        || refuseInput(inputcheck::dataInput(QStringLiteral("Data input"), m_data->text()))
        || refuseInput(inputcheck::amount(QStringLiteral("ETHvalue"), m_value->text(),
                                          inputcheck::fixedAmount | inputcheck::zeroAllowed))
        || refuseInput(inputcheck::delay(QStringLiteral("TaskDelay"), m_delay->text())))
        return;
    TaskItem keys;
    keys.category = QStringLiteral("EVM链合约交互");
    keys.method = m_option; // the chain
    keys.amount = m_value->text();
    keys.taskDelay = m_delay->text();
    keys.gas = gasText(m_gas);
    keys.contract = m_contract->text();
    keys.dataInput = m_data->text();
    keys.funcName = m_func->text();
    submit(keys, m_wallets);
}

void TaskChainView::_clear()
{
    for (CommonInput* in : {m_contract, m_gas, m_data, m_func, m_value, m_delay})
        in->clear();
    m_wallets.clear();
    m_picker->setWallets({});
}
