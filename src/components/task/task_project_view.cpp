#include "components/task/task_project_view.h"

#include "components/common/accessibility.h"
#include "components/common/confirm_dialog.h"
#include "components/common/copy_menu.h"
#include "components/common/icons.h"
#include "components/common/line.h"
#include "components/common/palette.h"
#include "components/task/task_category_view.h"
#include "components/task/task_list_model.h"
#include "provider/provider_container.h"
#include "utils/notices.h"
#include "components/common/style_roles.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QSet>
#include <QToolTip>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// The rounded panel behind the header and the rows.
class Panel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::kPanel);
        p.drawRoundedRect(rect(), 12, 12);
    }
};
} // namespace

TaskHeader::TaskHeader(std::function<void()> onSelectAll, QWidget* parent)
    : QWidget(parent), m_onSelectAll(std::move(onSelectAll))
{
    setObjectName(QStringLiteral("taskHeader"));
    setFixedHeight(56);
}

void TaskHeader::setChecked(bool on)
{
    m_on = on;
    update();
}

QRect TaskHeader::selectRect() const
{
    const TaskColumns c = TaskColumns::forWidth(width());
    return QRect(c.check - 4, 8, c.name - c.check - 4, height() - 16);
}

void TaskHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const TaskColumns c = TaskColumns::forWidth(width());
    QFont f = font();
    f.setPixelSize(14);
    p.setFont(f);
    // "un-checkbox" is the ticked look.
    p.drawPixmap(c.check, (height() - 20) / 2,
                 icons::pixmap(m_on ? QStringLiteral("un-checkbox.svg") : QStringLiteral("on-checkbox.svg"), QSize(20, 20)));
    p.setPen(palette::kMuted);
    auto cell = [&](int x, const QString& t) { p.drawText(QRect(x, 0, 400, height()), Qt::AlignLeft | Qt::AlignVCenter, t); };
    cell(c.serial, QStringLiteral("序号"));
    cell(c.name, QStringLiteral("钱包名字"));
    cell(c.address, QStringLiteral("Contract Address"));
    cell(c.status, QStringLiteral("Status"));
    cell(c.edit, QStringLiteral("Edit"));
}

void TaskHeader::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && selectRect().contains(e->position().toPoint()) && m_onSelectAll)
        m_onSelectAll();
}

TaskProjectView::TaskProjectView(ProviderContainer* ref, int index, EditFn onEdit, QWidget* parent)
    : QWidget(parent), m_ref(ref), m_index(index), m_onEdit(std::move(onEdit)),
      m_notifier(&taskListProvider(*ref, index))
{
    setObjectName(QStringLiteral("taskProjectView%1").arg(index));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 16, 0, 0);
    col->setSpacing(16);
    if (index == 0)
        _buildFilterBar(col);
    auto* panel = new Panel(this);
    auto* pcol = new QVBoxLayout(panel);
    pcol->setContentsMargins(0, 0, 0, 8);
    pcol->setSpacing(0);
    m_header = new TaskHeader([this] { _onSelectAll(); }, panel);
    a11y::makePressable(m_header, {.name = QStringLiteral("全选"), .checkBox = true,
                                   .checked = [this] { return m_selectAll; },
                                   .at = [h = m_header] { return h->selectRect().center(); }});
    pcol->addWidget(m_header);
    connect(m_notifier, &TaskListNotifier::published, this, &TaskProjectView::followShownRows);
    pcol->addWidget(new Line(0, 0, panel));
    if (index == 0)
        _buildTaskList(panel, pcol);
    else
        _buildComingSoon(panel, pcol);
    col->addWidget(panel, 1);
}

// Category 0's filter bar: a kind, then its option, shows only the rows of that kind.
void TaskProjectView::_buildFilterBar(QVBoxLayout* col)
{
    m_filterBar = new TaskCategoryView(
        std::nullopt, [this](const QString& k) { _onFilterKind(k); }, [this](const QString& o) { _onFilterOption(o); },
        true, std::nullopt, this);
    m_filterBar->setObjectName(QStringLiteral("taskFilterBar"));
    col->addWidget(m_filterBar);
}

// Category 0's rows (model/view); the copy menu and the full texts as tips come from eventFilter.
void TaskProjectView::_buildTaskList(QWidget* panel, QVBoxLayout* pcol)
{
    m_model = new TaskListModel(m_notifier, this);
    m_list = new QListView(panel);
    // Before anything asks for the list's accessible interface: each row's icons are buttons of their
    // own ("Edit acct00012"); the tick comes first, so Space on a row ticks it and starts nothing.
    auto part = [this](TaskRowDelegate::Part which) {
        return [this, which](int row) {
            return TaskRowDelegate::partRect(m_list->visualRect(m_model->index(row, 0)), which);
        };
    };
    a11y::setRowActions(m_list, {{QStringLiteral("勾选"), part(TaskRowDelegate::Part::select)},
                                 {QStringLiteral("Start"), part(TaskRowDelegate::Part::run),
                                  [this](int row) { // the same icon stops a running row
                                      return m_model->index(row, 0).data(TaskListModel::RunningRole).toBool()
                                                 ? QStringLiteral("Stop")
                                                 : QStringLiteral("Start");
                                  }},
                                 {QStringLiteral("Edit"), part(TaskRowDelegate::Part::edit)},
                                 {QStringLiteral("Delete"), part(TaskRowDelegate::Part::remove)}});
    m_list->setObjectName(QStringLiteral("taskList"));
    m_list->setAccessibleName(QStringLiteral("任务列表"));
    m_list->setModel(m_model);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(false);
    style_role::set(m_list, style_role::kClearList);
    m_list->setItemDelegate(_makeRowDelegate());
    pcol->addWidget(m_list, 1);
    m_list->viewport()->installEventFilter(this); // the copy menu and the full texts as tips
    connect(m_notifier, &NotifierBase::changed, this, [this] { syncFilterBar(); });
}

// What a row's icons do: tick, run or stop, edit (refused while the row runs), delete.
TaskRowDelegate* TaskProjectView::_makeRowDelegate()
{
    TaskListNotifier* n = m_notifier;
    return new TaskRowDelegate(
        {.toggleSelection = [n](const TaskItemPtr& r) { n->selectedOne(*r); },
         .runOrStop = [n](const TaskItemPtr& r) { n->startSingleTask(r->serialNum.value_or(-1)); },
         .edit =
             [this](const TaskItemPtr& r) {
                 if (r->isRunning()) {
                     showToast(QStringLiteral("任务进行中"));
                     return;
                 }
                 if (m_onEdit)
                     m_onEdit(*r);
             },
         .remove =
             [n](const TaskItemPtr& r) {
                 // A removed row's number must not stay ticked: a new row may get it again.
                 if (r->serialNum && n->state().selectedList.contains(*r->serialNum))
                     n->selectedOne(*r);
                 n->removeTask(r->serialNum);
             }},
        m_list);
}

// The other categories have no jobs yet.
void TaskProjectView::_buildComingSoon(QWidget* panel, QVBoxLayout* pcol)
{
    auto* soon = new QLabel(QStringLiteral("Coming soon"), panel);
    soon->setObjectName(QStringLiteral("comingSoon"));
    soon->setAlignment(Qt::AlignCenter);
    style_role::set(soon, style_role::kComingSoon);
    pcol->addWidget(soon, 1);
}

TaskProjectView::~TaskProjectView() = default;

void TaskProjectView::deleteSelected()
{
    // Only the ticked rows the list shows are deleted (a filter hides the others): the question counts those.
    QSet<int> shown;
    for (const TaskItemPtr& r : m_notifier->shownRows())
        if (r->serialNum)
            shown.insert(*r->serialNum);
    QList<int> chosen = m_notifier->state().selectedList;
    chosen.removeIf([&](int s) { return !shown.contains(s); });
    if (chosen.isEmpty())
        return;
    TaskListNotifier* n = m_notifier;
    askConfirm(this, QStringLiteral("确定删除选中的 %1 个任务吗？").arg(chosen.size()), QStringLiteral("删除"),
               [n, chosen] {
                   // The removed rows' numbers leave the selection first: new rows may get them again and
                   // must not come ticked. One removal per number, in selection order, as a single change
                   // of the list.
                   n->selectedAll(true);
                   n->removeTasks(chosen);
               });
}

QMenu* TaskProjectView::rowMenu(int row, QPoint globalPos, bool popup)
{
    const TaskItemPtr r = m_model ? m_model->rowAt(row) : nullptr;
    if (!r)
        return nullptr;
    const QString log = r->log.value_or(QString());
    return copyMenu(m_list,
                    {{QStringLiteral("name"), QStringLiteral("复制钱包名字"), r->model.accountName},
                     {QStringLiteral("address"), QStringLiteral("复制钱包地址"), r->model.address},
                     {QStringLiteral("contract"), QStringLiteral("复制合约地址"), r->contract.value_or(QString())},
                     {QStringLiteral("hash"), QStringLiteral("复制交易哈希"), lastTxHash(log)},
                     {QStringLiteral("log"), QStringLiteral("复制日志"), log}},
                    globalPos, popup);
}

bool TaskProjectView::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_list || watched != m_list->viewport())
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::ContextMenu) {
        auto* ce = static_cast<QContextMenuEvent*>(event);
        const QModelIndex idx = m_list->indexAt(ce->pos());
        if (idx.isValid())
            rowMenu(idx.row(), ce->globalPos());
        return true;
    }
    if (event->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(event);
        const QModelIndex idx = m_list->indexAt(he->pos());
        const TaskItemPtr r = idx.isValid() ? m_model->rowAt(idx.row()) : nullptr;
        if (r) {
            const TaskColumns c = TaskColumns::forWidth(m_list->viewport()->width());
            const int x = he->pos().x();
            const QString tip = x >= c.name && x < c.address     ? r->model.accountName
                                : x >= c.address && x < c.status ? r->model.address
                                : x >= c.status && x < c.edit    ? r->log.value_or(QString())
                                                                 : QString();
            if (!tip.isEmpty()) {
                QToolTip::showText(he->globalPos(), tip, m_list->viewport());
                return true;
            }
        }
        QToolTip::hideText();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TaskProjectView::_onSelectAll()
{
    // The box is about the rows shown: with none shown there is nothing to tick.
    if (m_notifier->shownRows().isEmpty()) {
        setSelectAllFlag(false);
        return;
    }
    setSelectAllFlag(!m_selectAll);
    m_notifier->selectedAll(!m_selectAll);
}

void TaskProjectView::setSelectAllFlag(bool on)
{
    if (m_selectAll == on)
        return;
    m_selectAll = on;
    if (m_header)
        m_header->setChecked(on);
}

void TaskProjectView::followShownRows(const TaskListChange& change)
{
    // Ticking or unticking single rows leaves the box as it is; when the rows shown change (added,
    // removed, another filter), the box says again whether every shown row is ticked, and an empty list
    // is never ticked.
    if (change.kind != TaskListChange::structure)
        return;
    const QSet<int> shown = m_notifier->shownSerials();
    const QList<int> ticked = m_notifier->shownSelection(); // each shown row at most once
    setSelectAllFlag(!shown.isEmpty() && ticked.size() == shown.size());
}

void TaskProjectView::_onFilterKind(const QString& kind) { m_filterCategory = kind; }

void TaskProjectView::_onFilterOption(const QString& option)
{
    if (m_filterMethod && option == *m_filterMethod) {
        m_filterCategory.reset();
        m_filterMethod.reset();
        m_notifier->filterClear();
        return;
    }
    m_filterMethod = option;
    m_notifier->filter(m_filterCategory.value_or(QString()), option);
}

void TaskProjectView::syncFilterBar()
{
    if (!m_filterBar)
        return;
    const auto& s = m_notifier->state();
    const std::optional<QString> marked = s.isFilter ? s.category : std::nullopt;
    if (marked.value_or(QString()) != m_filterBar->markedKind())
        m_filterBar->setArgs(marked, std::nullopt);
    // The filter switched off from outside (a resumed batch of several kinds): the next tap switches it on.
    if (!s.isFilter && m_filterMethod) {
        m_filterCategory.reset();
        m_filterMethod.reset();
    }
    // A row added while the filter was on switched it to the row's kind: follow.
    if (s.isFilter && s.category && m_filterCategory != s.category) {
        m_filterCategory = s.category;
        m_filterMethod = s.category;
    }
}
