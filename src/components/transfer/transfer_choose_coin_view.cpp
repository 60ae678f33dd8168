/*
 * Builds the token chooser and keeps its chain and token text in step. Typed edits, a chosen chain
 * and the initial fill all end in m_onReport, which gets the chain and token together. The arrow
 * button and the drop-down key open the same popup, whose choice goes through chooseChain. The
 * first report is made inside the constructor, so the callback must not rely on its owner having
 * stored the chooser's pointer yet.
 */
#include "components/transfer/transfer_choose_coin_view.h"

#include "components/common/accessibility.h"
#include "components/common/common_input.h"
#include "components/common/hover_tip_widget.h"
#include "components/common/icons.h"
#include "components/common/palette.h"
#include "components/selectors/choice_popup.h"
#include "provider/provider_container.h"
#include "provider/rpc_info_provider.h"
#include "components/common/style_roles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

TransferChooseCoinView::TransferChooseCoinView(ProviderContainer* ref, ReportFn onReport, QWidget* parent)
    : QWidget(parent), m_ref(ref), m_onReport(std::move(onReport))
{
    setObjectName(QStringLiteral("coinChooser"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(new QLabel(QStringLiteral("选择代币"), this));
    head->addWidget(new HoverTipWidget(QStringLiteral("what.svg"), QStringLiteral("默认提供链代币，输入合约地址则切换相应代币"),
                                       240, this));
    head->addStretch(1);
    auto* caption = new QLabel(QStringLiteral("当前所属链："), this);
    style_role::set(caption, style_role::kCaption);
    head->addWidget(caption);
    m_chainLabel = new QLabel(this);
    m_chainLabel->setObjectName(QStringLiteral("coinChainLabel"));
    head->addWidget(m_chainLabel);
    col->addLayout(head);

    m_field = new CommonInput(QStringLiteral("请选择代币"), [this](const QString& text) {
        if (m_onReport)
            m_onReport(m_chain, text);
    });
    m_field->setParent(this);
    m_field->setObjectName(QStringLiteral("coinInput"));
    m_field->setTextMargins(0, 0, 32, 0);
    m_arrow = new QToolButton(m_field);
    m_arrow->setObjectName(QStringLiteral("coinArrow"));
    m_arrow->setFocusPolicy(Qt::NoFocus);
    m_arrow->setCursor(Qt::PointingHandCursor);
    m_arrow->setIcon(icons::icon(QStringLiteral("arrow-down.svg"), QSize(18, 18), palette::kMuted));
    style_role::set(m_arrow, style_role::kPlainButton);
    connect(m_arrow, &QToolButton::clicked, this, [this] { openMenu(); });
    // Installed once m_arrow exists, because the filter moves the arrow whenever the field is
    // resized.
    m_field->installEventFilter(this);
    col->addWidget(m_field);

    const QList<AppRpcInfo> chains = rpcInfoProvider(*m_ref).state();
    // With no chains nothing is reported and m_chain stays empty, so the owner keeps its own
    // starting values.
    if (!chains.isEmpty()) {
        m_chain = chains.first().name;
        m_chainLabel->setText(m_chain);
        m_field->showText(chains.first().symbol);
        if (m_onReport)
            m_onReport(m_chain, chains.first().symbol);
    }
}

QWidget* TransferChooseCoinView::openMenu()
{
    QStringList names;
    // The names are read at each opening, so the list follows the provider's current state.
    for (const AppRpcInfo& c : rpcInfoProvider(*m_ref).state())
        names << c.name;
    return ChoicePopup::open(m_field, m_field->height() + 6, names, m_chain, 210,
                             [this](const QString& name) { chooseChain(name); });
}

void TransferChooseCoinView::chooseChain(const QString& name)
{
    // An unknown name changes nothing and reports nothing. A known one replaces the field's text,
    // even a typed contract address, with that chain's symbol.
    const AppRpcInfo* chain = rpcInfoProvider(*m_ref).find(name);
    if (!chain)
        return;
    m_chain = chain->name;
    m_chainLabel->setText(m_chain);
    m_field->showText(chain->symbol); // reported below with its chain, once
    if (m_onReport)
        m_onReport(m_chain, chain->symbol);
}

bool TransferChooseCoinView::eventFilter(QObject* watched, QEvent* e)
{
    // The arrow is a child of the field outside any layout, so it is placed by hand: in a field
    // 300 wide and 48 high it sits at x 264, y 10, leaving 8 pixels at the right.
    if (watched == m_field && e->type() == QEvent::Resize)
        m_arrow->setGeometry(m_field->width() - 36, (m_field->height() - 28) / 2, 28, 28);
    // The chain list from the keyboard, as in a drop-down box.
    if (watched == m_field && e->type() == QEvent::KeyPress) {
        if (a11y::opensDropDown(static_cast<QKeyEvent*>(e))) {
            openMenu();
            return true;
        }
    }
    return false;
}
