#include "components/common/hover_tip_widget.h"

#include "components/common/icons.h"
#include "components/common/palette.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QPainterPath>
#include <QTextLayout>

// The floating tip box: a tool-tip window so it may overflow the dialog that holds the icon.
// It measures and draws its text with one font of its own: the application's style sheet sets the
// widgets' font size, and a box measured in one size but drawn in another cuts off the last lines.
class HoverTip : public QWidget {
public:
    HoverTip(const QString& text, int width)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_text(text)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setObjectName(QStringLiteral("hoverTip"));
        m_font = QApplication::font();
        m_font.setPixelSize(12);
        const QRect textRect =
            QFontMetrics(m_font).boundingRect(QRect(0, 0, width - 2 * kPadding, 100000), kFlags, m_text);
        setFixedSize(width, textRect.height() + 2 * kPadding + kPointer);
    }
    static constexpr int kPointer = 6;
    static constexpr int kPadding = 12;
    static constexpr int kFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::kDeep);
        const QRectF box(0, 0, width(), height() - kPointer);
        p.drawRoundedRect(box, 12, 12);
        // the pointer: a small square turned 45 degrees, half under the box, near the left
        p.save();
        p.translate(18, box.bottom());
        p.rotate(45);
        p.drawRect(QRectF(-5, -5, 10, 10));
        p.restore();
        p.setPen(palette::kText);
        p.setFont(m_font);
        p.drawText(box.adjusted(kPadding, kPadding, -kPadding, -kPadding).toRect(), kFlags, m_text);
    }

private:
    QString m_text;
    QFont m_font;
};

HoverTipWidget::HoverTipWidget(const QString& icon, const QString& tip, int tipWidth, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_tip(tip), m_tipWidth(tipWidth)
{
    setFixedSize(18, 18);
    setAttribute(Qt::WA_Hover);
}

HoverTipWidget::~HoverTipWidget() { delete m_box.data(); }

bool HoverTipWidget::isTipVisible() const { return m_box && m_box->isVisible(); }

QWidget* HoverTipWidget::tipBox() const { return m_box.data(); }

void HoverTipWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawPixmap(0, 0, icons::pixmap(m_icon, size(), palette::kMuted));
}

void HoverTipWidget::enterEvent(QEnterEvent* e)
{
    m_hovered = true;
    showTip();
    QWidget::enterEvent(e);
}

void HoverTipWidget::leaveEvent(QEvent* e)
{
    m_hovered = false;
    hideTip();
    QWidget::leaveEvent(e);
}

void HoverTipWidget::hideEvent(QHideEvent* e)
{
    m_hovered = false;
    hideTip();
    QWidget::hideEvent(e);
}

void HoverTipWidget::showTip()
{
    if (!m_box)
        m_box = new HoverTip(m_tip, m_tipWidth);
    // above the icon, its pointer over the icon's centre; kept on the screen
    const QPoint anchor = mapToGlobal(QPoint(width() / 2, 0));
    QPoint at(anchor.x() - 18, anchor.y() - m_box->height() - 2);
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - m_box->width())));
        if (at.y() < area.top()) // no room above: below the icon
            at.setY(mapToGlobal(QPoint(0, height())).y() + 2);
    }
    m_box->move(at);
    m_box->show();
}

void HoverTipWidget::hideTip()
{
    if (m_box)
        m_box->hide();
}
