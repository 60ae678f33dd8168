/*
 * Builds the input form of a StarkNet task and passes what was entered on for saving. The members
 * hold the input: build() draws the fields of the current option from them, and the fields are
 * wired back to the same members. The constructor, setOption() and _clear() therefore settle the
 * members first and call build() last, which replaces the whole body widget. _save() reads the
 * members and not the widgets, has them checked, and gives submit() a TaskItem with the wallet
 * list.
 */
#include "components/task/task_stark_net_view.h"

#include "components/common/common_input.h"
#include "components/selectors/choice_popup.h"
#include "components/selectors/selected_button.h"
#include "components/selectors/wallet_address_view.h"
#include "components/task/task_category_view.h"
#include "provider/task_form_rules.h"
#include "utils/input_check.h"

#include "config/script_runtime.h"
#include "components/common/style_roles.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
const QString kDeploy = QStringLiteral("部署人字拖钱包");
// build() and _save() compare m_option with kGol2, kDex and kBalance by exact text; an option that
// equals none of them gets the form with only wallets and delay.
const QString kGol2 = taskforms::kStarkGol2;
const QString kMint = QStringLiteral("starkverse创世mint");
const QString kDex = taskforms::kStarkDex;
const QString kBalance = taskforms::kStarkBalance;
} // namespace

TaskStarkNetView::TaskStarkNetView(ProviderContainer* ref, int tabIndex, std::optional<TaskItem> editing,
                                   QString option, QWidget* parent)
    : TaskFormBase(ref, tabIndex, std::move(editing), std::move(option), parent)
{
    setObjectName(QStringLiteral("TaskStarkNetView"));
    // Filled before build(), because the fields take their starting values from these members. An
    // edited task has one wallet, so the list starts with that single entry.
    if (m_editing) {
        m_amount = editText(&TaskItem::amount);
        m_delay = editText(&TaskItem::taskDelay);
        m_wallets = {m_editing->model};
        m_projectName = editChoice(&TaskItem::projectName);
        m_taskType = editChoice(&TaskItem::taskType);
        m_coinName = editChoice(&TaskItem::coinName);
        m_tokenA = editChoice(&TaskItem::tokenA);
        m_tokenB = editChoice(&TaskItem::tokenB);
    }
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    // The notice goes into the outer layout, not into m_body, so it stays when the option changes.
    // The form is still built below it.
    if (!starkNetScriptFound()) {
        auto* missing = new QLabel(starkNetMissingText(), this);
        missing->setObjectName(QStringLiteral("starkNetMissing"));
        missing->setWordWrap(true);
        missing->setTextInteractionFlags(Qt::TextSelectableByMouse);
        style_role::set(missing, style_role::kWarning);
        col->addWidget(missing);
    }
    build();
}

QString TaskStarkNetView::starkNetScriptPath() { return taskforms::starkNetScriptPath(); }

bool TaskStarkNetView::starkNetScriptFound() { return taskforms::starkNetScriptFound(); }

QString TaskStarkNetView::starkNetMissingText() { return taskforms::starkNetMissingText(); }

// The position of m_option among the options of kind 4 picks the name, so both lists must keep the
// same order: position 3 gives "TaskStarkNetDexSwapView". An unknown option gives -1, which is
// raised to 0 and yields the first name; a position past the end yields an empty string.
QString TaskStarkNetView::subFormName() const
{
    static const QStringList names{"TaskStarkNetPersonShoesView", "TaskStarkNetGol2View", "TaskStarVerseMintView",
                                   "TaskStarkNetDexSwapView", "TaskStartNetGetMoneyView"};
    const int i = int(taskKinds()[4].options.indexOf(m_option));
    return names.value(std::max(0, i));
}

// Amount, delay, wallets and the other choices survive the change and reappear when an option that
// shows them is chosen. build() reads m_option, so it must come after the base call.
void TaskStarkNetView::setOption(const QString& option)
{
    if (option == m_option)
        return;
    TaskFormBase::setOption(option);
    m_taskType.reset(); // the task-type lists of gol2 and DEX swap differ
    build();
}

void TaskStarkNetView::build()
{
    // The old body is deleted only once control returns to the event loop, so a handler still
    // running in one of its children can finish.
    if (m_body)
        m_body->deleteLater();
    m_body = new QWidget(this);
    m_body->setObjectName(subFormName());
    // Needs the layout that the constructor installs before its first build().
    layout()->addWidget(m_body);
    auto* col = new QVBoxLayout(m_body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(24);
    // Makes the body the parent of each box, so that the next rebuild deletes them together with
    // it.
    auto adopt = [this](QWidget* w) {
        w->setParent(m_body);
        return w;
    };
    auto* picker = walletPicker(QStringLiteral("walletPicker"), &m_wallets);
    col->addWidget(adopt(labelled(QStringLiteral("钱包地址"), taskhelp::kWallets, picker)));

    const Row delay = delayRow(m_delay);
    connect(delay.input, &QLineEdit::textChanged, this, [this](const QString& t) { m_delay = inputcheck::entered(t); });
    // Made once here, then placed in one cell by whichever branch runs; a new branch must place it
    // too, or it lies in the body outside the grid.
    auto* delayBox = adopt(delay.box);
    auto redraw = [this] { update(); };

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(40);
    grid->setVerticalSpacing(24);
    // Equal stretch keeps a field that stands alone in column 0 from taking the full width.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    if (m_option == kGol2) {
        grid->addWidget(delayBox, 0, 0);
        grid->addWidget(adopt(labelled(QStringLiteral("任务类型"), QString(),
                                       choice(QStringLiteral("请选择任务类型"), taskforms::starkNetTaskTypes(kGol2),
                                              QStringLiteral("choice_taskType"), &m_taskType, redraw))),
                        0, 1);
    } else if (m_option == kDex) {
        grid->addWidget(adopt(labelled(QStringLiteral("项目名称"), QString(),
                                       choice(QStringLiteral("请选择项目名称"), taskforms::starkNetProjects(),
                                              QStringLiteral("choice_projectName"), &m_projectName, redraw))),
                        0, 0);
        grid->addWidget(adopt(labelled(QStringLiteral("任务类型"), QString(),
                                       choice(QStringLiteral("请选择任务类型"), taskforms::starkNetTaskTypes(kDex),
                                              QStringLiteral("choice_taskType"), &m_taskType, redraw))),
                        0, 1);
        grid->addWidget(adopt(labelled(QStringLiteral("TokenA"), QString(),
                                       choice(QStringLiteral("TokenA"), taskforms::starkNetTokens(),
                                              QStringLiteral("choice_tokenA"), &m_tokenA, redraw))),
                        1, 0);
        grid->addWidget(adopt(labelled(QStringLiteral("Token B"), QString(),
                                       choice(QStringLiteral("TokenB"), taskforms::starkNetTokens(),
                                              QStringLiteral("choice_tokenB"), &m_tokenB, redraw))),
                        1, 1);
        const Row amount = amountRow(m_amount);
        connect(amount.input, &QLineEdit::textChanged, this, [this](const QString& t) { m_amount = inputcheck::entered(t); });
        grid->addWidget(adopt(amount.box), 2, 0);
        grid->addWidget(delayBox, 2, 1);
    } else if (m_option == kBalance) {
        grid->addWidget(adopt(labelled(QStringLiteral("代币名称"), QString(),
                                       choice(QStringLiteral("请选择代币名称"), taskforms::starkNetCoins(),
                                              QStringLiteral("choice_coinName"), &m_coinName, redraw))),
                        0, 0);
        grid->addWidget(delayBox, 1, 0);
    } else {
        grid->addWidget(delayBox, 0, 0);
    }
    col->addLayout(grid);
    tabInGridOrder(grid); // the delay is made first but stands after the fields of the chosen option
    col->addStretch(1);
    // On a rebuild the view is already visible, and a child added then starts hidden. During
    // construction this only marks the body to appear with its parent.
    m_body->show();
}

void TaskStarkNetView::_save()
{
    // The draft carries the raw members, including choices the current option does not show; it
    // serves only the check, and a refusal ends the save before anything is submitted.
    TaskItem draft;
    draft.amount = m_amount;
    draft.taskDelay = m_delay;
    draft.taskType = m_taskType;
    draft.projectName = m_projectName;
    draft.tokenA = m_tokenA;
    draft.tokenB = m_tokenB;
    draft.coinName = m_coinName;
    if (refuseInput(taskforms::refusal({TaskForm::starkNet, m_option, int(m_wallets.size()), 0, draft})))
        return;
    // A choice the option does not use is none; the amount is empty unless the option swaps.
    const bool dex = m_option == kDex;
    // Built afresh instead of reusing the draft, since hidden members may still hold values. After
    // a switch from the DEX swap to gol2, m_tokenA can still be set, yet keys.tokenA stays none.
    TaskItem keys;
    keys.category = QStringLiteral("StarkNet交互");
    keys.method = m_option;
    keys.amount = dex ? m_amount : QString();
    keys.taskDelay = m_delay;
    if (m_option == kGol2 || dex)
        keys.taskType = m_taskType;
    if (dex) {
        keys.projectName = m_projectName;
        keys.tokenA = m_tokenA;
        keys.tokenB = m_tokenB;
    }
    if (m_option == kBalance)
        keys.coinName = m_coinName;
    submit(keys, m_wallets);
}

void TaskStarkNetView::_clear()
{
    m_amount.clear();
    m_delay.clear();
    m_wallets.clear();
    // The loop resets the members through their addresses; the option itself is kept. The rebuild
    // then shows the emptied values.
    for (auto* c : {&m_taskType, &m_projectName, &m_tokenA, &m_tokenB, &m_coinName})
        c->reset();
    build();
}
