/*
 * Shows the task list: the model mirrors the notifier's rows and selection for Qt's views, and the
 * delegate paints each row and handles clicks on it. When the notifier publishes a change, the
 * model works out which rows are affected and emits the narrowest signal it can, so a view need
 * not start over. Row contents are read through shared pointers, and a map from serial number to
 * position finds rows without a search. Painting and click handling use the same column and
 * rectangle functions, so an icon is clickable where it is drawn. The delegate changes nothing
 * itself but calls back with the row.
 */
#include "components/task/task_list_model.h"

#include "components/common/accessibility.h"
#include "components/common/icons.h"
#include "provider/job_outcome.h"
#include "components/common/palette.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace {
// Side length of the icons in pixels; the columns, the click areas and the painting all build on
// it.
constexpr int kIcon = 20;
} // namespace

// ---- model ------------------------------------------------------------------------------------

TaskListModel::TaskListModel(TaskListNotifier* notifier, QObject* parent)
    : QAbstractListModel(parent), m_notifier(notifier)
{
    // Takes over the notifier's present rows and selection first, because published() reports only
    // what changes from then on.
    m_rows = notifier->shownRows();
    rebuildPositions();
    for (int s : notifier->state().selectedList)
        m_selected.insert(s);
    connect(notifier, &TaskListNotifier::published, this, &TaskListModel::onPublished);
}

// A flat list: Qt asks for the children of a row too, and the answer must be 0.
int TaskListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

// Used by data() and by the painter, so the tooltip, the accessible text and the drawn text agree.
QString TaskListModel::statusText(const TaskItem& row)
{
    const QString log = row.log.value_or(QString());
    switch (row.status) {
    case TaskStatus::success: return QStringLiteral("Execution Successful: ") + log;
    case TaskStatus::fail: return QStringLiteral("Execution exceptions: ") + log;
    case TaskStatus::progress: return QStringLiteral("In progress: ") + log;
    case TaskStatus::stopped: // the stop's own reason says the same thing again: not repeated
        return log.isEmpty() || log == JobOutcomeTracker::kStoppedReason ? QStringLiteral("Stopped by user")
                                                                        : QStringLiteral("Stopped by user: ") + log;
    case TaskStatus::unconfirmed: return QStringLiteral("Sent, unconfirmed: ") + log;
    case TaskStatus::idle: break;
    }
    return QStringLiteral("idle");
}

QVariant TaskListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const TaskItem& r = *m_rows[index.row()];
    switch (role) {
    // A row without a serial number shows as 0 but is looked up as -1, here and in the position
    // map.
    case SerialRole: return r.serialNum.value_or(0);
    case SelectedRole: return m_selected.contains(r.serialNum.value_or(-1));
    case RunningRole: return r.isRunning();
    case StatusRole: return r.statusName().value_or(QString());
    case Qt::DisplayRole:
    case StatusTextRole: return statusText(r);
    case Qt::ToolTipRole: {
        // The whole text: the row cuts it after three lines.
        const QString text = statusText(r);
        // An idle row has no tooltip: an empty QVariant makes the view show none.
        return r.status != TaskStatus::idle ? text : QVariant();
    }
    case AccountNameRole:
    case a11y::kRowNameRole: return r.model.accountName;
    case AddressRole: return r.model.address;
    case Qt::AccessibleTextRole:
        // The last three values go in with one arg() call, which fills its places in a single
        // pass. A "%3" inside an account name is therefore kept as text.
        return QStringLiteral("%1 %2 %3 %4").arg(r.serialNum.value_or(0)).arg(r.model.accountName, r.model.address,
                                                                                statusText(r));
    default: return {};
    }
}

void TaskListModel::rebuildPositions()
{
    m_pos.clear();
    m_pos.reserve(m_rows.size());
    // Goes from the last row to the first, so that with equal keys the first row overwrites the
    // others. If rows 2 and 5 both lack a serial number, -1 leads to row 2.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i)
        m_pos.insert(m_rows[i]->serialNum.value_or(-1), i);
}

// Handles three kinds of change: the contents of some rows, the selection, and the list itself.
// The first two keep m_rows and its positions as they are; the last fetches the rows again.
void TaskListModel::onPublished(const TaskListChange& change)
{
    if (change.kind == TaskListChange::rows) {
        for (int s : change.serials) {
            const int i = m_pos.value(s, -1);
            // Serial numbers not shown have no position and are skipped. The comparison also
            // rejects a row without a serial number, since an empty optional never equals a
            // number.
            if (i >= 0 && m_rows[i]->serialNum == s)
                emit dataChanged(index(i), index(i));
        }
        return;
    }
    if (change.kind == TaskListChange::selection) {
        QSet<int> next;
        const auto& sel = m_notifier->state().selectedList;
        next.reserve(sel.size());
        for (int s : sel)
            next.insert(s);
        // Gathers the rows whose mark changes either way. From {1, 2} to {2, 3}, 3 is newly marked
        // and 1 no longer is, while 2 is left alone.
        QList<int> changedRows;
        for (int s : next)
            if (!m_selected.contains(s))
                changedRows << m_pos.value(s, -1);
        for (int s : m_selected)
            if (!next.contains(s))
                changedRows << m_pos.value(s, -1);
        // Replaced before any signal goes out: views read the selection back from the model while
        // handling dataChanged.
        m_selected = std::move(next);
        // Serial numbers that are selected but not among the shown rows have position -1.
        changedRows.removeAll(-1);
        // With many changes, such as selecting everything, one signal for the whole range is
        // cheaper than one per row.
        if (changedRows.size() > 64) {
            if (!m_rows.isEmpty())
                emit dataChanged(index(0), index(int(m_rows.size()) - 1));
        } else {
            for (int i : changedRows)
                emit dataChanged(index(i), index(i));
        }
        return;
    }

    // The list itself changed: find the smallest change that explains it.
    QList<TaskItemPtr> next = m_notifier->shownRows();
    // Read again before the signals below, so that rows repainted because of them get their
    // current mark.
    m_selected.clear();
    for (int s : m_notifier->state().selectedList)
        m_selected.insert(s);
    const qsizetype oldN = m_rows.size(), newN = next.size();
    // p counts the rows that are equal at the start. Rows are compared as pointers, not by their
    // contents, so a row that was replaced by a new object counts as different.
    qsizetype p = 0;
    while (p < oldN && p < newN && m_rows[p] == next[p])
        ++p;
    qsizetype tail = 0;
    // Counts the equal rows at the end, but never into the part p already covers; otherwise a row
    // could be counted twice and the sums below would be wrong.
    while (tail < oldN - p && tail < newN - p && m_rows[oldN - 1 - tail] == next[newN - 1 - tail])
        ++tail;
    // The same rows in the same order: their contents may still have changed, so all are
    // repainted.
    if (p == oldN && p == newN) {
        if (newN)
            emit dataChanged(index(0), index(int(newN) - 1));
        return;
    }
    // From [A, B, C] to [A, X, Y, B, C], p is 1 and tail is 2, which together cover all three old
    // rows. The new ones are 1 to 1 + 5 - 3 - 1 = 2.
    if (newN > oldN && p + tail == oldN) { // rows inserted at p
        beginInsertRows({}, int(p), int(p + newN - oldN - 1));
        // Qt requires the data to change between the begin and end calls, and the positions must
        // be right before the end call lets views read again.
        m_rows = std::move(next);
        // Appending moves no existing row, so their positions stay valid. A serial number already
        // in the map keeps its first row, as in rebuildPositions().
        if (p == oldN) { // appended: only the new rows need a position
            for (qsizetype i = oldN; i < newN; ++i)
                if (const int s = m_rows[i]->serialNum.value_or(-1); !m_pos.contains(s))
                    m_pos.insert(s, int(i));
        } else {
            rebuildPositions();
        }
        endInsertRows();
    } else if (newN < oldN && p + tail == newN) { // rows removed at p
        // From [A, B, C, D] to [A, D], p and tail are both 1, and the rows removed are 1 to 1 + 4
        // - 2 - 1 = 2.
        beginRemoveRows({}, int(p), int(p + oldN - newN - 1));
        m_rows = std::move(next);
        rebuildPositions();
        endRemoveRows();
    } else if (newN == oldN && p + tail == newN - 1) { // one row replaced (an edit)
        // From [A, B, C] to [A, X, C] the number of rows stays the same, so no structural signal
        // is needed. Positions are rebuilt because the new row may have another serial number.
        m_rows = std::move(next);
        rebuildPositions();
        emit dataChanged(index(int(p)), index(int(p)));
    } else {
        // Anything else, such as a new order or several separate edits, is a full reset, after
        // which views read everything again.
        beginResetModel();
        m_rows = std::move(next);
        rebuildPositions();
        endResetModel();
    }
}

// ---- layout -----------------------------------------------------------------------------------

TaskColumns TaskColumns::forWidth(int width)
{
    // All values are offsets from the row's left edge. At width 1200, status starts at 706 and
    // edit at max(866, 1046) = 1046. Below 1020 the icons stop moving left and stay at 866, so the
    // status text keeps its room and the row runs past the right edge.
    TaskColumns c;
    c.check = 24;
    c.serial = c.check + kIcon + 12;
    c.name = c.serial + 70;
    c.address = c.name + 190;
    c.status = c.address + 390;
    c.right = width - 24;
    c.edit = std::max(c.status + 160, c.right - 130);
    return c;
}

// ---- row painter ------------------------------------------------------------------------------

TaskRowDelegate::TaskRowDelegate(Callbacks callbacks, QObject* parent)
    : QStyledItemDelegate(parent), m_cb(std::move(callbacks))
{
}

QSize TaskRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(option.rect.width(), TaskColumns::kRowHeight);
}

QRect TaskRowDelegate::partRect(const QRect& row, Part part)
{
    const TaskColumns c = TaskColumns::forWidth(row.width());
    const int y = row.top() + (TaskColumns::kRowHeight - kIcon) / 2;
    switch (part) {
    // Covers the checkbox and the serial number together, so a click on the number also toggles
    // the row.
    case Part::select: return QRect(row.left() + c.check - 4, row.top() + 10, c.name - c.check - 4, row.height() - 20);
    case Part::run: return QRect(row.left() + c.edit, y, kIcon, kIcon);
    case Part::edit: return QRect(row.left() + c.edit + 40, y, kIcon, kIcon);
    case Part::remove: return QRect(row.left() + c.edit + 80, y, kIcon, kIcon);
    case Part::none: break;
    }
    return {};
}

TaskRowDelegate::Part TaskRowDelegate::partAt(const QRect& row, const QPoint& pos)
{
    // Each area is widened by 6 pixels to make it easier to hit. The icons are 20 wide and 40
    // apart, so the widened areas are still 8 pixels from each other and a point belongs to one
    // part at most.
    for (Part p : {Part::select, Part::run, Part::edit, Part::remove})
        if (partRect(row, p).adjusted(-6, -6, 6, 6).contains(pos))
            return p;
    return Part::none;
}

namespace {
// Draws text wrapped into at most maxLines lines, the last one cut with an ellipsis.
void drawWrapped(QPainter* p, const QRect& box, const QString& text, int maxLines)
{
    const QFontMetrics fm(p->font());
    QTextLayout layout(text, p->font());
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    QStringList lines;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A line knows how much text it holds only once its width is set, so this must come before
        // textLength() is read.
        line.setLineWidth(box.width());
        // On the last line allowed, everything that remains is taken and cut to the width. With
        // maxLines 3, two lines are wrapped normally and the third carries the rest.
        if (lines.size() == maxLines - 1) {
            lines << fm.elidedText(text.mid(line.textStart()), Qt::ElideRight, box.width());
            break;
        }
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    const int lh = fm.lineSpacing();
    // Centres the block of lines vertically, so one line sits in the middle of the row.
    int y = box.top() + (box.height() - lh * int(lines.size())) / 2;
    for (const QString& l : lines) {
        p->drawText(QRect(box.left(), y, box.width(), lh), Qt::AlignLeft | Qt::AlignVCenter, l.trimmed());
        y += lh;
    }
}
} // namespace

void TaskRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The cast needs the view to show a TaskListModel directly; with a proxy model in between,
    // index.model() would be another type.
    const auto* model = static_cast<const TaskListModel*>(index.model());
    const TaskItemPtr row = model->rowAt(index.row());
    if (!row)
        return;
    // The view paints all rows with one painter, so the font and pen set here must be undone at
    // the end.
    p->save();
    const QRect r = option.rect;
    const TaskColumns c = TaskColumns::forWidth(r.width());
    QFont f = option.font;
    f.setPixelSize(14);
    p->setFont(f);
    const int midY = r.top() + (TaskColumns::kRowHeight - kIcon) / 2;

    // "un-checkbox" is the ticked look.
    const bool selected = model->isSelected(row->serialNum.value_or(-1));
    p->drawPixmap(r.left() + c.check, midY,
                  icons::pixmap(selected ? QStringLiteral("un-checkbox.svg") : QStringLiteral("on-checkbox.svg"),
                                QSize(kIcon, kIcon)));
    p->setPen(palette::kText);
    const QFontMetrics fm(f);
    auto cell = [&](int x0, int x1, const QString& text) {
        // Leaves 12 pixels free before the next column: the serial cell runs from 56 to 126 and
        // draws in 58 of them. Longer text is cut with an ellipsis.
        const QRect box(r.left() + x0, r.top(), x1 - x0 - 12, TaskColumns::kRowHeight);
        p->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(text, Qt::ElideRight, box.width()));
    };
    cell(c.serial, c.name, QString::number(row->serialNum.value_or(0)));
    cell(c.name, c.address, row->model.accountName);
    cell(c.address, c.status, row->model.address);

    QString icon;
    QColor color = palette::kText;
    switch (row->status) {
    case TaskStatus::success:
        icon = QStringLiteral("tick-circle.svg");
        color = palette::kStatusSuccess;
        break;
    case TaskStatus::fail:
        icon = QStringLiteral("close-circle.svg");
        color = palette::kStatusFail;
        break;
    case TaskStatus::progress:
        icon = QStringLiteral("frame.svg");
        color = palette::kStatusRunning;
        break;
    case TaskStatus::stopped:
        icon = QStringLiteral("close-circle.svg");
        color = palette::kStatusStopped;
        break;
    case TaskStatus::unconfirmed:
        icon = QStringLiteral("frame.svg");
        color = palette::kAttention;
        break;
    case TaskStatus::idle: break;
    }
    // Without an icon the text starts at the column itself; with one it moves right by 20 + 8
    // pixels, from 706 to 734.
    int textX = c.status;
    if (!icon.isEmpty()) {
        p->drawPixmap(r.left() + c.status, midY, icons::pixmap(icon, QSize(kIcon, kIcon), color));
        textX += kIcon + 8;
    }
    p->setPen(color);
    // Ends 20 pixels before the run icon. In a row 1200 wide that leaves 1046 - 734 - 20 = 292
    // pixels for each of the three lines.
    drawWrapped(p, QRect(r.left() + textX, r.top() + 4, c.edit - textX - 20, TaskColumns::kRowHeight - 8),
                TaskListModel::statusText(*row), 3);

    // Shows what a click would do: stop for a running row, play for any other. The place comes
    // from partRect(), which partAt() uses for the clicks too.
    p->drawPixmap(partRect(r, Part::run).topLeft(),
                  icons::pixmap(row->isRunning() ? QStringLiteral("stop.svg") : QStringLiteral("play.svg"),
                                QSize(kIcon, kIcon)));
    p->drawPixmap(partRect(r, Part::edit).topLeft(), icons::pixmap(QStringLiteral("edit.svg"), QSize(kIcon, kIcon)));
    p->drawPixmap(partRect(r, Part::remove).topLeft(),
                  icons::pixmap(QStringLiteral("trash.svg"), QSize(kIcon, kIcon), palette::kDanger));
    // bottom() is the last pixel line inside the row, so the separator is not painted over by the
    // next row.
    p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), palette::kRowSeparator);
    p->restore();
}

bool TaskRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    // Acts on the release of the left button only, so one click gives one action. Returning false
    // leaves other events to the view.
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() != Qt::LeftButton)
        return false;
    const TaskItemPtr row = static_cast<TaskListModel*>(model)->rowAt(index.row());
    if (!row)
        return false;
    switch (partAt(option.rect, me->position().toPoint())) {
    case Part::select:
        // A callback may be left unset; the click still counts as handled, so the view does
        // nothing else with it.
        if (m_cb.toggleSelection)
            m_cb.toggleSelection(row);
        return true;
    case Part::run:
        if (m_cb.runOrStop)
            m_cb.runOrStop(row);
        return true;
    case Part::edit:
        if (m_cb.edit)
            m_cb.edit(row);
        return true;
    case Part::remove:
        if (m_cb.remove)
            m_cb.remove(row);
        return true;
    case Part::none: break;
    }
    return false;
}
