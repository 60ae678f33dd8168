/*
 * Runs a batch from the command line until its jobs have ended, shows how it goes and turns the
 * result into an exit status. BatchFollower keeps a record for each job, opened by jobStarted; the
 * later events look it up by id and ignore an id they do not know. A finished job is printed as
 * text or JSON, and on a terminal a block of progress lines is redrawn below. runBatch attaches
 * the follower to the session, starts the batch, waits in an event loop and ends with summarize.
 */
#include "cli/batch_follower.h"

#include "provider/batch_report.h"
#include "provider/job_outcome.h"
#include "provider/job_run.h"
#include "cli/interrupt.h"
#include "utils/run_journal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <csignal>
#include <cstdio>

namespace cli {

namespace {
// Shows at most two units and drops the rest: 125 gives "2m05s", 3725 gives "1h02m".
QString durationText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1m%2s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1h%2m").arg(seconds / 3600).arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'));
}

void writeRaw(const QString& text)
{
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
}

QString isoTime(const QDateTime& t) { return t.isValid() ? t.toString(Qt::ISODate) : QString(); }
} // namespace

BatchFollower::BatchFollower(Options options) : m_options(options) { m_clock.start(); }

BatchFollower::~BatchFollower() = default;

// A transaction hash and a private key can look alike in hex, so the hashes known for this job and
// those found in the text are passed along as the strings to keep.
QString BatchFollower::scrubbed(const Job& job, const QString& text) const
{
    QSet<QString> keep(job.hashes.begin(), job.hashes.end());
    for (const QString& h : JobOutcomeTracker::hashesInLine(text))
        keep.insert(h);
    return runjournal::scrubSecrets(text, keep);
}

void BatchFollower::jobStarted(const JobStart& job)
{
    Job j;
    j.start = job;
    m_jobs.insert(job.id, j);
    m_order << job.id;
    m_running << job.id;
    redraw();
}

void BatchFollower::jobLine(quint64 id, const QString& line)
{
    auto it = m_jobs.find(id);
    // Blank lines and "None" are dropped so that the progress row keeps the last line that says
    // something.
    if (it == m_jobs.end() || line.trimmed().isEmpty() || line == QLatin1String("None"))
        return;
    for (const QString& h : JobOutcomeTracker::hashesInLine(line))
        if (!it->hashes.contains(h))
            it->hashes << h;
    it->lastLine = line;
    if (m_options.terminal && !m_options.json)
        redraw();
}

// Covers a hash that does not show up in the job's output; one already collected from a line is
// not listed twice.
void BatchFollower::jobTransaction(quint64 id, const JobTransaction& tx)
{
    auto it = m_jobs.find(id);
    if (it != m_jobs.end() && tx.sentByThisJob && !tx.hash.isEmpty() && !it->hashes.contains(tx.hash))
        it->hashes << tx.hash;
}

void BatchFollower::jobEnded(quint64 id, JobOutcome outcome, const QString& reason)
{
    auto it = m_jobs.find(id);
    // A repeated end is ignored, so the first outcome stands and the job is counted once.
    if (it == m_jobs.end() || it->ended)
        return;
    it->ended = true;
    it->outcome = outcome;
    it->reason = reason;
    m_running.removeAll(id);
    ++m_finished;
    if (outcome != JobOutcome::success)
        ++m_failed;
    // The block goes first, so the finished job's line takes its place and stays; redraw() then
    // starts a new block below it.
    clearBlock();
    printFinished(*it);
    redraw();
}

void BatchFollower::batchEnded(quint64, bool stopped)
{
    if (onBatchEnded)
        onBatchEnded(stopped);
}

void BatchFollower::printFinished(const Job& j)
{
    const JobStart& s = j.start;
    if (m_options.json) {
        QJsonObject o{{"id", qint64(s.id)},
                      {"wallet", s.walletName},
                      {"address", s.walletAddress},
                      {"source", s.source},
                      {"kind", s.kind},
                      {"method", s.method},
                      {"chain", s.chain},
                      {"outcome", jobOutcomeName(j.outcome)},
                      {"reason", scrubbed(j, j.reason)},
                      {"hashes", QJsonArray::fromStringList(j.hashes)},
                      {"started", isoTime(s.started)},
                      {"ended", isoTime(QDateTime::currentDateTime())}};
        out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        return;
    }
    // The method, unless it only repeats the chain (a contract call's row names its chain as its method).
    const QString what = s.method == s.chain ? s.kind : s.method;
    // -11 pads to the longest outcome names, "unconfirmed" and "interrupted". The other four
    // values go in with one call, so a "%3" inside a wallet name is not taken for a placeholder.
    QString line = QStringLiteral("%1 %2 %3 %4 %5").arg(jobOutcomeName(j.outcome), -11).arg(s.walletName, s.walletAddress,
                                                                                          s.chain, what);
    if (!j.hashes.isEmpty())
        line += QStringLiteral(" tx ") + j.hashes.join(QLatin1Char(' '));
    if (j.outcome != JobOutcome::success && !j.reason.isEmpty())
        line += QStringLiteral(": ") + scrubbed(j, j.reason);
    out(line);
}

void BatchFollower::clearBlock()
{
    if (!m_options.terminal || m_options.json || m_blockLines == 0)
        return;
    // Moves up over the block, back to the first column, and erases to the end of the screen. The
    // zero check above matters: terminals commonly treat a move of 0 as 1, which would wipe a line
    // that is not the block's.
    writeRaw(QStringLiteral("\x1b[%1A\r\x1b[J").arg(m_blockLines));
    std::fflush(stdout);
    m_blockLines = 0;
}

void BatchFollower::redraw()
{
    if (!m_options.terminal || m_options.json)
        return;
    clearBlock();
    const qint64 elapsedMs = std::max<qint64>(1, m_clock.elapsed());
    // More jobs may start than were expected; taking the larger number keeps the count of jobs
    // left from going negative.
    const int total = std::max(m_expected, int(m_order.size()));
    QString progress = QStringLiteral("%1/%2 done · %3 failed · %4 running").arg(m_finished).arg(total).arg(m_failed)
                           .arg(m_running.size());
    if (m_finished > 0) {
        // With 3 of 9 jobs done after 90 s the rate is 3 * 60000 / 90000 = 2.0 per minute, and the
        // time left is 6 * 90 / 3 = 180 s, shown as "~3m00s left".
        const double perMinute = m_finished * 60000.0 / elapsedMs;
        progress += QStringLiteral(" · %1 jobs/min").arg(perMinute, 0, 'f', perMinute < 10 ? 1 : 0);
        const int left = total - m_finished;
        if (left > 0)
            progress += QStringLiteral(" · ~%1 left").arg(durationText(qint64(left * (elapsedMs / 1000.0) / m_finished)));
    }
    QStringList lines{progress};
    constexpr int kShownJobs = 10;
    for (int i = 0; i < m_running.size() && i < kShownJobs; ++i) {
        const Job& j = m_jobs[m_running[i]];
        QString text = j.lastLine.isEmpty() ? QStringLiteral("…") : scrubbed(j, j.lastLine);
        QString row = QStringLiteral("  %1: %2").arg(j.start.walletName, text);
        // Cut to 118 characters, the ellipsis included: clearBlock() goes up one screen line per
        // row, so a row that wrapped would throw its count off.
        if (row.size() > 118)
            row = row.left(117) + QStringLiteral("…");
        lines << row;
    }
    if (m_running.size() > kShownJobs)
        lines << QStringLiteral("  … and %1 more").arg(m_running.size() - kShownJobs);
    writeRaw(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    std::fflush(stdout);
    m_blockLines = int(lines.size());
}

// Goes through the jobs in starting order. One without an end counts as "running" and as not
// succeeded. Success needs at least one job: a batch that started none returns kSomeFailed.
int BatchFollower::summarize()
{
    clearBlock();
    int success = 0;
    QStringList notDone;
    QHash<QString, int> counts;
    for (quint64 id : m_order) {
        const Job& j = m_jobs[id];
        const QString name = j.ended ? jobOutcomeName(j.outcome) : QStringLiteral("running");
        ++counts[name];
        if (j.ended && j.outcome == JobOutcome::success) {
            ++success;
            continue;
        }
        QString why = j.ended ? scrubbed(j, j.reason) : QString();
        notDone << QStringLiteral("  %1 %2 (%3)%4").arg(name, j.start.walletName, j.start.walletAddress,
                                                        why.isEmpty() ? QString() : QStringLiteral(": ") + why);
    }
    QStringList parts;
    for (const char* o : {"success", "fail", "unconfirmed", "stopped", "interrupted", "running"})
        if (const int n = counts.value(QString::fromLatin1(o)))
            parts << QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(o));
    err(QStringLiteral("qor-cli: %1 job(s): %2").arg(m_order.size()).arg(parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "))));
    if (!notDone.isEmpty()) {
        err(QStringLiteral("qor-cli: not succeeded:"));
        for (const QString& l : notDone)
            err(l);
    }
    return (success == m_order.size() && success > 0) ? kSucceeded : kSomeFailed;
}

// start receives the callback that marks the batch as ended; when it returns false, the result is
// kBadUsage and no summary is printed.
int runBatch(Session& session, BatchFollower& follower, const std::function<bool(std::function<void()>)>& start,
             const std::function<void()>& stop)
{
    session.tap().follower = &follower;
    QEventLoop loop;
    bool done = false;
    int caught = 0;
    // The batch's end or a signal is not enough by itself: the loop runs on until no job is
    // active, so the last results can still come in.
    auto check = [&] {
        if ((done || caught) && JobRun::activeCount() == 0)
            loop.quit();
    };
    // The handler holds references to locals of this function, so both ways out replace it with an
    // empty one before returning.
    interrupt::install([&](int sig) {
        if (caught)
            return; // a second Ctrl-C while the stopped jobs end changes nothing
        caught = sig;
        err(QStringLiteral("qor-cli: %1: stopping the running jobs; no further job starts")
                .arg(sig == SIGINT ? QStringLiteral("interrupted") : QStringLiteral("signal %1").arg(sig)));
        stop();
        check();
        // A job whose process does not end after Stop is not waited for longer than this.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        follower.redraw();
        check();
    });
    // The progress block is redrawn every second (rate, time left); otherwise the poll only looks for the end.
    poll.start(1000);
    // quit() does nothing on a loop that is not running yet, so an end reported from within start
    // would be missed; this timer repeats the check, also for jobs that end after the batch did.
    QTimer fast;
    QObject::connect(&fast, &QTimer::timeout, &loop, check);
    fast.start(50);
    if (!start([&] {
            done = true;
            check();
        })) {
        session.tap().follower = nullptr;
        interrupt::install({});
        return kBadUsage;
    }
    loop.exec();
    interrupt::install({});
    session.tap().follower = nullptr;
    // The batch's report (Telegram, webhook, when set) goes out before the program ends, or is kept for
    // the next start of either program: the end of a command never waits long for it.
    if (!BatchReporter::instance().waitForPending(kReportWaitMs) && BatchReporter::instance().keepUndelivered() > 0)
        err(QStringLiteral("qor-cli: the batch report could not be sent yet; it is kept and sent at the next start"));
    // Called after a signal too, for its printout; the status is then replaced, so SIGTERM, 15,
    // gives 143.
    const int status = follower.summarize();
    if (caught)
        return caught == SIGINT ? kInterrupted : 128 + caught;
    return status;
}

} // namespace cli
