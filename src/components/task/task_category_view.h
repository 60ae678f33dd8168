#pragma once
// The project kinds and their options, and TaskCategoryView: one SelectedButton per kind. The new-task
// dialog uses it as its kind chooser (options as drop-downs); the Task page as its filter bar (one-option
// form: each button's only option is its own kind).
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class SelectedButton;

struct TaskKind {
    QString name;
    QStringList options;
};
// The categories of the job kinds table (provider/job_kinds.h) and their options, in its order.
const QList<TaskKind>& taskKinds();
// The kind's position in taskKinds(), or -1.
int taskKindIndex(const QString& kind);

class TaskCategoryView : public QWidget {
    Q_OBJECT
public:
    using TextFn = std::function<void(const QString&)>;
    TaskCategoryView(std::optional<QString> chosenKind, TextFn onKind, TextFn onOption, bool oneOption,
                     std::optional<QString> chosenOption, QWidget* parent = nullptr);

    // New arguments from the parent: the marked kind follows the chosen kind ("" when none).
    void setArgs(std::optional<QString> chosenKind, std::optional<QString> chosenOption);
    QString markedKind() const { return m_marked; }
    // The kind's button (object name "taskKind_<kind>").
    SelectedButton* button(const QString& kind) const;

private:
    void redraw();

    TextFn m_onKind;
    TextFn m_onOption;
    bool m_oneOption;
    std::optional<QString> m_chosenOption;
    QString m_marked;
    QList<SelectedButton*> m_buttons;
};
