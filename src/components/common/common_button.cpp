/*
 * Paints a button from its options and runs a replaceable action on each click. The setters change
 * the stored options and ask for a repaint; paintEvent() then picks colours, title or spinner from
 * them. While loading, a timer advances the angle that the spinner is drawn at.
 */
#include "components/common/common_button.h"

#include "components/common/palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

CommonButton::CommonButton(const QString& title, std::function<void()> onTap, Options options, QWidget* parent)
    : QAbstractButton(parent), m_opt(std::move(options)), m_onTap(std::move(onTap))
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus); // Tab reaches it; a click leaves the focus where it was
    if (m_opt.width > 0)
        setFixedWidth(m_opt.width);
    else
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(m_opt.height);
    // m_onTap is looked up at click time, so an action given later through setOnTap() takes effect
    // without a new connection; an empty one is skipped.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
    setLoading(m_opt.loading);
}

void CommonButton::setGrey(bool grey)
{
    if (m_opt.grey == grey)
        return;
    m_opt.grey = grey;
    update();
}

void CommonButton::setLoading(bool loading)
{
    m_opt.loading = loading;
    // The timer is made on the first loading only and kept for later ones. A step of 8 degrees
    // every 16 ms makes a full turn in 45 ticks, about 0.72 s.
    if (loading && !m_spin) {
        m_spin = new QTimer(this);
        m_spin->setInterval(16);
        connect(m_spin, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 8) % 360;
            update();
        });
    }
    if (m_spin)
        loading ? m_spin->start() : m_spin->stop();
    update();
}

QSize CommonButton::sizeHint() const
{
    // Without a fixed width, the title gets 16 on either side: a title 60 wide asks for 92.
    const int w = m_opt.width > 0 ? m_opt.width : fontMetrics().horizontalAdvance(text()) + 32;
    return {w, m_opt.height};
}

void CommonButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor bg = m_opt.grey ? palette::kDisabled : m_opt.background;
    const QColor border = m_opt.grey ? palette::kDisabled : m_opt.border;
    const QColor title = m_opt.grey ? palette::kField : m_opt.titleColor;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(border.isValid() ? QPen(border, 1) : Qt::NoPen);
    p.setBrush(bg.isValid() ? bg : Qt::transparent);
    p.drawRoundedRect(box, 8, 8);
    // The shade goes over the box but under the title or spinner, which keep their colours.
    if (isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::kPressShade);
        p.drawRoundedRect(box, 8, 8);
    }
    if (m_opt.loading) {
        const QRectF spinner(width() / 2.0 - 10, height() / 2.0 - 10, 20, 20);
        p.setPen(QPen(palette::kText, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // drawArc() counts in sixteenths of a degree, anticlockwise; the negated angle makes the
        // arc turn clockwise, and the 270 degree span leaves a quarter open.
        p.drawArc(spinner.adjusted(1.5, 1.5, -1.5, -1.5), -m_angle * 16, 270 * 16);
        return;
    }
    p.setPen(title);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}
