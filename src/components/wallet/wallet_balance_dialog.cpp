/*
 * Lets the user pick a chain and a token and starts a balance query with them. Choosing a chain
 * writes its symbol into the token field, and _query later compares the field with that symbol to
 * tell the chain's own coin from a contract address. Chains are looked up by name in the RPC
 * provider each time, so the dialog keeps no pointer to an entry between calls. Without an RPC
 * address the query is not started and the dialog stays open.
 */
#include "components/wallet/wallet_balance_dialog.h"
#include "components/common/dialog_frame.h"

#include "components/common/chain_chooser.h"
#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/common/dialog_header.h"
#include "components/common/hover_tip_widget.h"
#include "provider/all_balance_provider.h"
#include "provider/app_init_info.h"
#include "provider/provider_container.h"
#include "provider/rpc_info_provider.h"
#include "utils/notices.h"
#include "components/common/style_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

WalletBalanceDialogWidget::WalletBalanceDialogWidget(ProviderContainer* ref, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_ref(ref)
{
    setObjectName(QStringLiteral("walletBalanceDialog"));
    // Leaves the window's own background out, so that only what paintEvent and the children draw
    // is seen.
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    setFixedSize(600, 440);

    QStringList names;
    for (const AppRpcInfo& c : rpcInfoProvider(*ref).state())
        names.append(c.name);
    // value(0) gives a default entry when no chain is configured, where at(0) would assert; the
    // dialog then opens with an empty token field.
    const AppRpcInfo first = rpcInfoProvider(*ref).state().value(0);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(40, 28, 28, 36);
    col->setSpacing(14);
    col->addLayout(makeDialogHeader(this, QStringLiteral("查询余额"), QStringLiteral("balanceClose")).row);
    col->addSpacing(10);
    col->setContentsMargins(40, 28, 40, 36);

    auto* step1 = new QLabel(QStringLiteral("1. 请选择链"), this);
    col->addWidget(step1);
    m_chooser = new ChainChooser(names, first.name, this);
    m_chooser->setObjectName(QStringLiteral("balanceChainChooser"));
    connect(m_chooser, &ChainChooser::chosen, this, &WalletBalanceDialogWidget::chooseChain);
    col->addWidget(m_chooser);
    col->addSpacing(6);

    auto* step2 = new QHBoxLayout;
    step2->setSpacing(8);
    step2->addWidget(new QLabel(QStringLiteral("2.请选择代币"), this));
    auto* tip = new HoverTipWidget(QStringLiteral("what.svg"), QStringLiteral("默认提供链代币，输入合约地址则切换相应代币"), 240, this);
    tip->setObjectName(QStringLiteral("tokenHelp"));
    step2->addWidget(tip);
    step2->addStretch(1);
    col->addLayout(step2);
    m_token = new CommonInput(QString(), {}, CommonInput::Kind::text, this);
    m_token->setObjectName(QStringLiteral("balanceTokenInput"));
    m_token->setAccessibleName(QStringLiteral("2.请选择代币"));
    // Starts in step with the preselected chain, so pressing the query button at once asks for
    // that chain's own coin.
    m_token->setText(first.symbol);
    col->addWidget(m_token);
    col->addStretch(1);

    auto* query = new CommonButton(QStringLiteral("查询"), [this] { _query(); }, {.width = 224}, this);
    query->setObjectName(QStringLiteral("balanceQueryButton"));
    auto* qrow = new QHBoxLayout;
    qrow->addStretch(1);
    qrow->addWidget(query);
    qrow->addStretch(1);
    col->addLayout(qrow);
}

WalletBalanceDialogWidget* WalletBalanceDialogWidget::openOver(ProviderContainer* ref, QWidget* parent)
{
    // The top-level window and not the widget itself, so that the dialog is centred over the whole
    // window. A null parent gives a dialog without an owner.
    QWidget* window = parent ? parent->window() : nullptr;
    auto* d = new WalletBalanceDialogWidget(ref, window);
    dialogframe::openCentred(d, window);
    return d;
}

// Sets the chooser as well, so a direct call has the same effect as a click in it. The token text
// is replaced even if an address was typed, since a contract address belongs to one chain; an
// unknown name leaves the text as it is.
void WalletBalanceDialogWidget::chooseChain(const QString& name)
{
    m_chooser->setCurrent(name);
    if (const AppRpcInfo* c = rpcInfoProvider(*m_ref).find(name))
        m_token->setText(c->symbol);
}

void WalletBalanceDialogWidget::_query()
{
    const AppRpcInfo* chain = rpcInfoProvider(*m_ref).find(m_chooser->current());
    // An unknown chain, an unset URL and an empty URL are treated alike. The order matters: the
    // pointer and then the optional must be tested before the URL is read.
    if (!chain || !chain->rpcUrl || chain->rpcUrl->isEmpty()) {
        showToast(QStringLiteral("未找到RPC地址，请前往设置添加"));
        return;
    }
    const QString text = m_token->text();
    // No token means the chain's own coin. With the symbol "ETH", the text "ETH" gives nullopt,
    // while any other text is passed on as the token. The comparison is exact, case included.
    const std::optional<QString> token = text == chain->symbol ? std::nullopt : std::optional<QString>(text);
    startBalanceQuery(*m_ref, chain->name, *chain->rpcUrl, token);
    appInitInfoProvider(*m_ref).updateRPC(*chain->rpcUrl, chain->name);
    accept();
}

void WalletBalanceDialogWidget::paintEvent(QPaintEvent*)
{
    dialogframe::paint(this);
}
