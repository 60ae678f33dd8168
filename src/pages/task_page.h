#pragma once
// The Task tab: the category tab bar with the action bar ("Create", "Start", "Stop", "Delete"), and one
// TaskProjectView per category. Every action goes to the shown category's TaskListNotifier or, for
// "Delete", to its TaskProjectView; new rows come from the new-task dialog.
#include "provider/task_list_provider.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>

class ProviderContainer;
class CustomTabBar;
class QStackedWidget;
class QLabel;
class QTimer;
class TaskProjectView;
class TaskDialogFirstWidget;
class ResumeBatchNotice;

class TaskPage : public QWidget {
    Q_OBJECT
public:
    explicit TaskPage(ProviderContainer* ref, QWidget* parent = nullptr);

    static const QStringList& categories(); // "项目交互", "NFT抽奖", "媒体互动"

    int currentIndex() const;
    CustomTabBar* tabBar() const { return m_tabs; }
    TaskProjectView* projectView(int index) const { return m_views.value(index); }
    // The dialog opened last, while it is open.
    TaskDialogFirstWidget* dialog() const;

    TaskDialogFirstWidget* _onCreate(std::optional<TaskItem> editorSender = std::nullopt);
    void _onStart();
    // "演练": dry-runs the selected rows of the shown list (all its rows when none is selected) and shows
    // the dry run's dialog.
    void _onDryRun();
    void _onStop();
    void _onDelete();
    // Selects the failed rows of the shown list (Start then runs them again).
    void _onRetryFailed();
    // "成功 N  失败 N  运行中 N" of the shown list.
    QString countsText() const;
    // The offer to run what a cut-off batch left, while there is one.
    ResumeBatchNotice* resumeNotice() const { return m_resumeNotice; }

private:
    ProviderContainer* m_ref;
    CustomTabBar* m_tabs;
    QStackedWidget* m_stack;
    QList<TaskProjectView*> m_views;
    QPointer<TaskDialogFirstWidget> m_dialog;
    QLabel* m_counts = nullptr;
    ResumeBatchNotice* m_resumeNotice = nullptr;
    QTimer* m_countsTimer = nullptr;
    void _redrawCounts();
};
