/*
 * Reads a typed serial-number range, adds the wallets in it to a choice, and writes a choice as
 * field text. key() decides when two wallets count as the same, here and in the picker and its
 * drop-down.
 */
#include "components/selectors/wallet_range.h"

#include <QSet>
#include <QStringBuilder>
#include <QStringList>

namespace walletpick {

std::optional<std::pair<int, int>> parseRange(const QString& text)
{
    if (!text.contains(QLatin1Char('-')))
        return std::nullopt;
    std::optional<int> lo, hi;
    // Pieces that are no number, or too big for int, are passed over, and order does not matter:
    // "10-1" gives 1 to 10, "5-" gives 5 to 5, "a-b" gives nothing.
    for (const QString& piece : text.split(QLatin1Char('-'))) {
        bool ok = false;
        const int n = piece.trimmed().toInt(&ok, 10);
        if (!ok)
            continue;
        lo = lo ? std::min(*lo, n) : n;
        hi = hi ? std::max(*hi, n) : n;
    }
    if (!lo)
        return std::nullopt;
    return std::make_pair(*lo, *hi);
}

// The separators keep the fields apart: without them serial 1 named "2x" and serial 12 named "x"
// would run together the same way.
QString key(const Wallet& w)
{
    // One allocation per key: select all at 10,000 wallets builds thousands of them.
    return QString::number(w.serialNum) % QLatin1Char('\x1f') % w.accountName % QLatin1Char('\x1f') % w.address;
}

bool containsWallet(const QList<Wallet>& list, const Wallet& w)
{
    const QString k = key(w);
    for (const Wallet& c : list)
        if (key(c) == k)
            return true;
    return false;
}

int appendRange(QList<Wallet>& chosen, const QList<Wallet>& all, std::pair<int, int> range)
{
    QSet<QString> have;
    for (const Wallet& c : chosen)
        have.insert(key(c));
    int added = 0;
    // Wallets are added in the order of all, not by serial number; both limits are included.
    for (const Wallet& w : all) {
        if (w.serialNum < range.first || w.serialNum > range.second)
            continue;
        const QString k = key(w);
        if (have.contains(k))
            continue;
        have.insert(k);
        chosen.append(w);
        ++added;
    }
    return added;
}

namespace {
template <typename Fn> QString shownText(const QList<Wallet>& chosen, Fn item)
{
    const qsizetype shown = std::min<qsizetype>(chosen.size(), kShownWallets);
    QStringList parts;
    parts.reserve(shown + 1);
    for (qsizetype i = 0; i < shown; ++i)
        parts << item(chosen[i]);
    if (chosen.size() > shown)
        parts << QStringLiteral("…（共") + QString::number(chosen.size()) + QStringLiteral("个）");
    return parts.join(QStringLiteral("、"));
}
} // namespace

QString addressText(const QList<Wallet>& chosen)
{
    return shownText(chosen, [](const Wallet& w) { return QString::number(w.serialNum) + QStringLiteral(" - ") + w.accountName; });
}

QString accountText(const QList<Wallet>& chosen)
{
    return shownText(chosen, [](const Wallet& w) { return w.accountName; });
}

int itemCount(const QString& text)
{
    // Splitting an empty text would still give one empty piece, so it is counted as 0 here.
    return text.isEmpty() ? 0 : int(text.split(QStringLiteral("、")).size());
}

} // namespace walletpick
