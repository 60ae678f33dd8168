#include "pages/task_page.h"

#include "components/common/custom_tab_bar.h"
#include "components/common/line.h"
#include "components/common/palette.h"
#include "components/common/task_edit_bar.h"
#include "components/history/history_dialog_widget.h"
#include "components/task/task_dialog_first_widget.h"
#include "components/task/resume_batch_notice.h"
#include "components/task/task_project_view.h"
#include "components/task/dry_run_dialog_widget.h"
#include "provider/dry_run.h"
#include "provider/provider_container.h"
#include "utils/run_journal.h"
#include "components/common/style_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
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

    // Made in reading order (the notice, the top row, then the lists), which is the order Tab walks.
    // the last batch was cut off by the end of the program: one banner says so, and offers what it left
    m_resumeNotice = ResumeBatchNotice::makeIfNeeded(ref, RunJournal::instance(), this);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    m_tabs = new CustomTabBar(categories(), nullptr, this);
    m_tabs->setObjectName(QStringLiteral("taskTabBar"));
    top->addWidget(m_tabs);
    top->addStretch(1);
    // The shown list at a glance, and a way back to the rows that failed.
    m_counts = new QLabel(this);
    m_counts->setObjectName(QStringLiteral("taskCounts"));
    style_role::set(m_counts, style_role::kCaption);
    top->addWidget(m_counts);
    top->addSpacing(12);
    auto* retry = new IconLabelButton(QStringLiteral("close-circle.svg"), QStringLiteral("Retry failed"),
                                      [this] { _onRetryFailed(); }, palette::kStatusFail, this);
    retry->setObjectName(QStringLiteral("taskRetryFailed"));
    retry->setToolTip(QStringLiteral("选中所有失败的任务，再按 Start 重新执行"));
    top->addWidget(retry);
    top->addSpacing(12);
    top->addWidget(makeHistoryButton(this)); // the run journal
    top->addSpacing(16);
    auto* bar = new TaskEditBar([this] { _onCreate(); }, [this] { _onDelete(); }, [this] { _onStart(); },
                                [this] { _onStop(); }, this, [this] { _onDryRun(); });
    top->addWidget(bar);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("taskStack"));
    for (int i = 0; i < categories().size(); ++i) {
        auto* v = new TaskProjectView(ref, i, [this](const TaskItem& row) { _onCreate(row); }, m_stack);
        m_views << v;
        m_stack->addWidget(v);
    }
    m_tabs->setController(m_stack);

    if (m_resumeNotice) {
        col->addWidget(m_resumeNotice);
        col->addSpacing(8);
    }
    col->addLayout(top);
    col->addWidget(new Line(0, 0, this));
    col->addWidget(m_stack, 1);

    // Output lines publish often: the counts are redrawn at most a few times a second.
    m_countsTimer = new QTimer(this);
    m_countsTimer->setSingleShot(true);
    m_countsTimer->setInterval(150);
    connect(m_countsTimer, &QTimer::timeout, this, &TaskPage::_redrawCounts);
    for (int i = 0; i < categories().size(); ++i)
        connect(&taskListProvider(*m_ref, i), &TaskListNotifier::published, this, [this, i] {
            if (i == currentIndex() && !m_countsTimer->isActive())
                m_countsTimer->start();
        });
    connect(m_tabs, &CustomTabBar::currentChanged, this, [this] { _redrawCounts(); });
    _redrawCounts();
}

QString TaskPage::countsText() const { return m_counts->text(); }

void TaskPage::_redrawCounts()
{
    const auto c = taskListProvider(*m_ref, currentIndex()).counts();
    m_counts->setText(QStringLiteral("成功 %1  失败 %2  运行中 %3").arg(c.success).arg(c.fail).arg(c.running));
}

void TaskPage::_onRetryFailed() { taskListProvider(*m_ref, currentIndex()).selectFailed(); }

int TaskPage::currentIndex() const { return m_tabs->currentIndex(); }

TaskDialogFirstWidget* TaskPage::dialog() const { return m_dialog; }

TaskDialogFirstWidget* TaskPage::_onCreate(std::optional<TaskItem> editorSender)
{
    m_dialog = TaskDialogFirstWidget::openOver(m_ref, categories(), std::move(editorSender), this);
    return m_dialog;
}

void TaskPage::_onStart() { taskListProvider(*m_ref, currentIndex()).startTask(); }

void TaskPage::_onDryRun()
{
    // A dry run under way is shown again; otherwise the shown list's rows start one.
    if (dryRunProvider(*m_ref).running() || taskListProvider(*m_ref, currentIndex()).dryRunTask())
        DryRunDialogWidget::openOver(m_ref, this);
}

void TaskPage::_onStop() { taskListProvider(*m_ref, currentIndex()).stopTask(); }

void TaskPage::_onDelete()
{
    if (TaskProjectView* shown = projectView(currentIndex()))
        shown->deleteSelected();
}
