#include "pages/task_page.h"

#include "components/common/custom_tab_bar.h"
#include "components/common/line.h"
#include "components/common/task_edit_bar.h"
#include "components/history/history_dialog_widget.h"
#include "components/task/task_dialog_first_widget.h"
#include "components/task/task_project_view.h"
#include "provider/provider_container.h"
#include "utils/event_bus.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

const QStringList& TaskPage::categories()
{
    static const QStringList names{QStringLiteral("项目交互"), QStringLiteral("NFT抽奖"), QStringLiteral("媒体互动")};
    return names;
}

TaskPage::TaskPage(ProviderContainer* ref, QWidget* parent) : QWidget(parent), m_ref(ref)
{
    setObjectName(QStringLiteral("taskPage"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(32, 24, 32, 24);
    col->setSpacing(0);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("taskStack"));
    for (int i = 0; i < categories().size(); ++i) {
        auto* v = new TaskProjectView(ref, i, [this](const TaskItem& row) { _onCreate(row); }, m_stack);
        m_views << v;
        m_stack->addWidget(v);
    }

    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    m_tabs = new CustomTabBar(categories(), m_stack, this);
    m_tabs->setObjectName(QStringLiteral("taskTabBar"));
    top->addWidget(m_tabs);
    top->addStretch(1);
    top->addWidget(makeHistoryButton(this)); // the run journal
    top->addSpacing(16);
    auto* bar = new TaskEditBar([this] { _onCreate(); }, [this] { _onDelete(); }, [this] { _onStart(); },
                                [this] { _onStop(); }, this);
    top->addWidget(bar);
    if (QWidget* notice = makeCutOffNotice(this)) // the last batch was cut off by the end of the program
        col->addWidget(notice);
    col->addLayout(top);
    col->addWidget(new Line(0, 0, this));
    col->addWidget(m_stack, 1);
}

int TaskPage::currentIndex() const { return m_tabs->currentIndex(); }

TaskDialogFirstWidget* TaskPage::dialog() const { return m_dialog; }

TaskDialogFirstWidget* TaskPage::_onCreate(std::optional<TaskItem> editorSender)
{
    m_dialog = TaskDialogFirstWidget::openOver(m_ref, categories(), std::move(editorSender), this);
    return m_dialog;
}

void TaskPage::_onStart() { taskListProvider(*m_ref, currentIndex()).startTask(); }

void TaskPage::_onStop() { taskListProvider(*m_ref, currentIndex()).stopTask(); }

void TaskPage::_onDelete() { EventBus::instance().commit(QStringLiteral("deleteAction"), currentIndex()); }
