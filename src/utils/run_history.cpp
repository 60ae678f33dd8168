/*
 * Filters runs held in memory and turns them into CSV text. matches() judges one run and
 * filtered() applies it in list order. toCsv() sends each field through cell(), so the escaping
 * rules sit in one place.
 */
#include "utils/run_history.h"

#include <QDateTime>
#include <QStringList>
#include <limits>

namespace runhistory {

QString timeText(qint64 ms)
{
    // Zero stands for a missing time, such as the end of a run that is still going.
    if (ms <= 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::pair<qint64, qint64> dateRangeMs(const HistoryFilter& f)
{
    const qint64 fromMs = f.from.isValid() ? QDateTime(f.from, QTime(0, 0)).toMSecsSinceEpoch()
                                           : std::numeric_limits<qint64>::min();
    // The last day is included by using the next midnight as an exclusive bound: with to = 5 March
    // the bound is 6 March 00:00, so a run started on the 5th at 23:59:59 matches.
    const qint64 toMs = f.to.isValid() ? QDateTime(f.to.addDays(1), QTime(0, 0)).toMSecsSinceEpoch()
                                       : std::numeric_limits<qint64>::max();
    return {fromMs, toMs};
}

bool matches(const HistoryFilter& f, const RunRecord& r)
{
    if (!f.wallet.isEmpty() && !r.walletName.contains(f.wallet, Qt::CaseInsensitive)
        && !r.walletAddress.contains(f.wallet, Qt::CaseInsensitive))
        return false;
    if (!f.kind.isEmpty() && r.kind != f.kind)
        return false;
    // The shown text is compared, so a dry run that reads "演练·success" does not match the filter
    // "success".
    if (!f.outcome.isEmpty() && outcomeText(r) != f.outcome)
        return false;
    const auto [fromMs, toMs] = dateRangeMs(f);
    return r.startedMs >= fromMs && r.startedMs < toMs;
}

QList<RunRecord> filtered(const QList<RunRecord>& runs, const HistoryFilter& filter)
{
    QList<RunRecord> out;
    for (const RunRecord& r : runs)
        if (matches(filter, r))
            out << r;
    return out;
}

} // namespace runhistory

namespace historycsv {

QString cell(const QString& text)
{
    QString t = text;
    if (!t.isEmpty()) {
        // The apostrophe is added before the quoting, so it ends up inside the quotes: =A,"b"
        // becomes "'=A,""b""".
        const QChar c = t.front();
        if (c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r')
            t.prepend(QLatin1Char('\''));
    }
    if (t.contains(QLatin1Char(',')) || t.contains(QLatin1Char('"')) || t.contains(QLatin1Char('\n'))
        || t.contains(QLatin1Char('\r'))) {
        t.replace(QLatin1String("\""), QLatin1String("\"\""));
        t = QLatin1Char('"') + t + QLatin1Char('"');
    }
    return t;
}

QString toCsv(const QList<RunRecord>& runs)
{
    QString out = QStringLiteral("wallet,address,source,kind,method,chain,arguments,outcome,reason,hashes,started,ended\r\n");
    for (const RunRecord& r : runs) {
        // The order must match the header row above.
        const QStringList cells{r.walletName,
                                r.walletAddress,
                                r.source,
                                r.kind,
                                r.method,
                                r.chain,
                                r.arguments.join(QStringLiteral("; ")),
                                runhistory::outcomeText(r),
                                r.reason,
                                r.replacedBy.isEmpty() ? r.hashes.join(QLatin1Char(' ')) : r.chainText(QStringLiteral(" -> ")),
                                runhistory::timeText(r.startedMs),
                                runhistory::timeText(r.endedMs)};
        QStringList quoted;
        for (const QString& c : cells)
            quoted << cell(c);
        out += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out;
}

} // namespace historycsv
