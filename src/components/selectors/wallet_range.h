#pragma once
// The small rules shared by the wallet pickers: the serial-number range typed into a picker ("1-10"),
// the texts a picker shows for its chosen wallets, and wallet identity inside a chosen list.
#include "utils/entity.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace walletpick {

// The range of a typed text: the text is split at every "-"; each piece that reads as a whole number
// (blanks around it allowed) counts; the range runs from the smallest to the largest of them.
// No "-" in the text, or no piece is a number: nullopt.  "1-10" and "10-1" -> (1, 10); "x-7" -> (7, 7).
std::optional<std::pair<int, int>> parseRange(const QString& text);

// Appends to chosen, in the order of all, every wallet whose serial number lies in range and that is not
// chosen yet. Returns how many were appended.
int appendRange(QList<Wallet>& chosen, const QList<Wallet>& all, std::pair<int, int> range);

// Identity of a wallet inside a chosen list (a list holds each wallet at most once).
QString key(const Wallet& w);
bool containsWallet(const QList<Wallet>& list, const Wallet& w);

// A picker's text shows at most this many wallets, then "、…（共N个）": a field holding thousands of
// names would take longer to draw than the user waits, and the chosen list, not the text, is what counts.
constexpr int kShownWallets = 100;

// "3 - alice、4 - bob" (the task forms' picker).
QString addressText(const QList<Wallet>& chosen);
// "alice、bob" (the transfer and withdrawal pickers).
QString accountText(const QList<Wallet>& chosen);
// The number of "、"-separated items of a picker text; 0 for an empty text.
int itemCount(const QString& text);

} // namespace walletpick
