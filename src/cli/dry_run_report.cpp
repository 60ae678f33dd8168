/*
 * Follows a dry run from the terminal and turns its result into lines and an exit status. Both
 * entry points, one for a list of jobs and one for a start function, end in follow(), which knows
 * the run only through a state getter and a stop function. It polls that state inside an event
 * loop, prints each row once when it settles, and ends with the totals. Rows go to standard
 * output, while messages and totals go through err(), so JSON output stays parseable.
 */
#include "cli/dry_run_report.h"

#include "cli/interrupt.h"
#include "provider/dry_run.h"
#include "utils/run_journal.h"

#include <QEventLoop>
#include <QTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <csignal>

namespace cli {

namespace {
// These names appear in the JSON, the rows and the totals, so changing one changes the output for
// scripts. The switch has no default, which lets the compiler warn when a new outcome is not
// handled.
QString outcomeName(DryRunOutcome o)
{
    switch (o) {
    case DryRunOutcome::queued: return QStringLiteral("queued");
    case DryRunOutcome::running: return QStringLiteral("running");
    case DryRunOutcome::wouldSucceed: return QStringLiteral("would-succeed");
    case DryRunOutcome::wouldFail: return QStringLiteral("would-fail");
    case DryRunOutcome::wouldWaitForGas: return QStringLiteral("would-wait-for-gas");
    case DryRunOutcome::notRehearsed: return QStringLiteral("not-rehearsed");
    case DryRunOutcome::stopped: return QStringLiteral("stopped");
    }
    return {};
}

void printRow(const DryRunRow& r, bool json)
{
    // Scrubbed before the formats part, so neither can print the raw reason.
    const QString reason = runjournal::scrubSecrets(r.reason);
    if (json) {
        QJsonObject o{{"dryRun", true},          {"wallet", r.walletName},   {"address", r.walletAddress},
                      {"chain", r.chain},        {"kind", r.kind},           {"method", r.method},
                      {"outcome", outcomeName(r.outcome)}, {"reason", reason}, {"gasUsed", qint64(r.gasUsed)},
                      {"feeWei", r.feeWei},      {"balanceChangeWei", r.balanceChangeWei}, {"symbol", r.symbol},
                      {"transactions", r.transactions}};
        out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        return;
    }
    // The outcome is padded on the right to 19 characters, one more than "would-wait-for-gas", to
    // line up the columns. When the method merely repeats the chain, the kind is printed in its
    // place.
    QString line = QStringLiteral("%1 %2 %3 %4 %5").arg(outcomeName(r.outcome), -19).arg(r.walletName, r.walletAddress, r.chain,
                                                                                       r.method == r.chain ? r.kind : r.method);
    // A row without transactions has no gas or fee worth showing.
    if (r.transactions > 0)
        line += QStringLiteral(" gas %1 fee %2 wei change %3 wei %4").arg(r.gasUsed).arg(r.feeWei, r.balanceChangeWei, r.symbol);
    if (!reason.isEmpty())
        line += QStringLiteral(": ") + reason;
    out(line);
}
} // namespace

namespace {
// Prints the rows as they settle until the dry run has finished, then the totals; the exit status.
int follow(const std::function<const DryRunState&()>& state, const std::function<void()>& stop, bool json)
{
    // Remembers rows by index, so the run must not reorder or remove rows while it is followed.
    QSet<int> printed;
    auto printSettled = [&] {
        const auto& rows = state().rows;
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].settled() && !printed.contains(i)) {
                printed.insert(i);
                printRow(rows[i], json);
            }
    };
    QEventLoop loop;
    int caught = 0;
    auto check = [&] {
        printSettled();
        if (state().finished())
            loop.quit();
    };
    // Just the first signal acts; later ones are dropped. The loop is not left here: it goes on
    // until the run reports finished, so rows settled by the stop are still printed.
    interrupt::install([&](int sig) {
        if (caught)
            return;
        caught = sig;
        err(QStringLiteral("qor-cli: interrupted: stopping the dry run"));
        stop();
    });
    // The state is looked at every 100 ms: rows are printed as they settle.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start(100);
    if (!state().finished())
        loop.exec();
    // The reaction refers to locals of this function, so it has to be cleared before they go out
    // of scope.
    interrupt::install({});
    // Catches what no tick has printed, such as all rows when the run had finished before the
    // loop.
    printSettled();
    const DryRunState& st = state();
    // A failure before any row was printed is treated as a dry run that could not start; after
    // that the rows count and the message is only added.
    if (st.phase == DryRunState::Phase::failed && printed.isEmpty())
        return usageError(st.message);
    if (st.phase == DryRunState::Phase::failed && !st.message.isEmpty())
        err(QStringLiteral("qor-cli: ") + st.message); // ended early: why, before the counts
    QStringList parts;
    // Outcomes with a count of zero are left out, giving for example "3 would-succeed, 1
    // would-fail".
    for (DryRunOutcome o : {DryRunOutcome::wouldSucceed, DryRunOutcome::wouldFail, DryRunOutcome::wouldWaitForGas,
                            DryRunOutcome::notRehearsed, DryRunOutcome::stopped})
        if (const int n = st.count(o))
            parts << QStringLiteral("%1 %2").arg(n).arg(outcomeName(o));
    QStringList fees;
    // Kept apart by symbol, since wei of different gas tokens cannot be added up.
    for (const auto& [symbol, wei] : st.feeTotals())
        fees << QStringLiteral("%1 wei (%2)").arg(wei, symbol);
    err(QStringLiteral("qor-cli: dry run of %1 job(s): %2%3")
            .arg(st.rows.size())
            .arg(parts.join(QStringLiteral(", ")),
                 fees.isEmpty() ? QString() : QStringLiteral("; fees ") + fees.join(QStringLiteral(", "))));
    // SIGINT has its own status; others follow the shell's rule, so SIGTERM (15) gives 143.
    if (caught)
        return caught == SIGINT ? kInterrupted : 128 + caught;
    // An empty run would pass the comparison as 0 == 0, hence the second test. 4 successes in 5
    // rows give kSomeFailed.
    return st.count(DryRunOutcome::wouldSucceed) == st.rows.size() && !st.rows.isEmpty() ? kSucceeded : kSomeFailed;
}
} // namespace

int runDryRun(Session&, QList<JobSpec> jobs, std::optional<int> limit, bool json, const QString& title)
{
    DryRun::Options options;
    // Holds its own copy of the number, so it does not depend on the limit parameter. Without a
    // limit the Options' default applies.
    if (limit)
        options.limit = [n = *limit] { return n; };
    // The size has to be read here, before the list is moved into start().
    err(QStringLiteral("qor-cli: dry run: %1 job(s) on local forks; nothing is sent to a real chain").arg(jobs.size()));
    const std::shared_ptr<DryRun> run = DryRun::start(std::move(jobs), options, title);
    return follow([&]() -> const DryRunState& { return run->state(); }, [&] { run->stop(); }, json);
}

// The start function must work on the notifier of this same ref, because its state is what gets
// followed.
int followDryRun(ProviderContainer& ref, const std::function<bool()>& start, bool json)
{
    DryRunNotifier& notifier = dryRunProvider(ref);
    err(QStringLiteral("qor-cli: dry run on local forks; nothing is sent to a real chain"));
    if (!start()) {
        if (notifier.state().phase == DryRunState::Phase::failed && !notifier.state().message.isEmpty())
            return kBadUsage; // the reason was said (as the window's toast)
        return usageError(QStringLiteral("the dry run did not start"));
    }
    return follow([&]() -> const DryRunState& { return notifier.state(); }, [&] { notifier.stop(); }, json);
}

} // namespace cli
