/*
 * Lays out the task action buttons in a row and draws the icon-and-label button they are made of.
 * Each button holds its own copy of the action given to the bar and runs it on the clicked signal,
 * so mouse and keyboard take the same path. The bar itself keeps no state and does not track which
 * actions apply.
 */
#include "components/common/task_edit_bar.h"

#include "components/common/icons.h"
#include "components/common/palette.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {
// Shared by the size hint and the painting, so both stay in step: a label 40 px wide gives 20 + 6
// + 40 = 66 px in all.
constexpr int kIcon = 20;
constexpr int kGap = 6;
}

IconLabelButton::IconLabelButton(const QString& icon, const QString& label, std::function<void()> onTap,
                                 const QColor& iconTint, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_tint(iconTint)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setText(label);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    // An empty action is left unconnected, since calling an empty std::function throws; the button
    // then shows but does nothing.
    if (onTap)
        connect(this, &QAbstractButton::clicked, this, [fn = std::move(onTap)](bool) { fn(); });
}

QSize IconLabelButton::sizeHint() const
{
    return {kIcon + kGap + fontMetrics().horizontalAdvance(text()), std::max(kIcon, fontMetrics().height())};
}

void IconLabelButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // In a button 36 px high the icon starts at (36 - 20) / 2 = 8. An invalid tint leaves the icon
    // in its own colours.
    p.drawPixmap(0, (height() - kIcon) / 2, icons::pixmap(m_icon, QSize(kIcon, kIcon), m_tint));
    p.setPen(palette::kText);
    p.drawText(rect().adjusted(kIcon + kGap, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

TaskEditBar::TaskEditBar(Action onCreate, Action onDelete, Action onStart, Action onStop, QWidget* parent,
                         Action onDryRun)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("taskEditBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(onDryRun ? 14 : 20); // five items fit beside the category tabs in the smallest window
    row->addStretch(1);
    struct Item { const char* name; const char* icon; const char* label; Action action; QColor tint; };
    // This order is the order on screen and differs from the parameters: the constructor takes
    // Delete second, the row shows it last.
    const Item items[] = {
        {"taskCreate", "add-square.svg", "Create", std::move(onCreate), palette::kAccent},
        {"taskStart", "play.svg", "Start", std::move(onStart), palette::kGo},
        {"taskStop", "stop.svg", "Stop", std::move(onStop), palette::kWarning},
        {"taskDelete", "close-circle.svg", "Delete", std::move(onDelete), palette::kText},
    };
    for (const Item& it : items) {
        auto* b = new IconLabelButton(QLatin1String(it.icon), QLatin1String(it.label), it.action, it.tint, this);
        b->setObjectName(QLatin1String(it.name));
        row->addWidget(b);
        // Added in the same pass as Start, so it lands between Start and Stop. onDryRun is copied,
        // not moved, because later passes test it again.
        if (onDryRun && QLatin1String(it.name) == QLatin1String("taskStart")) {
            // The dry run of the same rows, beside Start: on local forks, nothing reaches the chain.
            auto* dry = new IconLabelButton(QStringLiteral("frame.svg"), QStringLiteral("演练"), onDryRun,
                                            palette::kWarning, this);
            dry->setObjectName(QStringLiteral("taskDryRun"));
            dry->setAccessibleName(QStringLiteral("演练"));
            dry->setAccessibleDescription(QStringLiteral("在本地分叉上演练选中的任务（未选中时为全部），不会上链"));
            dry->setToolTip(dry->accessibleDescription());
            row->addWidget(dry);
        }
    }
}
