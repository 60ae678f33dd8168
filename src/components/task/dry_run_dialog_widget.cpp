/*
 * Shows the live state of a dry run in one modal dialog: a banner, a table with a row per job and
 * a stop button. The provider is the only source of data: its changed signal leads to redraw,
 * which reads the whole state again and rewrites banner, button and cells, so the dialog keeps no
 * copy of its own. The static text functions turn a state, a row or a wei amount into display text
 * without touching a widget, and redraw fills the banner and the cells from them. openOver is the
 * entry that keeps a second dialog from appearing while one exists.
 */
#include "components/task/dry_run_dialog_widget.h"

#include "components/common/common_button.h"
#include "components/common/dialog_frame.h"
#include "components/common/dialog_header.h"
#include "components/common/palette.h"
#include "provider/dry_run.h"
#include "provider/provider_container.h"
#include "utils/utils.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// The table's columns from left to right. columnCount must stay last, as it sizes the table and
// the cells array. Header labels, widths and cell texts follow this order by position, so a new
// column needs its place in all of them.
enum Column { colWallet, colChain, colJob, colOutcome, colGas, colFee, colChange, colReason, columnCount };

QColor outcomeColour(DryRunOutcome o)
{
    // queued, notRehearsed and stopped share the default colour.
    switch (o) {
    case DryRunOutcome::wouldSucceed: return palette::kStatusSuccess;
    case DryRunOutcome::wouldFail: return palette::kStatusFail;
    case DryRunOutcome::wouldWaitForGas:
    case DryRunOutcome::running: return palette::kStatusRunning;
    default: return palette::kStatusStopped;
    }
}

// The dialog now open, or null. QPointer becomes null by itself when the dialog is destroyed, so
// openOver cannot raise a deleted one.
QPointer<DryRunDialogWidget>& openDialog()
{
    static QPointer<DryRunDialogWidget> d;
    return d;
}
} // namespace

// Takes the sign off before the conversion and puts one back after it: "-2100000000000000" is
// converted as 0.0021 and reads "-0.0021 ETH", while a positive amount gets a "+". The 18 is the
// number of decimals between wei and the whole unit.
QString DryRunDialogWidget::amountText(const QString& wei, const QString& symbol)
{
    const bool negative = wei.startsWith(QLatin1Char('-'));
    const QString units = exactUnits(negative ? wei.mid(1) : wei, 18);
    // Zero has no sign, so this text starts with the digit itself; redraw allows for that when it
    // cuts the sign off a fee.
    if (units == QLatin1String("0"))
        return QStringLiteral("0 ") + symbol;
    return (negative ? QStringLiteral("-") : QStringLiteral("+")) + units + QLatin1Char(' ') + symbol;
}

QString DryRunDialogWidget::outcomeText(const DryRunRow& r)
{
    QString t;
    switch (r.outcome) {
    case DryRunOutcome::queued: t = QStringLiteral("未运行"); break;
    case DryRunOutcome::running: t = QStringLiteral("演练中"); break;
    case DryRunOutcome::wouldSucceed: t = QStringLiteral("可成功"); break;
    case DryRunOutcome::wouldFail: t = QStringLiteral("会失败"); break;
    case DryRunOutcome::wouldWaitForGas: t = QStringLiteral("会等待 gas"); break;
    case DryRunOutcome::notRehearsed: t = QStringLiteral("未演练"); break;
    case DryRunOutcome::stopped: t = QStringLiteral("已停止"); break;
    }
    return QStringLiteral("演练·") + t;
}

QString DryRunDialogWidget::bannerText(const DryRunState& s)
{
    const QString head = QStringLiteral("演练（本地分叉，不会上链，不花费真实资金）");
    const QString chains = s.chains.join(QStringLiteral("、"));
    // idle, forking and failed return from here with a text of their own; only running and done go
    // on to the totals below.
    switch (s.phase) {
    case DryRunState::Phase::idle: return head;
    case DryRunState::Phase::forking: return head + QStringLiteral("：正在启动 %1 的本地分叉…").arg(chains);
    case DryRunState::Phase::failed: return head + QStringLiteral("：") + s.message;
    case DryRunState::Phase::running:
    case DryRunState::Phase::done: break;
    }
    // Used by the running text only: 3 settled rows of 8 read "演练中 3/8".
    int settled = 0;
    for (const DryRunRow& r : s.rows)
        settled += r.settled() ? 1 : 0;
    QStringList fees;
    for (const auto& [symbol, wei] : s.feeTotals())
        fees << amountText(wei, symbol).mid(1); // a fee has no sign
    QString text = head + (s.phase == DryRunState::Phase::running
                               ? QStringLiteral("：演练中 %1/%2").arg(settled).arg(s.rows.size())
                               : QStringLiteral("：已完成 %1 项").arg(s.rows.size()));
    text += QStringLiteral("。可成功 %1，会失败 %2，会等待 gas %3，未演练 %4")
                .arg(s.count(DryRunOutcome::wouldSucceed))
                .arg(s.count(DryRunOutcome::wouldFail))
                .arg(s.count(DryRunOutcome::wouldWaitForGas))
                .arg(s.count(DryRunOutcome::notRehearsed));
    if (const int stopped = s.count(DryRunOutcome::stopped))
        text += QStringLiteral("，已停止 %1").arg(stopped);
    text += QStringLiteral("；手续费合计 ") + (fees.isEmpty() ? QStringLiteral("0") : fees.join(QStringLiteral(" + ")));
    return text;
}

// While a dialog is open, ref and parent are ignored and that dialog comes to the front. The
// pointer is stored before the new dialog is shown, so a call made while it opens finds it. A null
// parent is allowed: the dialog then has no owner window and keeps its full size.
DryRunDialogWidget* DryRunDialogWidget::openOver(ProviderContainer* ref, QWidget* parent)
{
    if (DryRunDialogWidget* open = openDialog()) {
        open->raise();
        open->activateWindow();
        return open;
    }
    QWidget* window = parent ? parent->window() : nullptr;
    auto* d = new DryRunDialogWidget(ref, window);
    openDialog() = d;
    dialogframe::openCentred(d, window);
    return d;
}

// ref is kept as a bare pointer and used by each redraw and by the stop button, so it must outlive
// the dialog.
DryRunDialogWidget::DryRunDialogWidget(ProviderContainer* ref, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_ref(ref)
{
    setObjectName(QStringLiteral("dryRunDialog"));
    setAccessibleName(QStringLiteral("演练结果"));
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    QSize size(1240, 720);
    // Leaves 60 pixels of the window free in width and height, but the minimum wins: a 1000 x 600
    // window gives 940 x 540, while an 800 x 500 one gives 740 x 440, which is raised to 900 x
    // 500.
    if (parent && parent->window())
        size = size.boundedTo(parent->window()->size() - QSize(60, 60)).expandedTo(QSize(900, 500));
    setFixedSize(size);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(32, 24, 32, 28);
    col->setSpacing(12);
    col->addLayout(makeDialogHeader(this, QStringLiteral("演练结果"), QStringLiteral("dryRunClose")).row);

    // The banner: never mistakable for a real run.
    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("dryRunBanner"));
    m_banner->setWordWrap(true);
    // A label does not fill its background by default; without this the Window colour set below
    // would not show.
    m_banner->setAutoFillBackground(true);
    m_banner->setContentsMargins(14, 10, 14, 10);
    QPalette bp = m_banner->palette();
    bp.setColor(QPalette::Window, QColor(0x4A, 0x3A, 0x12));
    bp.setColor(QPalette::WindowText, palette::kWarning);
    m_banner->setPalette(bp);
    m_banner->setAccessibleName(QStringLiteral("演练"));
    col->addWidget(m_banner);

    m_table = new QTableWidget(0, columnCount, this);
    m_table->setObjectName(QStringLiteral("dryRunTable"));
    m_table->setAccessibleName(QStringLiteral("演练结果"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("钱包"), QStringLiteral("链"), QStringLiteral("任务"),
                                        QStringLiteral("演练结果"), QStringLiteral("Gas"), QStringLiteral("手续费"),
                                        QStringLiteral("余额变化"), QStringLiteral("说明")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab leaves the table instead of stepping through its cells, which keeps the stop button in
    // reach of the keyboard.
    m_table->setTabKeyNavigation(false);
    m_table->setWordWrap(false);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(34);
    QHeaderView* h = m_table->horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(true);
    // One width for each column before colReason; that last column takes the remaining space. The
    // loop reads as many entries as colReason says, so the list must grow with the columns.
    const int widths[] = {110, 70, 170, 110, 80, 210, 230};
    for (int c = 0; c < colReason; ++c)
        m_table->setColumnWidth(c, widths[c]);
    col->addWidget(m_table, 1);

    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    m_stop = new CommonButton(QStringLiteral("停止演练"), [this] { dryRunProvider(*m_ref).stop(); },
                              {.background = palette::kField, .border = palette::kBorder, .width = 128}, this);
    m_stop->setObjectName(QStringLiteral("dryRunStop"));
    m_stop->setAccessibleName(QStringLiteral("停止演练"));
    bar->addWidget(m_stop);
    col->addLayout(bar);

    // The signal reports later changes only, so redraw is also called once directly to show the
    // present state. With this as the receiver, Qt ends the connection when the dialog is
    // destroyed.
    connect(&dryRunProvider(*m_ref), &NotifierBase::changed, this, &DryRunDialogWidget::redraw);
    redraw();
}

void DryRunDialogWidget::redraw()
{
    const DryRunState& s = dryRunProvider(*m_ref).state();
    m_banner->setText(bannerText(s));
    m_banner->setAccessibleDescription(m_banner->text());
    m_stop->setVisible(!s.finished() && s.phase != DryRunState::Phase::idle);
    m_table->setRowCount(int(s.rows.size()));
    for (int i = 0; i < s.rows.size(); ++i) {
        const DryRunRow& r = s.rows[i];
        // A row that is not settled has no final numbers yet and a notRehearsed one has none to
        // show. Their cells stay blank, as a 0 would look like a result.
        const bool ran = r.settled() && r.outcome != DryRunOutcome::notRehearsed;
        // The job reads "kind · method", or the kind alone if the method is empty or repeats it. A
        // fee loses the sign amountText gave it, except for "0", which has none to cut. The last
        // column shows the latest line while the job runs or when there is no reason.
        const QString cells[columnCount] = {
            r.walletName,
            r.chain,
            r.method == r.kind || r.method.isEmpty() ? r.kind : r.kind + QStringLiteral(" · ") + r.method,
            outcomeText(r),
            ran ? QString::number(r.gasUsed) : QString(),
            ran ? amountText(r.feeWei, r.symbol).remove(0, r.feeWei == QLatin1String("0") ? 0 : 1) : QString(),
            ran ? amountText(r.balanceChangeWei, r.symbol) : QString(),
            r.outcome == DryRunOutcome::running || r.reason.isEmpty() ? r.lastLine : r.reason,
        };
        for (int c = 0; c < columnCount; ++c) {
            QTableWidgetItem* item = m_table->item(i, c);
            // Items are made once and reused by later redraws; setItem hands the new one to the
            // table, which then owns it.
            if (!item) {
                item = new QTableWidgetItem;
                m_table->setItem(i, c, item);
            }
            item->setText(cells[c]);
            item->setToolTip(cells[c]);
            // Set on each redraw, since the same item passes through several outcomes.
            if (c == colOutcome)
                item->setForeground(outcomeColour(r.outcome));
        }
    }
}

void DryRunDialogWidget::paintEvent(QPaintEvent*) { dialogframe::paint(this); }
