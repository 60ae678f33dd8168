/*
 * Builds the history dialog around a HistoryModel filled from the run journal. The newest runs are
 * read at once and a long history replaces them later, while ids reported as changed are gathered
 * and merged in by a timer. Filter changes, merges and moves in the table all end in _showRun(),
 * which fills the details, the hash list and the replace bar for the table's current row.
 * m_shownRun carries the chosen run's id across filter steps and merges, because row numbers
 * shift.
 */
#include "components/history/history_dialog_widget.h"

#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/common/dialog_frame.h"
#include "components/common/dialog_header.h"
#include "components/common/file_dialogs.h"
#include "components/common/palette.h"
#include "components/common/style_roles.h"
#include "components/common/confirm_dialog.h"
#include "components/history/history_model.h"
#include "provider/provider_container.h"
#include "provider/tx_replacement.h"
#include "utils/global_ref.h"
#include "utils/notices.h"
#include "utils/run_journal.h"
#include "utils/preferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QMenu>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>

HistoryDialogWidget::HistoryDialogWidget(RunJournal& journal, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_journal(journal)
{
    setObjectName(QStringLiteral("historyDialog"));
    // The frameless window has a see-through background; what is visible behind the widgets comes
    // from paintEvent().
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    QSize size(1240, 800);
    // The dialog stays 60 px smaller than the window in each direction, but the minimum is applied
    // last and wins: a 1280x720 window gives 1220x660, while a 900x600 window gives 840x540 and
    // then 900x560.
    if (parent && parent->window())
        size = size.boundedTo(parent->window()->size() - QSize(60, 60)).expandedTo(QSize(900, 560));
    setFixedSize(size);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(32, 24, 32, 28);
    col->setSpacing(12);

    col->addLayout(makeDialogHeader(this, QStringLiteral("历史记录"), QStringLiteral("historyClose")).row);

    // The order matters: the table part creates m_model, which loading fills, and the kind filter
    // is then filled from the loaded runs. The first _applyFilter() runs inside _connectFilters()
    // and needs the widgets of all three parts.
    _buildFilterBar(col);
    _buildRunTable(col);
    _buildRunDetails(col);
    _loadRuns();
    _connectFilters();
    _followJournal();
}

// The filter bar (wallet, kind, outcome, dates, export) and the count of runs shown under it.
void HistoryDialogWidget::_buildFilterBar(QVBoxLayout* col)
{
    auto* bar = new QHBoxLayout;
    bar->setSpacing(10);
    // The wallet filter is wired here through its callback, so _connectFilters() has no connection
    // for it.
    m_wallet = new SearchInput(QStringLiteral("钱包名字或地址"), [this](const QString&) { _applyFilter(); }, this);
    m_wallet->setObjectName(QStringLiteral("historyWalletFilter"));
    bar->addWidget(m_wallet, 1);
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("historyKindFilter"));
    m_kind->setMinimumWidth(170);
    bar->addWidget(m_kind);
    m_outcome = new QComboBox(this);
    m_outcome->setObjectName(QStringLiteral("historyOutcomeFilter"));
    // _applyFilter() reads the item data, not the label; the entry for all outcomes carries an
    // empty string.
    m_outcome->addItem(QStringLiteral("全部结果"), QString());
    // These strings are both label and filter value. "unconfirmed" is also compared literally in
    // replaceShownRun() and _showRun(), so a renamed outcome has to change there too.
    for (const QString& o : {QStringLiteral("success"), QStringLiteral("fail"), QStringLiteral("stopped"),
                             QStringLiteral("interrupted"), QStringLiteral("unconfirmed"), HistoryModel::runningName()})
        m_outcome->addItem(o, o);
    bar->addWidget(m_outcome);
    m_useDates = new QCheckBox(QStringLiteral("日期"), this);
    m_useDates->setObjectName(QStringLiteral("historyDateFilter"));
    bar->addWidget(m_useDates);
    m_from = new QDateEdit(QDate::currentDate().addDays(-7), this);
    m_to = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit* e : {m_from, m_to}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // Matches the unticked check box; its toggled handler enables both edits later.
        e->setEnabled(false);
    }
    m_from->setObjectName(QStringLiteral("historyFrom"));
    m_to->setObjectName(QStringLiteral("historyTo"));
    bar->addWidget(m_from);
    bar->addWidget(new QLabel(QStringLiteral("至"), this));
    bar->addWidget(m_to);
    auto* exportButton = new CommonButton(QStringLiteral("导出CSV"), [this] { _export(); }, {.width = 112}, this);
    exportButton->setObjectName(QStringLiteral("historyExport"));
    bar->addWidget(exportButton);
    col->addLayout(bar);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("historyCount"));
    style_role::set(m_count, style_role::kCaption);
    col->addWidget(m_count);
}

// The runs, one per row; a row's menu copies the cell.
void HistoryDialogWidget::_buildRunTable(QVBoxLayout* col)
{
    m_model = new HistoryModel(this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("historyTable"));
    m_table->setAccessibleName(QStringLiteral("历史记录"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setTabKeyNavigation(false); // Tab leaves the table (the arrows move in it)
    m_table->setWordWrap(false);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(34);
    QHeaderView* h = m_table->horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(true);
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Starting widths in column order. They are set after setModel(), because the header has no
    // sections to resize before that. The last column stretches to fill the rest.
    const int widths[] = {150, 110, 150, 120, 70, 100, 200};
    for (int i = 0; i < int(std::size(widths)); ++i)
        h->resizeSection(i, widths[i]);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = m_table->indexAt(pos);
        if (!index.isValid())
            return;
        QMenu menu(this);
        menu.addAction(QStringLiteral("复制"), this, [this, index] { copyCell(index); });
        menu.exec(m_table->viewport()->mapToGlobal(pos));
    });
    // setModel() gives the view a new selection model, so this connection has to come after it;
    // replacing the model later would drop it silently.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { _showRun(); });
    col->addWidget(m_table, 1);
}

// The chosen run: its details and its transaction hashes (copy, open in the explorer).
void HistoryDialogWidget::_buildRunDetails(QVBoxLayout* col)
{
    m_details = new QLabel(this);
    m_details->setObjectName(QStringLiteral("historyDetails"));
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_details->setWordWrap(true);
    style_role::set(m_details, style_role::kCaption);
    col->addWidget(m_details);
    m_hashes = new QListWidget(this);
    m_hashes->setObjectName(QStringLiteral("historyHashes"));
    m_hashes->setAccessibleName(QStringLiteral("交易哈希"));
    m_hashes->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_hashes->setFixedHeight(96);
    m_hashes->setToolTip(QStringLiteral("双击在区块浏览器中打开"));
    m_hashes->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_hashes, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QListWidgetItem* item = m_hashes->itemAt(pos);
        // A right click outside the selection moves the selection to that item first, while a
        // right click inside it keeps a multiple selection, so "复制" copies what the user sees
        // marked.
        if (item && !item->isSelected())
            m_hashes->setCurrentItem(item);
        QMenu menu(this);
        menu.addAction(QStringLiteral("复制"), this, &HistoryDialogWidget::copyHashes);
        if (item) {
            // The text is copied rather than the item pointer kept: a merge can run while the menu
            // is open, and _showRun() deletes the items when it clears the list.
            const QString hash = item->text();
            QAction* open = menu.addAction(QStringLiteral("在区块浏览器中打开"), this, [this, hash] { openExplorer(hash); });
            open->setEnabled(!explorerUrl(hash).isEmpty());
        }
        menu.exec(m_hashes->viewport()->mapToGlobal(pos));
    });
    connect(m_hashes, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { openExplorer(item->text()); });
    auto* copyShortcut = new QAction(this);
    copyShortcut->setShortcut(QKeySequence::Copy);
    // The shortcut works only while the list itself has the focus, so copying in the details label
    // or the gas field keeps its usual meaning.
    copyShortcut->setShortcutContext(Qt::WidgetShortcut);
    connect(copyShortcut, &QAction::triggered, this, &HistoryDialogWidget::copyHashes);
    m_hashes->addAction(copyShortcut);
    col->addWidget(m_hashes);

    // A run whose transaction is still unconfirmed can be sped up or cancelled (same nonce, higher fees,
    // within the cap the user gives and confirms).
    m_replaceBar = new QWidget(this);
    m_replaceBar->setObjectName(QStringLiteral("historyReplaceBar"));
    auto* bar = new QHBoxLayout(m_replaceBar);
    bar->setContentsMargins(0, 8, 0, 0);
    bar->setSpacing(10);
    auto* capLabel = new QLabel(QStringLiteral("最高 gas (gwei)"), m_replaceBar);
    bar->addWidget(capLabel);
    m_gasCap = new QLineEdit(m_replaceBar);
    m_gasCap->setObjectName(QStringLiteral("historyGasCap"));
    m_gasCap->setPlaceholderText(QStringLiteral("不填写则按替换所需提高"));
    m_gasCap->setAccessibleName(QStringLiteral("最高 gas (gwei)"));
    // Up to six digits and nine decimals: 123456.5 can be typed, 1234567 cannot. Nine decimals of
    // a gwei go down to one wei.
    m_gasCap->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,6}(\\.\\d{0,9})?")), m_gasCap));
    capLabel->setBuddy(m_gasCap);
    bar->addWidget(m_gasCap, 1);
    m_speedUp = new CommonButton(QStringLiteral("加速"), [this] { replaceShownRun(true); }, {.width = 96}, m_replaceBar);
    m_speedUp->setObjectName(QStringLiteral("historySpeedUp"));
    m_speedUp->setAccessibleName(QStringLiteral("加速"));
    bar->addWidget(m_speedUp);
    m_cancelTx = new CommonButton(QStringLiteral("取消交易"), [this] { replaceShownRun(false); }, {.width = 96}, m_replaceBar);
    m_cancelTx->setObjectName(QStringLiteral("historyCancelTx"));
    m_cancelTx->setAccessibleName(QStringLiteral("取消交易"));
    bar->addWidget(m_cancelTx);
    // Hidden until _showRun() finds an unconfirmed run.
    m_replaceBar->setVisible(false);
    col->addWidget(m_replaceBar);
}

// Checks the current run, asks the user and starts the replacement job from the confirmation
// callback. Nothing happens without a current run, for an outcome other than "unconfirmed", or
// when no provider container is set.
void HistoryDialogWidget::replaceShownRun(bool speedUp)
{
    const RunRecord* r = m_model->run(m_table->currentIndex().row());
    ProviderContainer* ref = GlobalRef::instance().ref;
    if (!r || r->outcome != QLatin1String("unconfirmed") || !ref)
        return;
    // A copy, because the callback runs after the user answers and a merge may have changed the
    // model's records by then.
    const RunRecord run = *r;
    // "0" stands for no cap, in the question below as well as in the call to makeFor(): an empty
    // field asks without a limit, while 30 asks with a maximum of 30 gwei.
    const QString cap = m_gasCap->text().trimmed().isEmpty() ? QStringLiteral("0") : m_gasCap->text().trimmed();
    const auto kind = speedUp ? txreplacement::Kind::speedUp : txreplacement::Kind::cancel;
    // Takes the part after the last arrow, so for "A → B" the question names B, the newest
    // replacement. Text without an arrow is used whole.
    const QString target = run.chainText().section(QStringLiteral(" → "), -1);
    const QString text = QStringLiteral("%1：以相同 nonce 发送新交易替换 %2，%3。\n确定吗？")
                             .arg(txreplacement::kindName(kind), target,
                                  cap == QLatin1String("0") ? QStringLiteral("费用按替换所需提高，不设上限")
                                                            : QStringLiteral("最高 gas %1 gwei").arg(cap));
    // The callback holds the container through a QPointer, which turns null if the container is
    // destroyed while the question is open; the job is then not made.
    askConfirm(this, text, txreplacement::kindName(kind), [ref = QPointer<ProviderContainer>(ref), kind, run, cap] {
        if (!ref)
            return;
        QString why;
        JobRun::Ptr job = txreplacement::makeFor(*ref, kind, run, cap, &why);
        // makeFor() can refuse; the reason it leaves in why is shown and no job starts.
        if (!job) {
            showToast(why);
            return;
        }
        job->start();
        showToast(txreplacement::kindName(kind) + QStringLiteral("已开始，结果见历史记录"));
    });
}

// The newest runs at once; a long history follows from a thread of its own.
void HistoryDialogWidget::_loadRuns()
{
    constexpr int kFirst = 200;
    m_model->setRuns(m_journal.loadRecentRuns(kFirst));
    // A full first batch means there may be more: 199 runs are taken as the whole history, while
    // exactly 200 start the background read even if nothing older exists.
    if (m_model->totalCount() >= kFirst) {
        // Set before the read starts, so that _followJournal() also records the changes
        // _allLoaded() has to merge again.
        m_loading = true;
        m_journal.loadRunsInBackground(this, [this](QList<RunRecord> runs) { _allLoaded(std::move(runs)); });
    }
}

// Every filter change shows the matching runs; the kinds offered are those in the journal.
void HistoryDialogWidget::_connectFilters()
{
    // The kinds are filled before the connections exist; the single _applyFilter() at the end then
    // does the first filtering and selects a row.
    _refreshKinds();
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this] { _applyFilter(); });
    connect(m_outcome, &QComboBox::currentIndexChanged, this, [this] { _applyFilter(); });
    connect(m_useDates, &QCheckBox::toggled, this, [this](bool on) {
        m_from->setEnabled(on);
        m_to->setEnabled(on);
        _applyFilter();
    });
    connect(m_from, &QDateEdit::dateChanged, this, [this] { _applyFilter(); });
    connect(m_to, &QDateEdit::dateChanged, this, [this] { _applyFilter(); });
    _applyFilter();
}

// Runs that start or end while the view is open come in twice a second.
void HistoryDialogWidget::_followJournal()
{
    // Works as a throttle, not a debounce: the timer is not restarted while it runs. Changes at 0,
    // 200 and 400 ms are merged together at 500 ms, and a steady stream cannot put the merge off
    // forever.
    m_mergeTimer.setSingleShot(true);
    m_mergeTimer.setInterval(500);
    connect(&m_mergeTimer, &QTimer::timeout, this, &HistoryDialogWidget::_mergeChanged);
    connect(&m_journal, &RunJournal::runsChanged, this, [this](const QList<qint64>& ids) {
        m_changed << ids;
        // Kept a second time, because the merge into the first batch empties m_changed, and the
        // full list that replaces that batch may have been read before these changes.
        if (m_loading)
            m_changedWhileLoading << ids;
        if (!m_mergeTimer.isActive())
            m_mergeTimer.start();
    });
}

// Without a parent the dialog has no window to fit and keeps its full size; without a journal it
// uses the shared instance.
HistoryDialogWidget* HistoryDialogWidget::openOver(QWidget* parent, RunJournal* journal)
{
    QWidget* window = parent ? parent->window() : nullptr;
    auto* d = new HistoryDialogWidget(journal ? *journal : RunJournal::instance(), window);
    dialogframe::openCentred(d, window);
    return d;
}

// Rebuilds the list of kinds and puts the user's choice back by its data, because its index can
// move when new kinds appear. A choice no longer found falls back to the first entry.
void HistoryDialogWidget::_refreshKinds()
{
    const QString current = m_kind->currentData().toString();
    // Clearing and refilling would otherwise emit currentIndexChanged, and each step would run
    // _applyFilter() with a half-built list.
    const QSignalBlocker block(m_kind);
    m_kind->clear();
    m_kind->addItem(QStringLiteral("全部类型"), QString());
    for (const QString& k : m_model->kinds())
        m_kind->addItem(k, k);
    const int i = m_kind->findData(current);
    m_kind->setCurrentIndex(i < 0 ? 0 : i);
}

void HistoryDialogWidget::_applyFilter()
{
    HistoryFilter f;
    f.wallet = m_wallet->text().trimmed();
    f.kind = m_kind->currentData().toString();
    f.outcome = m_outcome->currentData().toString();
    // With the box unticked the dates stay at the filter's defaults, whatever the two edits show.
    if (m_useDates->isChecked()) {
        f.from = m_from->date();
        f.to = m_to->date();
    }
    // Read before setFilter(), since a change of the current row during it would run _showRun()
    // and overwrite m_shownRun. 0 means that no run is shown.
    const qint64 keep = m_shownRun;
    m_model->setFilter(f);
    _updateCount();
    // Keep the chosen run chosen when it is still shown.
    int row = -1;
    if (keep)
        for (int i = 0; i < m_model->rowCount() && row < 0; ++i)
            if (m_model->run(i)->id == keep)
                row = i;
    // A chosen run that the filter hides gives way to the first row. With no rows at all,
    // selectRow() selects nothing and _showRun() shows the empty state.
    selectRow(row < 0 ? 0 : row);
}

// Receives the full history from the background read and swaps it in for the first batch. The
// loading flag is cleared first, so the count written by _mergeChanged() is the final one.
void HistoryDialogWidget::_allLoaded(QList<RunRecord> runs)
{
    m_loading = false;
    m_model->setRuns(std::move(runs));
    // What changed after the thread read the file.
    m_changed << m_changedWhileLoading;
    m_changedWhileLoading.clear();
    _mergeChanged();
}

// While loading, the total is only what has been read so far, so the text speaks of the most
// recent runs instead of a total.
void HistoryDialogWidget::_updateCount()
{
    m_count->setText(m_loading ? QStringLiteral("加载中… 已显示最近 %1 条").arg(m_model->totalCount())
                               : QStringLiteral("共 %1 条记录，显示 %2 条").arg(m_model->totalCount()).arg(m_model->rowCount()));
}

// Reads the changed runs again from the journal, merges them and finds the chosen run by id. Newer
// runs push rows down: a run chosen in row 0 is in row 1 after one newer run arrives, and the
// selection follows it.
void HistoryDialogWidget::_mergeChanged()
{
    QList<qint64> ids;
    // Swapping takes the whole batch and leaves m_changed empty for the ids of the next one.
    ids.swap(m_changed);
    const qint64 keep = m_shownRun;
    // The batch can be empty: _allLoaded() calls this directly, and a timer still running from
    // before then fires with nothing left to merge.
    if (!ids.isEmpty())
        m_model->mergeRuns(m_journal.loadRuns(ids));
    _refreshKinds();
    m_shownRun = keep;
    _updateCount();
    int row = -1;
    for (int i = 0; i < m_model->rowCount() && row < 0 && keep; ++i)
        if (m_model->run(i)->id == keep)
            row = i;
    selectRow(row < 0 ? 0 : row);
}

// A row out of range leaves the selection as it is, but the details are still brought up to date.
void HistoryDialogWidget::selectRow(int row)
{
    if (row >= 0 && row < m_model->rowCount())
        m_table->selectionModel()->setCurrentIndex(m_model->index(row, 0),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Called directly, because currentRowChanged is not emitted when the row number stays the
    // same, even if another run now stands in that row. When the signal did fire, this second call
    // normally ends at the early return.
    _showRun();
}

// Shows the table's current run, or the empty state. Its id, number of hashes and outcome are
// remembered to tell whether the display has to be rebuilt.
void HistoryDialogWidget::_showRun()
{
    const RunRecord* r = m_model->run(m_table->currentIndex().row());
    // The hash count includes replacements, so an unconfirmed run with one hash that gains a
    // replacement goes from 1 to 2 and is drawn again. Returning early keeps the user's selection
    // in the hash list.
    if (r && r->id == m_shownRun && m_shownHashes == r->hashes.size() + r->replacedBy.size() && m_shownOutcome == r->outcome)
        return; // the same run as shown: a filter step that kept it
    m_hashes->clear();
    if (!r) {
        m_shownRun = 0;
        // -1 can never equal a real count, so the next run is always drawn.
        m_shownHashes = -1;
        m_replaceBar->setVisible(false);
        m_details->setText(QStringLiteral("暂无数据"));
        return;
    }
    m_shownRun = r->id;
    m_shownHashes = r->hashes.size() + r->replacedBy.size();
    m_shownOutcome = r->outcome;
    QStringList parts;
    parts << r->kind + (r->method.isEmpty() ? QString() : QStringLiteral(" · ") + r->method);
    if (!r->chain.isEmpty())
        parts << r->chain;
    parts << QStringLiteral("开始 ") + HistoryModel::timeText(r->startedMs);
    // A run without an end time shows only its start.
    if (r->endedMs > 0)
        parts << QStringLiteral("结束 ") + HistoryModel::timeText(r->endedMs);
    parts << HistoryModel::outcomeText(*r);
    QString text = parts.join(QStringLiteral("  |  "));
    if (!r->arguments.isEmpty())
        text += QStringLiteral("\n参数: ") + r->arguments.join(QStringLiteral("; "));
    if (!r->reason.isEmpty())
        text += QStringLiteral("\n原因: ") + r->reason;
    if (!r->replacedBy.isEmpty())
        text += QStringLiteral("\n交易链: ") + r->chainText();
    m_details->setText(text);
    // The bar follows the outcome, so it disappears once a merge brings a different one.
    m_replaceBar->setVisible(r->outcome == QLatin1String("unconfirmed"));
    for (const QString& hash : r->hashes)
        m_hashes->addItem(hash);
    for (const QString& hash : r->replacedBy) { // the replacements: their hashes too, to copy or open
        m_hashes->addItem(hash);
        // addItem() with a string does not return the item, so the one just added is fetched as
        // the last.
        m_hashes->item(m_hashes->count() - 1)->setToolTip(QStringLiteral("替换交易（加速或取消）"));
    }
}

void HistoryDialogWidget::copyHashes()
{
    QStringList out;
    // Walking the rows gives the hashes in list order, whatever order they were selected in.
    for (int i = 0; i < m_hashes->count(); ++i)
        if (m_hashes->item(i)->isSelected())
            out << m_hashes->item(i)->text();
    if (out.isEmpty())
        for (int i = 0; i < m_hashes->count(); ++i)
            out << m_hashes->item(i)->text();
    // With an empty list the clipboard keeps its content and no toast claims a copy.
    if (out.isEmpty())
        return;
    QApplication::clipboard()->setText(out.join(QLatin1Char('\n')));
    showToast(QStringLiteral("复制成功"));
}

void HistoryDialogWidget::copyCell(const QModelIndex& index)
{
    // The hashes column is read through its tooltip role, which holds the hashes one per line;
    // other columns give the text they display.
    const QString text = m_model->data(index, index.column() == HistoryModel::colHashes ? Qt::ToolTipRole
                                                                                         : Qt::DisplayRole).toString();
    QApplication::clipboard()->setText(text);
    showToast(QStringLiteral("复制成功"));
}

// The chain comes from the table's current run, not from the hash, so the hash passed in has to
// belong to that run.
QUrl HistoryDialogWidget::explorerUrl(const QString& hash) const
{
    const RunRecord* r = m_model->run(m_table->currentIndex().row());
    if (!r)
        return {};
    return SharedPreferencesManager::sharedInstance().explorerTxUrl(r->chain, hash);
}

void HistoryDialogWidget::openExplorer(const QString& hash)
{
    const QUrl url = explorerUrl(hash);
    // Covers both a missing run and a chain without an address; the context menu disables its
    // entry by the same test.
    if (url.isEmpty()) {
        showToast(QStringLiteral("该链没有区块浏览器地址"));
        return;
    }
    QDesktopServices::openUrl(url);
}

bool HistoryDialogWidget::exportCsv(const QString& path)
{
    // QSaveFile writes to a temporary file and puts it in place only on commit(), so a failed
    // export leaves an existing file at path untouched. A failed write also makes commit() fail,
    // which is why the write results are not checked one by one.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        showToast(QStringLiteral("导出失败: ") + f.errorString());
        return false;
    }
    f.write("\xEF\xBB\xBF"); // spreadsheets read the Chinese texts as UTF-8
    // Only the runs that pass the current filter are written.
    f.write(historycsv::toCsv(m_model->shownRuns()).toUtf8());
    if (!f.commit()) {
        showToast(QStringLiteral("导出失败: ") + f.errorString());
        return false;
    }
    return true;
}

void HistoryDialogWidget::_export()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The time down to the second keeps the suggested names of successive exports apart.
    const QString name = QStringLiteral("qor-history-%1.csv")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = filedialogs::chooseFileToSave(this, QStringLiteral("导出CSV"), QDir(dir).filePath(name),
                                                       QStringLiteral("CSV (*.csv)"));
    // An empty path means the user closed the file dialog, which is not an error and gets no
    // toast.
    if (path.isEmpty())
        return;
    // Failures have already been reported by exportCsv(), so only success is announced here.
    if (exportCsv(path))
        showToast(QStringLiteral("导出成功"));
}

void HistoryDialogWidget::paintEvent(QPaintEvent*)
{
    dialogframe::paint(this);
}

CommonButton* makeHistoryButton(QWidget* parent)
{
    CommonButtonOptions o;
    o.background = palette::kField;
    o.border = palette::kBorder;
    o.width = 112;
    // Created without an action, because the action needs the button itself as the parent for
    // openOver(); it is set once b exists.
    auto* b = new CommonButton(QStringLiteral("历史记录"), {}, o, parent);
    b->setObjectName(QStringLiteral("historyButton"));
    b->setOnTap([b] { HistoryDialogWidget::openOver(b); });
    return b;
}
