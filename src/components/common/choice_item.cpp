#include "components/common/choice_item.h"

#include "components/common/colors.h"

#include <QMouseEvent>
#include <QPainter>

ChoiceItem::ChoiceItem(const QString& title, bool selected, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_title(title), m_selected(selected)
{
    setFixedSize(128, 42);
    setCursor(Qt::PointingHandCursor);
    if (onTap)
        connect(this, &ChoiceItem::clicked, this, std::move(onTap));
}

void ChoiceItem::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void ChoiceItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_selected ? colors::kAccent : colors::kPanel);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setPen(m_selected ? colors::kWhite : colors::kGrey);
    p.drawText(rect(), Qt::AlignCenter, m_title);
}

void ChoiceItem::mousePressEvent(QMouseEvent* e) { e->accept(); }

void ChoiceItem::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit clicked();
}
