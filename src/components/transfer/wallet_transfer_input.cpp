/*
 * Lays a MAX button over the right end of a number field and passes each change of the text to a
 * callback. The button is a child of the field and in no layout, so the event filter has to place
 * it again after each resize.
 */
#include "components/transfer/wallet_transfer_input.h"

#include "components/common/common_input.h"
#include "components/common/style_roles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>

WalletTransferInput::WalletTransferInput(ChangeFn onChanged, QWidget* parent)
    : QWidget(parent), m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("amountInput"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The callback may be empty; edits are then simply not reported.
    m_field = new CommonInput(QStringLiteral("请输入转账数量"), [this](const QString& t) {
        if (m_onChanged)
            m_onChanged(t);
    }, CommonInput::Kind::number, this);
    m_field->setObjectName(QStringLiteral("amountField"));
    // 56 is the button's 48 plus its gap of 8 to the right edge, so typed text does not run
    // beneath it.
    m_field->setTextMargins(0, 0, 56, 0);
    row->addWidget(m_field);
    m_max = new QPushButton(QStringLiteral("MAX"), m_field);
    m_max->setObjectName(QStringLiteral("maxButton"));
    m_max->setFocusPolicy(Qt::NoFocus);
    m_max->setCursor(Qt::PointingHandCursor);
    style_role::set(m_max, style_role::kLinkButton);
    m_max->setFixedSize(48, 28);
    m_field->installEventFilter(this);
    connect(m_max, &QPushButton::clicked, this, [this] { m_field->setText(QStringLiteral("100%")); }); // reported as any change
}

bool WalletTransferInput::eventFilter(QObject* watched, QEvent* e)
{
    // For a field of 300 by 40 the button goes to x = 300 - 48 - 8 = 244 and y = (40 - 28) / 2 =
    // 6.
    if (watched == m_field && e->type() == QEvent::Resize)
        m_max->move(m_field->width() - m_max->width() - 8, (m_field->height() - m_max->height()) / 2);
    // True would keep the resize from the field itself.
    return false;
}
