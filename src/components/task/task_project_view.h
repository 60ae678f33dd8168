#pragma once
// The list of one task category: for index 0 the filter bar, then a panel with the header row and the
// task rows (model/view); for the other indexes the header and "Coming soon".
#include "provider/task_list_provider.h"

#include <QWidget>
#include <functional>
#include <optional>

class ProviderContainer;
class QListView;
class TaskCategoryView;
class TaskListModel;
class TaskRowDelegate;
class QMenu;
class QVBoxLayout;
class TaskHeader;

class TaskProjectView : public QWidget {
    Q_OBJECT
public:
    using EditFn = std::function<void(const TaskItem&)>;
    TaskProjectView(ProviderContainer* ref, int index, EditFn onEdit, QWidget* parent = nullptr);
    ~TaskProjectView() override;

    int index() const { return m_index; }
    TaskListNotifier& notifier() const { return *m_notifier; }
    QListView* listView() const { return m_list; }
    TaskListModel* model() const { return m_model; }
    TaskCategoryView* filterBar() const { return m_filterBar; }
    bool selectAllFlag() const { return m_selectAll; }

    void _onSelectAll();
    // "Delete" of the Task page: after the user confirms, removes the selected rows of this list.
    void deleteSelected();
    // A tap on a kind of the filter bar (kind, then its only option).
    void _onFilterKind(const QString& kind);
    void _onFilterOption(const QString& option);

    // The copy menu of a row (name, address, contract, last transaction hash, log); not shown when
    // popup is false (tests). Null for a row that does not exist.
    QMenu* rowMenu(int row, QPoint globalPos, bool popup = true);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The parts of the view, built in reading order.
    void _buildFilterBar(QVBoxLayout* col);
    void _buildTaskList(QWidget* panel, QVBoxLayout* pcol);
    TaskRowDelegate* _makeRowDelegate();
    void _buildComingSoon(QWidget* panel, QVBoxLayout* pcol);
    void syncFilterBar();
    void setSelectAllFlag(bool on);
    void followShownRows(const TaskListChange& change);

    ProviderContainer* m_ref;
    int m_index;
    EditFn m_onEdit;
    TaskListNotifier* m_notifier;
    std::optional<QString> m_filterCategory;
    std::optional<QString> m_filterMethod;
    bool m_selectAll = false;
    TaskCategoryView* m_filterBar = nullptr;
    TaskHeader* m_header = nullptr;
    QListView* m_list = nullptr;
    TaskListModel* m_model = nullptr;
};

// The header row: select-all box and "序号", "钱包名字", "Contract Address", "Status", "Edit".
class TaskHeader : public QWidget {
    Q_OBJECT
public:
    TaskHeader(std::function<void()> onSelectAll, QWidget* parent = nullptr);
    void setChecked(bool on);
    bool isChecked() const { return m_on; }
    // Where the select-all box and "序号" are (tests tap there).
    QRect selectRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    std::function<void()> m_onSelectAll;
    bool m_on = false;
};
