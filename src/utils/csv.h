#pragma once
// Reading of CSV text: fields separated by ",", optionally enclosed in double quotes (then holding
// commas, line breaks and "" for one quote); rows end with CR LF or a bare LF; a line ending after the
// last row makes no empty row. The bytes must be valid UTF-8.
#include "utils/entity.h"
#include "utils/result.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace csv {

struct Field {
    QString text;
    bool quoted = false;
    bool operator==(const Field&) const = default;
};
using Row = QList<Field>;

Result<QList<Row>> parse(const QByteArray& bytes);

// Offset of the first byte that is not well-formed UTF-8 (a character cut off by the end of the data
// included), or -1 when all of it is.
qsizetype firstInvalidUtf8(const QByteArray& bytes);

// A whole number written without quotes ("12", " -3 "); 12.0 and quoted numbers are not.
std::optional<int> wholeNumber(const Field& f);

// A wallet from one data row: serialNum, accountName, address, privateKey, tw, dcToken, email, ip,
// toAdd; further fields are ignored. Text columns keep their text as written.
Result<Wallet> walletFromRow(const Row& row);

} // namespace csv
