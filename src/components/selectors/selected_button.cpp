/*
 * Implements two custom-painted buttons that share paintBox and open a ChoicePopup for their
 * options. A click arrives at tapped(), which either calls the callbacks at once or opens the
 * menu; the menu's pick then updates the label before the callbacks run. The owner pushes its
 * state back in through setArgs. m_menu is a guarded pointer and turns null when the closed menu
 * is deleted.
 */
#include "components/selectors/selected_button.h"

#include "components/common/icons.h"
#include "components/common/palette.h"
#include "components/selectors/choice_popup.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
// The right inset of 40 is made of 16 to the edge, the 16 wide arrow and a gap of 8. At a width of
// 128 the text gets 16 to 88 and the arrow 96 to 112. Text that does not fit ends in an ellipsis.
void paintBox(QWidget* w, bool selected, const QString& text, bool arrow, Qt::Alignment align)
{
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, selected ? palette::kAccent : palette::kPanel);
    QFont f = w->font();
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(selected ? palette::kText : palette::kMuted);
    QRect r = w->rect().adjusted(16, 0, arrow ? -40 : -16, 0);
    p.drawText(r, align | Qt::AlignVCenter, p.fontMetrics().elidedText(text, Qt::ElideRight, r.width()));
    if (arrow)
        p.drawPixmap(QRect(w->width() - 32, (w->height() - 16) / 2, 16, 16),
                     icons::pixmap(QStringLiteral("arrow-down.svg"), QSize(16, 16),
                                   selected ? palette::kText : palette::kMuted));
}
} // namespace

// ---- SelectedButton

SelectedButton::SelectedButton(bool selected, const QString& title, const QStringList& options, TextFn onTap,
                               TextFn onChoice, std::optional<QString> chosen, QWidget* parent)
    : QAbstractButton(parent), m_selected(selected), m_title(title), m_options(options), m_onTap(std::move(onTap)),
      m_onChoice(std::move(onChoice)), m_chosen(std::move(chosen))
{
    setObjectName(QStringLiteral("selectedButton_") + title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(42);
    // Later assignments win: the title, then a sole option, then the chosen option, which counts
    // only while the button is selected.
    m_label = m_title;
    if (m_options.size() == 1)
        m_label = m_options.first();
    if (m_chosen && m_selected)
        m_label = *m_chosen;
    connect(this, &QAbstractButton::clicked, this, &SelectedButton::tapped);
}

void SelectedButton::setArgs(bool selected, std::optional<QString> chosen)
{
    m_selected = selected;
    m_chosen = std::move(chosen);
    // A given chosen option does not touch the label. After a pick, picked() has already set the
    // label, so an owner that answers with setArgs(true, option) leaves label, tick and shown text
    // in agreement.
    if (!m_chosen)
        m_label = m_title;
    // The shown text can change its length, so layouts have to ask sizeHint again.
    updateGeometry();
    update();
}

QString SelectedButton::displayText() const
{
    if (m_options.size() >= 2 && m_chosen)
        return m_title + QStringLiteral(": ") + *m_chosen;
    return m_label;
}

QSize SelectedButton::sizeHint() const
{
    // The font size must be the same as in paintBox, or the measured text would not match the
    // painted one.
    QFont f = font();
    f.setPixelSize(14);
    // Rounded up: the whole-pixel advance can be a fraction short of what the painter needs, and the
    // label would then be cut with an ellipsis although the button was sized for it.
    const int text = int(std::ceil(QFontMetricsF(f).horizontalAdvance(displayText())));
    // 56 and 32 are the side insets of paintBox with and without the arrow (16 + 40 and 16 + 16).
    // A text of 90.2 is rounded to 91 and gives 147 with the arrow; one of 61 gives 117 and is
    // raised to 128.
    return QSize(std::max(128, text + (m_options.size() >= 2 ? 56 : 32)), 42);
}

void SelectedButton::tapped()
{
    if (m_options.size() < 2) {
        if (m_onTap)
            m_onTap(m_title);
        if (m_onChoice)
            m_onChoice(m_label);
        return;
    }
    const std::optional<QString> current = m_chosen ? std::optional<QString>(m_label) : std::nullopt;
    // The button is 42 high, so an offset of 45 leaves a gap of 3.
    m_menu = ChoicePopup::open(this, 45, m_options, current, 110, [this](const QString& o) { picked(o); });
}

void SelectedButton::picked(const QString& option)
{
    // Only the label changes; m_chosen stays. With title "T" and chosen "A", picking "B" still
    // shows "T: A" until the owner calls setArgs with "B".
    m_label = option;
    updateGeometry();
    update();
    if (m_onTap)
        m_onTap(m_title);
    if (m_onChoice)
        m_onChoice(option);
}

void SelectedButton::paintEvent(QPaintEvent*)
{
    paintBox(this, m_selected, displayText(), m_options.size() >= 2, Qt::AlignHCenter);
}

// ---- SelectedButton2

SelectedButton2::SelectedButton2(bool selected, const QString& placeholder, const QStringList& options,
                                 TextFn onChange, bool disabled, std::optional<QString> current, QWidget* parent)
    : QAbstractButton(parent), m_selected(selected), m_placeholder(placeholder), m_options(options),
      m_onChange(std::move(onChange)), m_disabled(disabled)
{
    setObjectName(QStringLiteral("selectedButton2_") + placeholder);
    setAccessibleName(placeholder);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(45);
    setArgs(selected, std::move(current));
    setDisabledInput(disabled);
    connect(this, &QAbstractButton::clicked, this, &SelectedButton2::tapped);
}

void SelectedButton2::setArgs(bool selected, std::optional<QString> current)
{
    m_selected = selected;
    if (current) {
        m_label = *current;
        // A current value overrides the selected argument, so setArgs(false, "A") still paints the
        // button as selected.
        m_selected = true;
    } else {
        m_label = m_placeholder;
    }
    update();
}

void SelectedButton2::setDisabledInput(bool disabled)
{
    m_disabled = disabled;
    // Mouse events pass to the widget beneath, but the button stays enabled for Qt, so a click()
    // made from code still reaches tapped(); the check of m_disabled there stops it.
    setAttribute(Qt::WA_TransparentForMouseEvents, disabled);
    setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

QSize SelectedButton2::sizeHint() const { return QSize(400, 45); }

void SelectedButton2::tapped()
{
    if (m_disabled)
        return;
    // The label is passed even when it is the placeholder; no row is then ticked unless an option
    // has the same text. The offset of 55 leaves 10 below the 45 high button.
    m_menu = ChoicePopup::open(this, 55, m_options, std::optional<QString>(m_label), 400, [this](const QString& o) {
        // The state is updated before onChange, so the callback reads the new label() and
        // isSelected(). The size hint is fixed, so a repaint is enough.
        m_label = o;
        m_selected = true;
        update();
        if (m_onChange)
            m_onChange(o);
    });
}

void SelectedButton2::paintEvent(QPaintEvent*)
{
    paintBox(this, m_selected, m_label, true, Qt::AlignLeft);
}
