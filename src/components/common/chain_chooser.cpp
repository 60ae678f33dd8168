/*
 * Draws a box with the current name and lets the user replace it from a popup menu. A click runs
 * openMenu(); picking an item goes through setCurrent() and then emits chosen(). setCurrent()
 * called from outside updates the box without that signal.
 */
#include "components/common/chain_chooser.h"

#include "components/common/icons.h"
#include "components/common/palette.h"

#include <QMenu>
#include <QPainter>

ChainChooser::ChainChooser(const QStringList& names, const QString& current, QWidget* parent)
    : QAbstractButton(parent), m_names(names), m_current(current)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setText(current);
    connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
    _rename();
    setFixedHeight(44);
    setMinimumWidth(140);
}

QString ChainChooser::checkboxIcon(bool checked)
{
    return checked ? QStringLiteral("un-checkbox.svg") : QStringLiteral("on-checkbox.svg");
}

void ChainChooser::setCurrent(const QString& name)
{
    m_current = name;
    setText(name);
    _rename();
    update();
}

void ChainChooser::setCaption(const QString& caption)
{
    m_caption = caption;
    _rename();
}

void ChainChooser::_rename()
{
    // Caption "RPC" and name "BSC" give "RPC BSC"; without a caption the name stands alone, with
    // no leading space.
    setAccessibleName(m_caption.isEmpty() ? m_current : m_caption + QLatin1Char(' ') + m_current);
}

QMenu* ChainChooser::openMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("chainMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A box 140 wide gets a menu of 210, a box 300 wide one of 300.
    menu->setMinimumWidth(qMax(210, width()));
    for (const QString& name : m_names) {
        QAction* a = menu->addAction(icons::icon(checkboxIcon(name == m_current), QSize(20, 20)), name);
        a->setObjectName(QStringLiteral("chain_") + name);
        // The name is captured by value because the pick comes after the loop has ended. The box
        // changes first, so a receiver of chosen() already reads the new current().
        connect(a, &QAction::triggered, this, [this, name] {
            setCurrent(name);
            emit chosen(name);
        });
    }
    menu->popup(mapToGlobal(QPoint(0, height() + 4)));
    return menu;
}

void ChainChooser::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette::kMuted, 1));
    p.setBrush(palette::kField);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.setPen(palette::kText);
    // The text ends 40 short of the right edge, clear of the arrow, which starts at 34.
    p.drawText(rect().adjusted(16, 0, -40, 0), Qt::AlignVCenter | Qt::AlignLeft, m_current);
    p.drawPixmap(width() - 34, (height() - 20) / 2, icons::pixmap(QStringLiteral("arrow-down.svg"), QSize(20, 20), palette::kMuted));
}
