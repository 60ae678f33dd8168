/*
 * Turns a text such as "1-10,15" into wallets: each comma-separated piece is matched, checked and
 * looked up in a copy of the list sorted by serial number. Bad syntax or a backward range fails at
 * once, while numbers without a wallet are gathered and named together at the end.
 */
#include "cli/wallet_ranges.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>

namespace cli {

Result<QList<Wallet>> walletsInRange(const QString& text, const QList<Wallet>& all)
{
    using R = Result<QList<Wallet>>;
    // At most nine digits, so toInt cannot overflow: 999999999 fits an int.
    static const QRegularExpression piece(QStringLiteral("^\\s*(\\d{1,9})\\s*(?:-\\s*(\\d{1,9})\\s*)?$"));
    QList<Wallet> sorted = all;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Wallet& a, const Wallet& b) { return a.serialNum < b.serialNum; });
    QList<Wallet> chosen;
    QSet<QString> have; // account names (unique in the list)
    QStringList unknown;
    if (text.trimmed().isEmpty())
        return R::fail(QStringLiteral("no wallets given (a range like \"1-10,15,20-22\")"));
    for (const QString& p : text.split(QLatin1Char(','))) {
        const auto m = piece.match(p);
        if (!m.hasMatch())
            return R::fail(QStringLiteral("\"%1\" is not a wallet number or range (like \"1-10,15,20-22\")").arg(p.trimmed()));
        const int lo = m.captured(1).toInt();
        const int hi = m.captured(2).isEmpty() ? lo : m.captured(2).toInt();
        if (hi < lo)
            return R::fail(QStringLiteral("the range \"%1\" runs backwards").arg(p.trimmed()));
        // Counts matches whether chosen before or not: in "3-5,4", with a wallet 4 present, the
        // second piece adds nothing new but is still known.
        int found = 0;
        for (const Wallet& w : sorted) {
            if (w.serialNum < lo || w.serialNum > hi)
                continue;
            ++found;
            if (have.contains(w.accountName))
                continue;
            have.insert(w.accountName);
            chosen << w;
        }
        if (found == 0)
            unknown << p.trimmed();
    }
    if (!unknown.isEmpty())
        return R::fail(QStringLiteral("no wallet has the number(s) %1 (see: qor-cli wallets list)").arg(unknown.join(QStringLiteral(", "))));
    return R::ok(chosen);
}

} // namespace cli
