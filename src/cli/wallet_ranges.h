#pragma once
// Wallets chosen by serial number as on the command line: "1-10,15,20-22" (pieces separated by commas,
// each a number or a range "a-b" with a <= b; blanks allowed). The wallets come in the order of the
// pieces, each piece in serial-number order, each wallet once.
#include "utils/entity.h"
#include "utils/result.h"

#include <QList>
#include <QString>

namespace cli {
// The chosen wallets; an error naming the piece that is not a number or range, or the numbers no wallet has.
Result<QList<Wallet>> walletsInRange(const QString& text, const QList<Wallet>& all);
} // namespace cli
