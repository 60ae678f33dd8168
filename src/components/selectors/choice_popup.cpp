/*
 * Shows a list of text rows in a pop-up window and reports the tapped one. open() sizes, places
 * and shows the popup; a tap on a row goes through its stored callback to pick(), which closes the
 * menu and then calls onPick. Closing the menu in another way, such as a click outside it, reports
 * nothing.
 */
#include "components/selectors/choice_popup.h"

#include "components/common/accessibility.h"
#include "components/common/icons.h"
#include "components/common/style_roles.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {
class ChoiceRow : public QWidget {
public:
    ChoiceRow(const QString& text, bool current, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("choiceItem_") + text);
        a11y::makePressable(this, {.name = text});
        setFixedHeight(48);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 0, 16, 0);
        auto* label = new QLabel(text, this);
        style_role::set(label, style_role::kPopupText);
        row->addWidget(label, 1);
        auto* tick = new QLabel(this);
        tick->setPixmap(icons::pixmap(current ? QStringLiteral("un-checkbox.svg") : QStringLiteral("on-checkbox.svg"),
                                      QSize(20, 20)));
        row->addWidget(tick);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // Acts on release inside the row, so pressing and then dragging off the row before letting
        // go cancels the tap.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};
} // namespace

ChoicePopup::ChoicePopup(const QStringList& options, const std::optional<QString>& current, int minWidth,
                         PickFn onPick, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), m_options(options), m_onPick(std::move(onPick))
{
    setObjectName(QStringLiteral("choicePopup"));
    // Deletion on close is deferred to the event loop, so the row whose mouse handler led to
    // pick() still exists when that handler returns.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(minWidth);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 4, 0, 4);
    col->setSpacing(0);
    for (const QString& o : options)
        col->addWidget(new ChoiceRow(o, current && *current == o, [this, o] { pick(o); }, this));
}

ChoicePopup* ChoicePopup::open(QWidget* anchor, int offset, const QStringList& options,
                               const std::optional<QString>& current, int minWidth, PickFn onPick)
{
    // The anchor is the parent, so an open menu is destroyed along with it.
    auto* popup = new ChoicePopup(options, current, std::max(minWidth, anchor->width()), std::move(onPick), anchor);
    popup->adjustSize();
    // A popup is a window of its own, so its position must be in global coordinates.
    popup->move(anchor->mapToGlobal(QPoint(0, offset)));
    popup->show();
    return popup;
}

void ChoicePopup::pick(const QString& option)
{
    QPointer<ChoicePopup> self(this);
    // The callback is copied and the menu closed before the call, so the callback finds the menu
    // already hidden and does not depend on the popup's members.
    PickFn fn = m_onPick;
    close();
    if (fn)
        fn(option);
}
