/*
 * Shows a row of buttons, one for each task category, and reports the picked kind and option
 * through two callbacks. The list of kinds also fixes the order of the buttons, so an index from
 * taskKindIndex finds the button too. m_marked holds the name of the chosen kind, empty for none;
 * a click or setArgs changes it, and redraw then brings the buttons in line.
 */
#include "components/task/task_category_view.h"

#include "components/selectors/choice_popup.h"
#include "components/selectors/selected_button.h"
#include "provider/job_kinds.h"

#include <QHBoxLayout>

const QList<TaskKind>& taskKinds()
{
    // Built on the first call and kept until the program ends, so references to it stay valid.
    static const QList<TaskKind> kinds = [] {
        QList<TaskKind> out;
        for (const QString& category : jobKinds::categories())
            out << TaskKind{category, jobKinds::options(category)};
        return out;
    }();
    return kinds;
}

int taskKindIndex(const QString& kind)
{
    const auto& k = taskKinds();
    for (int i = 0; i < k.size(); ++i)
        if (k[i].name == kind)
            return i;
    return -1;
}

TaskCategoryView::TaskCategoryView(std::optional<QString> chosenKind, TextFn onKind, TextFn onOption, bool oneOption,
                                   std::optional<QString> chosenOption, QWidget* parent)
    : QWidget(parent), m_onKind(std::move(onKind)), m_onOption(std::move(onOption)), m_oneOption(oneOption),
      m_chosenOption(std::move(chosenOption)), m_marked(chosenKind.value_or(QString()))
{
    setObjectName(QStringLiteral("taskCategoryView"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    for (const TaskKind& k : taskKinds()) {
        const QString kind = k.name;
        // With m_oneOption a button offers just its own kind's name instead of the options of that
        // kind.
        const QStringList options = m_oneOption ? QStringList{kind} : k.options;
        const bool selected = m_marked == kind;
        auto* b = new SelectedButton(
            selected, kind, options,
            [this, kind](const QString&) {
                // The callback runs before the mark is set, so if it calls setArgs with another
                // kind, the clicked one still wins.
                if (m_onKind)
                    m_onKind(kind);
                m_marked = kind;
                redraw();
            },
            [this](const QString& option) {
                if (m_onOption)
                    m_onOption(option);
            },
            selected ? m_chosenOption : std::nullopt, this);
        b->setObjectName(QStringLiteral("taskKind_") + kind);
        m_buttons << b;
        row->addWidget(b);
    }
    row->addStretch(1);
}

SelectedButton* TaskCategoryView::button(const QString& kind) const
{
    const int i = taskKindIndex(kind);
    // An unknown kind gives nullptr, which the caller must check for.
    return i < 0 ? nullptr : m_buttons.value(i);
}

void TaskCategoryView::setArgs(std::optional<QString> chosenKind, std::optional<QString> chosenOption)
{
    m_marked = chosenKind.value_or(QString());
    m_chosenOption = std::move(chosenOption);
    redraw();
}

void TaskCategoryView::redraw()
{
    const auto& kinds = taskKinds();
    for (int i = 0; i < m_buttons.size(); ++i) {
        const bool selected = m_marked == kinds[i].name;
        // Only the marked kind receives the option; the others get nullopt, which wipes an old
        // option once the mark has moved on.
        m_buttons[i]->setArgs(selected, selected ? m_chosenOption : std::nullopt);
    }
}
