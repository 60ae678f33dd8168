/*
 * Keeps a selection that user input cannot change by itself. A click or an outside toggle ends in
 * clicked(), which runs the action; the look follows m_selected, and setSelected() is what changes
 * it. The checked state of the base class mirrors m_selected for assistive tools.
 */
#include "components/common/choice_item.h"

#include "components/common/palette.h"

#include <QPainter>
#include <QSignalBlocker>

ChoiceItem::ChoiceItem(const QString& title, bool selected, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), m_title(title), m_selected(selected)
{
    setFixedSize(128, 42);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setText(title);
    setCheckable(true);
    setChecked(selected);
    if (onTap)
        connect(this, &QAbstractButton::clicked, this, [fn = std::move(onTap)](bool) { fn(); });
    // Assistive tools toggle a check box rather than click it: the selection stays the screen's to set,
    // and the toggle counts as a tap.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        if (on == m_selected)
            return;
        {
            // Blocked so that no listener sees the tick going back; the block ends before
            // clicked() is emitted, which it would swallow too.
            const QSignalBlocker quiet(this);
            setChecked(m_selected);
        }
        emit clicked(m_selected);
    });
}

void ChoiceItem::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    // Set before setChecked(): the toggled handler then finds both equal and returns, instead of
    // undoing the change and counting a tap.
    m_selected = selected;
    setChecked(selected);
    update();
}

void ChoiceItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_selected ? palette::kAccent : palette::kPanel);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setPen(m_selected ? palette::kText : palette::kMuted);
    p.drawText(rect(), Qt::AlignCenter, m_title);
}
