#include "components/common/line.h"

#include <QPainter>

Line::Line(int left, int right, QWidget* parent) : QWidget(parent), m_left(left), m_right(right)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor Line::color()
{
    QColor c(0xF2, 0xF2, 0xF7);
    c.setAlphaF(0.08f);
    return c;
}

void Line::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRect(m_left, 0, qMax(0, width() - m_left - m_right), 1), color());
}
