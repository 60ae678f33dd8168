#include "components/common/task_edit_bar.h"

#include "components/common/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

IconLabelButton::IconLabelButton(const QString& icon, const QString& label, std::function<void()> onTap,
                                 const QColor& iconTint, QWidget* parent)
    : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* img = new QLabel(this);
    img->setPixmap(icons::pixmap(icon, QSize(20, 20), iconTint));
    img->setFixedSize(20, 20);
    auto* text = new QLabel(label, this);
    text->setStyleSheet(QStringLiteral("color: #FFFFFF; font-size: 14px;"));
    row->addWidget(img);
    row->addWidget(text);
    if (onTap)
        connect(this, &IconLabelButton::clicked, this, std::move(onTap));
}

void IconLabelButton::mousePressEvent(QMouseEvent* e) { e->accept(); }

void IconLabelButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit clicked();
}

TaskEditBar::TaskEditBar(Action onCreate, Action onDelete, Action onStart, Action onStop, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("taskEditBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    row->addStretch(1);
    struct Item { const char* name; const char* icon; const char* label; Action action; QColor tint; };
    const Item items[] = {
        {"taskCreate", "add-square.svg", "Create", std::move(onCreate), QColor(0x47, 0x62, 0xF0)},
        {"taskStart", "play.svg", "Start", std::move(onStart), QColor(0x30, 0xC4, 0x8D)},
        {"taskStop", "stop.svg", "Stop", std::move(onStop), QColor(0xF5, 0xA6, 0x23)},
        {"taskDelete", "close-circle.svg", "Delete", std::move(onDelete), QColor(0xFF, 0xFF, 0xFF)},
    };
    for (const Item& it : items) {
        auto* b = new IconLabelButton(QLatin1String(it.icon), QLatin1String(it.label), it.action, it.tint, this);
        b->setObjectName(QLatin1String(it.name));
        row->addWidget(b);
    }
}
