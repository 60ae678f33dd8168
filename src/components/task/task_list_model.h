#pragma once
// The rows of one task list (model/view): the shown TaskItems of a TaskListNotifier, their selection
// mark, and the painter of one row (ListAddressEditItem) with its tap targets.
//
// The model follows the notifier's publications: a line of a running job redraws that one row
// (dataChanged), a selection change redraws the rows whose mark changed, an added or removed row is an
// insert or a remove; only other changes reset the model.
#include "provider/task_list_provider.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QStyledItemDelegate>
#include <functional>

class TaskListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SerialRole = Qt::UserRole + 1, SelectedRole, RunningRole, StatusRole, StatusTextRole,
                AccountNameRole, AddressRole };

    explicit TaskListModel(TaskListNotifier* notifier, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    TaskItemPtr rowAt(int row) const { return m_rows.value(row); }
    int rowOf(int serialNum) const { return m_pos.value(serialNum, -1); }
    bool isSelected(int serialNum) const { return m_selected.contains(serialNum); }
    TaskListNotifier* notifier() const { return m_notifier; }

    // The status text of a row, as the list shows it.
    static QString statusText(const TaskItem& row);

private:
    void onPublished(const TaskListChange& change);
    void rebuildPositions();

    TaskListNotifier* m_notifier;
    QList<TaskItemPtr> m_rows;
    QHash<int, int> m_pos; // serial number -> row
    QSet<int> m_selected;
};

// Column layout shared by the header and the rows.
struct TaskColumns {
    static constexpr int kRowHeight = 75;
    int check, serial, name, address, status, edit, right;
    static TaskColumns forWidth(int width);
};

// Paints one task row and turns taps on its parts into the row's four callbacks.
class TaskRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Part { none, select, run, edit, remove };
    struct Callbacks {
        std::function<void(const TaskItemPtr&)> toggleSelection;
        std::function<void(const TaskItemPtr&)> runOrStop;
        std::function<void(const TaskItemPtr&)> edit;
        std::function<void(const TaskItemPtr&)> remove;
    };

    TaskRowDelegate(Callbacks callbacks, QObject* parent = nullptr);

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where a part of a row lies within the row's rectangle (tests tap there).
    static QRect partRect(const QRect& row, Part part);
    static Part partAt(const QRect& row, const QPoint& pos);

private:
    Callbacks m_cb;
};
