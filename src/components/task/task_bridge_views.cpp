/*
 * Builds the two bridge forms and turns what the user picked into task rows. Wallet pickers and
 * choice buttons are given the addresses of the members that hold their values, while the text
 * fields are read only on saving. Each _save gathers a TaskItem, lets taskforms::refusal judge it
 * and hands it to submit; each _clear resets members and widgets together. In the Layer Zero form
 * the token decides which chains are offered, and tokenChosen keeps both chain buttons in step
 * with it.
 */
#include "components/task/task_bridge_views.h"

#include "components/common/common_input.h"
#include "components/selectors/choice_popup.h"
#include "components/selectors/selected_button.h"
#include "components/selectors/wallet_address_view.h"
#include "provider/task_form_rules.h"
#include "components/common/style_roles.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

// ---- Layer Zero -------------------------------------------------------------------------------

QStringList TaskLayerZeroView::chainsFor(const std::optional<QString>& token)
{
    return taskforms::layerZeroChains(token);
}

TaskLayerZeroView::TaskLayerZeroView(ProviderContainer* ref, int tabIndex, std::optional<TaskItem> editing,
                                     QWidget* parent)
    : TaskFormBase(ref, tabIndex, std::move(editing), QStringLiteral("Layer Zero跨链"), parent)
{
    setObjectName(QStringLiteral("TaskLayerZeroView"));
    // These members must be filled before the widgets are made: the chain lists below are computed
    // from m_token, and the pickers and buttons receive pointers to the members.
    if (m_editing) {
        m_wallets = {m_editing->model};
        m_token = editChoice(&TaskItem::tokenName);
        m_source = editChoice(&TaskItem::source);
        m_des = editChoice(&TaskItem::des);
    }
    m_picker = walletPicker(QStringLiteral("walletPicker"), &m_wallets);
    // Only this choice has a callback, because a new token changes what both chain buttons may
    // offer.
    m_tokenButton = choice(QStringLiteral("ETH/USDC"), taskforms::layerZeroTokens(),
                           QStringLiteral("choice_token"), &m_token, [this] { tokenChosen(); });
    m_sourceButton = choice(QStringLiteral("请选择当前链"), chainsFor(m_token), QStringLiteral("choice_source"), &m_source);
    m_desButton = choice(QStringLiteral("请选择目标链"), chainsFor(m_token), QStringLiteral("choice_des"), &m_des);
    // The chains depend on the token, so both buttons stay disabled until tokenChosen finds one.
    m_sourceButton->setDisabledInput(!m_token);
    m_desButton->setDisabledInput(!m_token);
    // Each Row gives two things: the input, kept for _save and _clear, and the box around it that
    // goes into the grid.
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
    grid->addWidget(labelled(QStringLiteral("ETH/USDC"), QString(), m_tokenButton), 0, 1);
    grid->addWidget(labelled(QStringLiteral("当前链"), QString(), m_sourceButton), 1, 0);
    grid->addWidget(labelled(QStringLiteral("目标链"), QString(), m_desButton), 1, 1);
    grid->addWidget(amount.box, 2, 0);
    grid->addWidget(delay.box, 2, 1);
    grid->addWidget(gas.box, 3, 0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    col->addLayout(grid);
    col->addStretch(1);
}

// Serves a new token and also _clear, where the token is empty. Each chain is checked on its own:
// with source A, target B and a token that offers only A and C, the source stays and the target is
// reset.
void TaskLayerZeroView::tokenChosen()
{
    const QStringList chains = chainsFor(m_token);
    // A chain the new token cannot be bridged on is cleared.
    if (m_source && !chains.contains(*m_source))
        m_source.reset();
    if (m_des && !chains.contains(*m_des))
        m_des.reset();
    // Runs after the checks above, so a button cannot go on showing a chain that was just reset.
    // The pairs hold pointers to the members, and each button gets the value its member has now.
    for (auto [b, v] : {std::pair{m_sourceButton, &m_source}, {m_desButton, &m_des}}) {
        b->setOptions(chains);
        b->setArgs(v->has_value(), *v);
        b->setDisabledInput(!m_token);
    }
}

void TaskLayerZeroView::_save()
{
    TaskItem keys;
    keys.category = keys.method = QStringLiteral("Layer Zero跨链");
    keys.amount = entered(m_amount);
    keys.taskDelay = entered(m_delay);
    keys.gas = entered(m_gas);
    keys.tokenName = m_token;
    keys.source = m_source;
    keys.des = m_des;
    // A refusal returns before submit, so no row is made and the form keeps its input. The 0
    // stands where the Layerswap form passes its number of destination wallets; this form has
    // none.
    if (refuseInput(taskforms::refusal({TaskForm::layerZero, keys.method, int(m_wallets.size()), 0, keys})))
        return;
    // The gas was judged as typed; only now is it replaced by the text the rows get.
    keys.gas = gasText(m_gas);
    submit(keys, m_wallets);
}

void TaskLayerZeroView::_clear()
{
    for (CommonInput* in : {m_amount, m_delay, m_gas})
        in->clear();
    m_wallets.clear();
    m_picker->setWallets({});
    m_token.reset();
    m_tokenButton->setArgs(false, std::nullopt);
    // Both chains go too: the next Save must not use a choice the form no longer shows.
    m_source.reset();
    m_des.reset();
    // With token and chains all empty, this gives both chain buttons the list for no token, shows
    // them as not chosen and disables them.
    tokenChosen();
}

// ---- Layerswap --------------------------------------------------------------------------------

TaskLayerSwapView::TaskLayerSwapView(ProviderContainer* ref, int tabIndex, std::optional<TaskItem> editing,
                                     QWidget* parent)
    : TaskFormBase(ref, tabIndex, std::move(editing), QStringLiteral("Layerswap 跨链"), parent)
{
    setObjectName(QStringLiteral("TaskLayerSwapView"));
    if (m_editing) {
        m_wallets = {m_editing->model};
        // A task may have no destination; the second list then stays empty and nothing is read
        // from an empty optional.
        if (m_editing->toModel)
            m_toWallets = {*m_editing->toModel};
        m_source = editChoice(&TaskItem::source);
        m_des = editChoice(&TaskItem::des);
        m_refuel = editChoice(&TaskItem::refuel);
    }
    m_picker = walletPicker(QStringLiteral("walletPicker"), &m_wallets);
    m_toPicker = walletPicker(QStringLiteral("toWalletPicker"), &m_toWallets);
    m_sourceButton = choice(QStringLiteral("请选择当前链"),
                            taskforms::layerswapSources(),
                            QStringLiteral("choice_source"), &m_source);
    m_desButton = choice(QStringLiteral("请选择目标链"),
                         taskforms::layerswapDestinations(),
                         QStringLiteral("choice_des"), &m_des);
    m_refuelButton = choice(QStringLiteral("请选择true/false"), taskforms::refuelChoices(), QStringLiteral("choice_refuel"),
                            &m_refuel);
    const Row amount = amountRow(editText(&TaskItem::amount)), delay = delayRow(editText(&TaskItem::taskDelay));
    m_amount = amount.input;
    m_delay = delay.input;
    // Hidden and placed in no layout, yet a real input, so _save and _clear treat it like the
    // other fields. When a task is edited it holds that task's gas, which saving then passes on
    // through gasText.
    m_gas = input(QString(), QStringLiteral("input_gas"), editText(&TaskItem::gas));
    m_gas->hide();

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(24);
    auto* wallets = labelled(QStringLiteral("钱包地址"), taskhelp::kWallets, m_picker);
    auto* note = new QLabel(QStringLiteral("钱包地址与To地址所选的数量应一致跨链会按照选择的顺序依次对应进行"), wallets);
    style_role::set(note, style_role::kNote);
    // The cast is valid only while labelled builds its box with a QVBoxLayout. Index 1 puts the
    // note right after the first entry of that box.
    static_cast<QVBoxLayout*>(wallets->layout())->insertWidget(1, note);
    col->addWidget(wallets);
    col->addWidget(labelled(QStringLiteral("To"), taskhelp::kWallets, m_toPicker));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(40);
    grid->setVerticalSpacing(24);
    grid->addWidget(labelled(QStringLiteral("当前链"), QString(), m_sourceButton), 0, 0);
    grid->addWidget(labelled(QStringLiteral("目标链"), QStringLiteral("如果目标链为StarkNet，大约需要30分钟可以到账。"),
                             m_desButton), 0, 1);
    grid->addWidget(labelled(QStringLiteral("是否补充目标链gas"),
                             QStringLiteral("如果目标链的gas币于发起链不同，则需要选择True；否则会多消耗一些跨链费用且消耗更多的跨链时间。"),
                             m_refuelButton), 1, 0);
    grid->addWidget(amount.box, 1, 1);
    grid->addWidget(delay.box, 2, 0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    col->addLayout(grid);
    col->addStretch(1);
}

void TaskLayerSwapView::_save()
{
    TaskItem keys;
    keys.category = keys.method = QStringLiteral("Layerswap 跨链");
    keys.amount = entered(m_amount);
    keys.taskDelay = entered(m_delay);
    keys.gas = entered(m_gas);
    keys.refuel = m_refuel;
    keys.source = m_source;
    keys.des = m_des;
    // Both wallet counts are passed, because sending and destination wallets are paired by
    // position.
    if (refuseInput(taskforms::refusal(
            {TaskForm::layerswap, keys.method, int(m_wallets.size()), int(m_toWallets.size()), keys})))
        return;
    keys.gas = gasText(m_gas);
    // Copies, so the pairs stay fixed while submit runs, even if the form's own lists change
    // meanwhile. QList shares its data, so this costs little.
    const QList<Wallet> from = m_wallets, to = m_toWallets;
    submit(keys, from, [&](TaskItem& row, int i) {
        // The destination at the first position of this sending wallet.
        const int pos = int(from.indexOf(from[i]));
        // value() gives a default-made Wallet for a position past the end, where operator[] would
        // be out of range.
        row.toModel = to.value(pos);
    });
}

void TaskLayerSwapView::_clear()
{
    for (CommonInput* in : {m_amount, m_delay, m_gas})
        in->clear();
    m_wallets.clear();
    m_toWallets.clear();
    m_picker->setWallets({});
    m_toPicker->setWallets({});
    // Member and button are reset in pairs, so the next save cannot use a choice the form no
    // longer shows. The options stay as they are, since no list here depends on another choice.
    for (auto [b, v] : {std::pair{m_sourceButton, &m_source}, {m_desButton, &m_des}, {m_refuelButton, &m_refuel}}) {
        v->reset();
        b->setArgs(false, std::nullopt);
    }
}
