/*
 * Builds the banner about cut-off runs from the run journal and offers to start the unfinished
 * rows again. leftByList is the common way to read the task batches: makeIfNeeded uses it to
 * decide whether a banner is needed, refresh to count rows, resume and dismiss to learn which
 * batches to close. resume hands each list's joined batch to that list's provider and then closes
 * the batches, unless a refusal left nothing started. dismiss closes them with a mark instead.
 */
#include "components/task/resume_batch_notice.h"

#include "components/common/common_button.h"
#include "components/common/icons.h"
#include "components/common/palette.h"
#include "provider/task_list_provider.h"
#include "utils/notices.h"
#include "utils/run_journal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <map>

namespace {
// The cut-off task batches, one per task list (the rows of several cut-off batches of one list join).
std::map<int, CutOffBatch> leftByList(RunJournal& journal, QList<qint64>* ids = nullptr)
{
    // Keyed by family, the number resume passes to taskListProvider to reach the list. Two batches
    // of one family with totals 10 and 5 and with 4 and 2 rows left become one entry with total 15
    // and 6 rows.
    std::map<int, CutOffBatch> out;
    for (const CutOffBatch& b : journal.cutOffBatches()) {
        if (b.source != QLatin1String("task"))
            continue;
        // Collected before the joining, because the journal closes batches one by one and a joined
        // entry carries no id. A batch with no rows left is included too.
        if (ids)
            *ids << b.id;
        CutOffBatch& joined = out[b.family];
        joined.family = b.family;
        joined.source = b.source;
        joined.total += b.total;
        joined.left += b.left;
    }
    return out;
}
} // namespace

ResumeBatchNotice* ResumeBatchNotice::makeIfNeeded(ProviderContainer* ref, RunJournal& journal, QWidget* parent)
{
    // Either a cut-off run or a task batch is enough, so the banner can also appear with nothing
    // to resume.
    if (!journal.isOpen() || (journal.cutOffCount() <= 0 && leftByList(journal).empty()))
        return nullptr;
    return new ResumeBatchNotice(ref, journal, parent);
}

ResumeBatchNotice::ResumeBatchNotice(ProviderContainer* ref, RunJournal& journal, QWidget* parent)
    : QWidget(parent), m_ref(ref), m_journal(journal)
{
    setObjectName(QStringLiteral("resumeBatchNotice"));
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(10);
    // Drawn like the program's other banners (the Wallet page's results): a warning sign, the text, the
    // actions at the right.
    auto* icon = new QLabel(this);
    icon->setPixmap(icons::pixmap(QStringLiteral("war.svg"), QSize(18, 18)));
    icon->setFixedSize(18, 18);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("resumeBatchText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1);
    CommonButtonOptions opt;
    opt.width = 150;
    opt.height = 34;
    m_resume = new CommonButton(kResume, [this] { resume(); }, opt, this);
    m_resume->setObjectName(QStringLiteral("resumeBatchButton"));
    m_resume->setAccessibleName(kResume);
    row->addWidget(m_resume);
    opt.width = 72;
    opt.background = palette::kPanel;
    opt.border = palette::kMuted;
    m_dismiss = new CommonButton(kDismiss, [this] { dismiss(); }, opt, this);
    m_dismiss->setObjectName(QStringLiteral("resumeBatchDismiss"));
    m_dismiss->setAccessibleName(kDismiss);
    m_dismiss->setAccessibleDescription(QStringLiteral("不再提示上一批被中断任务的剩余部分"));
    row->addWidget(m_dismiss);
    refresh();
}

QString ResumeBatchNotice::text() const { return m_text->text(); }

void ResumeBatchNotice::refresh()
{
    int total = 0, planned = 0, interrupted = 0, failed = 0;
    for (const auto& [family, b] : leftByList(m_journal)) {
        total += b.total;
        // A state other than planned and interrupted counts as failed, so the three numbers always
        // add up to the rows left: 3 planned, 1 interrupted and 2 failed make m_left 6.
        for (const ResumableRow& r : b.left) {
            if (r.state == QLatin1String("planned"))
                ++planned;
            else if (r.state == QLatin1String("interrupted"))
                ++interrupted;
            else
                ++failed;
        }
    }
    m_left = planned + interrupted + failed;
    m_cutOff = m_journal.cutOffCount();
    m_resume->setVisible(m_left > 0);
    if (m_left == 0) { // runs were cut off, but no batch has rows to run again
        const QString text = RunJournal::cutOffNotice(m_cutOff);
        m_text->setText(text);
        // The resume button is hidden in this case, so the button that remains carries the text
        // for screen readers.
        m_dismiss->setAccessibleDescription(text);
        setAccessibleName(QStringLiteral("中断任务提示"));
        setVisible(m_cutOff > 0);
        return;
    }
    const QString text = QStringLiteral("上一批任务被中断：共 %1 个任务，还有 %2 个未完成（未开始 %3 个，中断 %4 个，失败 %5 个）。"
                                        "已成功或交易未确认的任务不会再次执行。")
                             .arg(total)
                             .arg(m_left)
                             .arg(planned)
                             .arg(interrupted)
                             .arg(failed);
    m_text->setText(text);
    m_resume->setAccessibleDescription(text);
    setAccessibleName(QStringLiteral("中断任务提示"));
    setVisible(true);
}

int ResumeBatchNotice::resume()
{
    QList<qint64> ids;
    // Reads the journal again, since refresh keeps only the counts and not the rows.
    const auto lists = leftByList(m_journal, &ids);
    int started = 0;
    bool refused = false;
    for (const auto& [family, batch] : lists) {
        const int n = taskListProvider(*m_ref, family).resumeCutOffBatch(batch);
        started += n;
        // Starting nothing is a refusal only if the list had rows; a batch without rows also gives
        // 0.
        refused = refused || (n == 0 && !batch.left.isEmpty());
    }
    // Returning before the loop below keeps the batches open in the journal, so a later click can
    // try again.
    if (refused && started == 0)
        return 0; // a start is under way (its toast said so): the offer stays
    for (qint64 id : ids)
        m_journal.closeBatch(id);
    if (started > 0)
        showToast(QStringLiteral("已开始执行剩余的 %1 个任务").arg(started));
    hide();
    return started;
}

void ResumeBatchNotice::dismiss()
{
    QList<qint64> ids;
    // Only the ids are wanted here, so the joined batches are dropped. With no task batch the list
    // stays empty and the banner is just hidden.
    leftByList(m_journal, &ids);
    // The "dismissed" text sets these apart from batches closed by resume, which passes none.
    for (qint64 id : ids)
        m_journal.closeBatch(id, QStringLiteral("dismissed"));
    hide();
}
