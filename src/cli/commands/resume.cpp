// qor-cli resume [--list] [--batch ID] [--limit N] [--json]
#include "cli/cli.h"
#include "cli/task_batch.h"
#include "provider/task_list_provider.h"
#include "utils/run_history.h"
#include "utils/run_journal.h"

#include <QCommandLineParser>

namespace {

// Batches of task rows, from the window's Task page or from `run`.
bool isTaskBatch(const CutOffBatch& b)
{
    // resume() drops batches from other sources before it lists or chooses, so naming one with
    // --batch gives the same error as an unknown number.
    return b.source == QLatin1String("task") || b.source == QLatin1String("cli");
}

// Checks the options first, then opens the session, filters the journal's cut-off batches, and
// either lists them or picks one and runs its remaining rows.
int resume(const cli::Globals& g, const QStringList& args)
{
    QCommandLineParser p;
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("List the cut-off batches and their rows left to do."));
    const QCommandLineOption batchId(QStringLiteral("batch"), QStringLiteral("The batch to resume (default: the newest)."),
                                     QStringLiteral("ID"));
    cli::BatchOptions opts;
    p.addOptions({list, batchId});
    opts.addTo(p);
    if (int r = cli::parseOrAnswer(p, args, QStringLiteral("resume [--list] [--batch ID] [--limit N] [--json]"),
                                   QStringLiteral("Runs again the rows of a batch that the end of its program cut off "
                                                  "(killed, crashed, machine restarted) and that are not done: never "
                                                  "started, interrupted or failed. Rows whose transaction succeeded or is "
                                                  "still unconfirmed are never run again, nor rows the user stopped."));
        r >= 0)
        return r;
    if (!p.positionalArguments().isEmpty())
        return cli::usageError(QStringLiteral("resume takes no words: ") + p.positionalArguments().join(QLatin1Char(' ')));
    QString error;
    // Success is judged by the error text, not by the optional: a limit without a value is passed
    // on to runTaskBatch() as it is.
    const std::optional<int> limit = opts.limitOf(p, &error);
    if (!error.isEmpty())
        return cli::usageError(error);
    // 0 stands for "no --batch given", which is why the check below refuses 0 as a batch number
    // along with negatives, words and numbers too large for 64 bits.
    qint64 wanted = 0;
    if (p.isSet(batchId)) {
        bool ok = false;
        wanted = p.value(batchId).toLongLong(&ok);
        if (!ok || wanted <= 0)
            return cli::usageError(QStringLiteral("--batch takes a batch number (see: qor-cli resume --list)"));
    }
    cli::Session s;
    if (int r = s.open(g); r >= 0)
        return r;
    RunJournal& journal = RunJournal::instance();
    if (!journal.isOpen())
        return cli::usageError(QStringLiteral("the journal cannot be read"));
    // chosen will point into this list, so it must not be changed once the choice is made.
    QList<CutOffBatch> batches = journal.cutOffBatches();
    batches.removeIf([](const CutOffBatch& b) { return !isTaskBatch(b); });
    if (p.isSet(list)) {
        for (const CutOffBatch& b : batches) {
            // For batch 12 with ten rows of which three are left, the line ends in "3 of 10 rows
            // left", and those three rows follow, indented.
            cli::out(QStringLiteral("batch %1  %2  %3  %4 of %5 rows left").arg(b.id).arg(b.source,
                                                                                          runhistory::timeText(b.startedMs))
                         .arg(b.left.size())
                         .arg(b.total));
            for (const ResumableRow& r : b.left)
                cli::out(QStringLiteral("  %1 %2 (%3)").arg(r.state, r.walletName, r.walletAddress));
        }
        return cli::kSucceeded;
    }
    // The first match wins. Without --batch that is simply the first entry, so the default of "the
    // newest" rests on the order in which cutOffBatches() returns them.
    const CutOffBatch* chosen = nullptr;
    for (const CutOffBatch& b : batches)
        if (!chosen && (wanted == 0 || b.id == wanted))
            chosen = &b;
    if (!chosen)
        return cli::usageError(wanted ? QStringLiteral("no cut-off batch %1 with rows left (see: qor-cli resume --list)").arg(wanted)
                                      : QStringLiteral("no cut-off batch has rows left to do"));
    // Comes after the choice, so --list and a wrong batch number end without preparing a worker.
    if (!s.prepareWorker())
        return cli::kBadUsage;
    TaskListNotifier& tasks = taskListProvider(s.ref(), 0);
    cli::BatchFollower follower(opts.followerOptions(p));
    follower.setExpected(int(chosen->left.size()));
    // The callback uses this copy by reference; it outlives the runTaskBatch() call and does not
    // depend on the list above.
    const CutOffBatch batch = *chosen;
    return cli::runTaskBatch(s, tasks, follower, limit, [&] {
        // The rows come back as new rows and run as one start, as the Task page's offer does.
        if (tasks.resumeCutOffBatch(batch) == 0)
            return false;
        // Closed only once its rows have been taken over. If no row came back, the callback has
        // already returned false and the old batch stays open for another try.
        journal.closeBatch(batch.id);
        return true;
    });
}

const cli::Registration registration{
    {QStringLiteral("resume"), QStringLiteral("Run the rows a cut-off batch left undone."), resume}};

} // namespace
