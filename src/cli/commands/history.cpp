// qor-cli history [--wallet W] [--outcome O] [--kind K] [--since DATE] [--until DATE] [--csv]
#include "cli/cli.h"
#include "cli/session.h"
#include "utils/run_history.h"
#include "utils/run_journal.h"

#include <QCommandLineParser>
#include <cstdio>

namespace {

// Turns the options into one HistoryFilter, opens the session, and applies the filter to the
// journal's runs. The filter is complete and checked before anything is opened, so a wrong option
// is reported without needing the database.
int history(const cli::Globals& g, const QStringList& args)
{
    QCommandLineParser p;
    const QCommandLineOption wallet(QStringLiteral("wallet"), QStringLiteral("Runs of wallets whose name or address contains W."),
                                    QStringLiteral("W"));
    const QCommandLineOption outcome(QStringLiteral("outcome"),
                                     QStringLiteral("success, fail, stopped, interrupted, unconfirmed or running."),
                                     QStringLiteral("O"));
    const QCommandLineOption kind(QStringLiteral("kind"), QStringLiteral("Runs of this kind (exactly as the journal names it)."),
                                  QStringLiteral("K"));
    const QCommandLineOption since(QStringLiteral("since"), QStringLiteral("Runs started on or after this day (YYYY-MM-DD)."),
                                   QStringLiteral("DATE"));
    const QCommandLineOption until(QStringLiteral("until"), QStringLiteral("Runs started on or before this day (YYYY-MM-DD)."),
                                   QStringLiteral("DATE"));
    const QCommandLineOption csv(QStringLiteral("csv"), QStringLiteral("The runs as CSV, as History's 导出CSV writes them."));
    p.addOptions({wallet, outcome, kind, since, until, csv});
    if (int r = cli::parseOrAnswer(p, args,
                                   QStringLiteral("history [--wallet W] [--outcome O] [--kind K] [--since DATE] [--until DATE] [--csv]"),
                                   QStringLiteral("The journal's runs (of the window and of qor-cli), newest first, with "
                                                  "History's filter."));
        r >= 0)
        return r;
    if (!p.positionalArguments().isEmpty())
        return cli::usageError(QStringLiteral("history takes no words: ") + p.positionalArguments().join(QLatin1Char(' ')));
    HistoryFilter f;
    // The wallet text is trimmed because it is matched as a part of a name or address; the kind is
    // left as typed because it must match exactly.
    f.wallet = p.value(wallet).trimmed();
    f.kind = p.value(kind);
    f.outcome = p.value(outcome);
    // A misspelt outcome is refused with the list of valid ones instead of being handed to the
    // filter. An absent option gives an empty string and passes.
    static const QStringList outcomes{"success", "fail", "stopped", "interrupted", "unconfirmed", "running"};
    if (!f.outcome.isEmpty() && !outcomes.contains(f.outcome))
        return cli::usageError(QStringLiteral("--outcome must be one of: ") + outcomes.join(QStringLiteral(", ")));
    // Handles both days with the same code: each pair joins an option to the filter field it
    // fills, and date points into f. An option that is not given leaves its field an invalid
    // QDate.
    for (auto [opt, date] : {std::pair{&since, &f.from}, {&until, &f.to}}) {
        if (!p.isSet(*opt))
            continue;
        *date = QDate::fromString(p.value(*opt), Qt::ISODate);
        // Impossible days are caught as well as wrong formats: 2024-02-30 has the right shape but
        // is no valid date.
        if (!date->isValid())
            return cli::usageError(QStringLiteral("--%1 takes a day as YYYY-MM-DD, not \"%2\"").arg(opt->names().first(), p.value(*opt)));
    }
    cli::Session s;
    if (int r = s.open(g); r >= 0)
        return r;
    // Without this test an unreadable journal could look like one that has no matching runs.
    if (!RunJournal::instance().isOpen())
        return cli::usageError(QStringLiteral("the journal cannot be read"));
    // Text and CSV share this list, so the same options select the same runs in either form.
    const QList<RunRecord> runs = runhistory::filtered(RunJournal::instance().loadRuns(), f);
    if (p.isSet(csv)) {
        const QByteArray text = historycsv::toCsv(runs).toUtf8();
        // Written with its exact size and not through cli::out, which would add another line end
        // after the CSV text.
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
        return cli::kSucceeded;
    }
    for (const RunRecord& r : runs) {
        // All eight texts go in with one arg call, so a "%" and digit in a wallet's name are not
        // replaced by a later value.
        QString line = QStringLiteral("%1  %2  %3 (%4)  %5 %6 %7  %8").arg(runhistory::timeText(r.startedMs),
                                                                           runhistory::outcomeText(r), r.walletName,
                                                                           r.walletAddress, r.source, r.kind, r.chain,
                                                                           r.method);
        // Transactions and reason are added only when present, so a run without them ends after
        // its method.
        if (!r.hashes.isEmpty())
            line += QStringLiteral("  tx ") + r.chainText();
        if (!r.reason.isEmpty())
            line += QStringLiteral("  ") + r.reason;
        cli::out(line);
    }
    // The status tells whether the journal could be read, not how the runs went: listing failed
    // runs, or finding none, still gives 0.
    return cli::kSucceeded;
}

// Registers the command during static set-up, before main runs.
const cli::Registration registration{
    {QStringLiteral("history"), QStringLiteral("The journal of job runs, filtered, as text or CSV."), history}};

} // namespace
