#include "components/common/hover_tip_widget.h"

#include "components/common/colors.h"
#include "components/common/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

// The floating tip box: a tool-tip window so it may overflow the dialog that holds the icon.
class HoverTip : public QWidget {
public:
    HoverTip(const QString& text, int width)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_text(text)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setObjectName(QStringLiteral("hoverTip"));
        QFont f = font();
        f.setPixelSize(12);
        setFont(f);
        const QRect textRect = fontMetrics().boundingRect(QRect(0, 0, width - 24, 10000), Qt::TextWordWrap, m_text);
        setFixedSize(width, textRect.height() + 24 + kPointer);
    }
    static constexpr int kPointer = 6;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colors::kTipBox);
        const QRectF box(0, 0, width(), height() - kPointer);
        p.drawRoundedRect(box, 12, 12);
        // the pointer: a small square turned 45 degrees, half under the box, near the left
        p.save();
        p.translate(18, box.bottom());
        p.rotate(45);
        p.drawRect(QRectF(-5, -5, 10, 10));
        p.restore();
        p.setPen(Qt::white);
        p.drawText(box.adjusted(12, 12, -12, -12), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_text);
    }

private:
    QString m_text;
};

HoverTipWidget::HoverTipWidget(const QString& icon, const QString& tip, int tipWidth, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_tip(tip), m_tipWidth(tipWidth)
{
    setFixedSize(18, 18);
    setAttribute(Qt::WA_Hover);
}

HoverTipWidget::~HoverTipWidget() { delete m_box.data(); }

bool HoverTipWidget::isTipVisible() const { return m_box && m_box->isVisible(); }

void HoverTipWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawPixmap(0, 0, icons::pixmap(m_icon, size(), colors::kGrey));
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
    // above the icon, its pointer over the icon's centre
    const QPoint anchor = mapToGlobal(QPoint(width() / 2, 0));
    m_box->move(anchor.x() - 18, anchor.y() - m_box->height() - 2);
    m_box->show();
}

void HoverTipWidget::hideTip()
{
    if (m_box)
        m_box->hide();
}
