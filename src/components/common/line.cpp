/*
 * Paints a thin separator strip that ignores the mouse and stretches only in width.
 */
#include "components/common/line.h"

#include "components/common/palette.h"

#include <QPainter>

Line::Line(int left, int right, QWidget* parent) : QWidget(parent), m_left(left), m_right(right)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor Line::color()
{
    return palette::kSeparator;
}

void Line::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Insets wider than the widget give zero, not a negative width: 10 - 8 - 8 is -6, so nothing
    // is drawn.
    p.fillRect(QRect(m_left, 0, qMax(0, width() - m_left - m_right), 1), color());
}
