#pragma once
// The task action bar: "Create", "Start", "演练" (dry run, when given), "Stop" and "Delete",
// right-aligned, 20 apart (14 with the dry run), each an icon (20 x 20) and a label; a tap on an item
// runs its action.
#include <QAbstractButton>
#include <QWidget>
#include <functional>

class TaskEditBar : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;
    TaskEditBar(Action onCreate, Action onDelete, Action onStart, Action onStop, QWidget* parent = nullptr,
                Action onDryRun = {});
};

// One icon-and-label item that runs its action when tapped (or with Enter / Space while it has the
// focus); a button named by its label.
class IconLabelButton : public QAbstractButton {
    Q_OBJECT
public:
    IconLabelButton(const QString& icon, const QString& label, std::function<void()> onTap,
                    const QColor& iconTint = QColor(), QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_icon;
    QColor m_tint;
};
