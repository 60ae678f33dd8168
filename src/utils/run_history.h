#pragma once
// The journal's runs as the user reads them, for every front end: the filter of the History view (wallet
// name or address, kind, outcome, date range), the texts of a run's outcome and times, and the CSV export.
#include "utils/run_journal.h"

#include <QDate>
#include <QList>
#include <QString>

struct HistoryFilter {
    QString wallet;  // part of the wallet name or address, any case; empty: all
    QString kind;    // exact kind; empty: all
    QString outcome; // "success", "fail", "stopped", "interrupted", "unconfirmed", "running"; empty: all
    QDate from, to;  // local dates, both ends included; invalid: open
    bool operator==(const HistoryFilter&) const = default;
};

namespace runhistory {
inline QString runningName() { return QStringLiteral("running"); }
// A run's outcome as shown: its outcome, or "running" while it has none; a dry run's (a job rehearsed on
// a local fork) is marked "演练·" so that it is never taken for a real run.
inline QString outcomeText(const RunRecord& r)
{
    const QString o = r.running() ? runningName() : r.outcome;
    return r.source == JobStart::kDryRunSource ? QStringLiteral("演练·") + o : o;
}
// A time of the journal (ms since the epoch) as local "yyyy-MM-dd HH:mm:ss"; empty for none.
QString timeText(qint64 ms);
// The filter's date range as [from, to) in ms since the epoch (open ends as the extremes).
std::pair<qint64, qint64> dateRangeMs(const HistoryFilter& filter);
// Whether the filter shows the run.
bool matches(const HistoryFilter& filter, const RunRecord& run);
// The runs the filter shows, in their order.
QList<RunRecord> filtered(const QList<RunRecord>& runs, const HistoryFilter& filter);
} // namespace runhistory

namespace historycsv {
// One CSV cell: quoted when it holds a comma, quote or line break; a text that a spreadsheet would read
// as a formula (starting with =, +, -, @, tab or CR) gets a leading "'".
QString cell(const QString& text);
// The runs as CSV text (header row, CRLF line ends): wallet, address, source, kind, method, chain,
// arguments, outcome, reason, hashes, started, ended. A run whose transaction was replaced lists its
// chain in hashes: "original -> replacement".
QString toCsv(const QList<RunRecord>& runs);
} // namespace historycsv
