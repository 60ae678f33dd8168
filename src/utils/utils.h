#pragma once
// Number formatting of balances and gas prices.
#include <QString>
#include <optional>
#include <variant>

// A whole number if the text reads as one, else a floating-point number if it reads as one, else none.
using ParsedNumber = std::variant<qint64, double>;
std::optional<ParsedNumber> parseNumber(const QString& text);

// The display text of a balance: "0"; "x.xx 亿" from 100000000; "x.xx 万" from 10000; else three
// decimals. Text that is not a number comes back unchanged ("--").
QString formatBalanceNumber(const QString& text);

// The shortest text that reads back as the same double, in the form of the program's number texts:
// 1.5, 5.0, 1e-7, 1.2e+21.
QString shortestDoubleText(double v);

// A gas price in wei (decimal text) in gwei with one decimal and "GWEI": "25.1GWEI".
QString formatGwei(const QString& weiText);

// The exact value of an integer amount (decimal text) with decimals places, without trailing zeros:
// ("499900000000000", 18) -> "0.0004999"; ("123456", 0) -> "123456"; ("0", 6) -> "0". Text that is not
// a non-negative decimal integer comes back unchanged.
QString exactUnits(const QString& rawDecimal, int decimals);

// The sum of two non-negative decimal integer texts of any length ("999", "1" -> "1000"); an empty text
// counts as 0. Text that is not such a number makes the sum empty.
QString addWholeNumbers(const QString& a, const QString& b);
