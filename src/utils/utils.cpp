/*
 * Converts number texts for display and does exact decimal arithmetic on them. The balance and gas
 * price formatters go through double and round, while exactUnits() and addWholeNumbers() work on
 * the digit characters themselves, so amounts beyond 64 bits lose nothing. The functions keep no
 * state.
 */
#include "utils/utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

std::optional<ParsedNumber> parseNumber(const QString& textIn)
{
    const QString text = textIn.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    // Integers are tried first, so whole numbers within 64 bits stay exact; "9223372036854775808"
    // is one too large and comes back as a double.
    const qint64 i = text.toLongLong(&ok);
    if (ok)
        return ParsedNumber(i);
    // hex or octal forms are not numbers here; toDouble takes decimal and exponent forms
    const double d = text.toDouble(&ok);
    if (ok)
        return ParsedNumber(d);
    return std::nullopt;
}

QString formatBalanceNumber(const QString& text)
{
    const auto n = parseNumber(text);
    if (!n)
        return text;
    // Both alternatives become a double, which is enough for two or three decimals: 123456789
    // gives "1.23 亿".
    const double v = std::holds_alternative<qint64>(*n) ? double(std::get<qint64>(*n)) : std::get<double>(*n);
    if (v == 0)
        return QStringLiteral("0");
    if (v >= 100000000)
        return QString::number(v / 100000000, 'f', 2) + QStringLiteral(" 亿");
    if (v >= 10000)
        return QString::number(v / 10000, 'f', 2) + QStringLiteral(" 万");
    return QString::number(v, 'f', 3);
}

QString shortestDoubleText(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (v == 0)
        return std::signbit(v) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    char buf[64];
    // Without a precision argument to_chars gives the fewest digits that read back as v; sign, 17
    // digits, point and exponent fit well within 64 characters.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);                // "d.ddde±XX"
    const bool neg = sci[0] == '-';
    if (neg)
        sci.erase(0, 1);
    const auto e = sci.find('e');
    int exp = std::stoi(sci.substr(e + 1));
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    std::string out;
    // With digits d and exponent exp the point belongs after digit exp + 1. 1.5e-04 gives "0." +
    // "000" + "15"; 5e+00 gives "5.0"; 1.2345e+02 gives "123" + "." + "45".
    if (exp >= -7 && exp < 21) {                  // plain notation
        if (exp < 0) {
            out = "0." + std::string(size_t(-exp - 1), '0') + digits;
        } else if (int(digits.size()) <= exp + 1) {
            out = digits + std::string(size_t(exp + 1 - int(digits.size())), '0') + ".0";
        } else {
            out = digits.substr(0, size_t(exp + 1)) + "." + digits.substr(size_t(exp + 1));
        }
        if (exp == -7) // 1e-7 and smaller are written with an exponent
            out.clear();
    }
    if (out.empty()) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        out += "e";
        out += exp >= 0 ? "+" : "-";
        // Going through the int drops the padding zero of to_chars: "1e-07" becomes "1e-7".
        out += std::to_string(std::abs(exp));
    }
    return QString::fromStdString((neg ? "-" : "") + out);
}

QString formatGwei(const QString& weiText)
{
    const QString t = weiText.trimmed();
    bool ok = false;
    // The scaling is done in the text, so the value is rounded once: "25100000000e-9" reads as
    // 25.1. Empty text or text with an exponent of its own does not parse and shows as 0.0.
    const double gwei = (t + QStringLiteral("e-9")).toDouble(&ok);
    return QString::number(ok ? gwei : 0.0, 'f', 1) + QStringLiteral("GWEI");
}

QString exactUnits(const QString& rawIn, int decimals)
{
    QString raw = rawIn.trimmed();
    if (raw.isEmpty() || decimals < 0)
        return rawIn;
    for (QChar c : raw)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return rawIn;
    qsizetype lead = 0;
    while (lead < raw.size() - 1 && raw.at(lead) == QLatin1Char('0'))
        ++lead;
    raw.remove(0, lead);
    // Padding to decimals + 1 digits leaves at least one for the whole part: ("5", 3) becomes
    // "0005", then "0" and "005", so "0.005".
    if (raw.size() <= decimals)
        raw = raw.rightJustified(decimals + 1, QLatin1Char('0'));
    QString whole = raw.left(raw.size() - decimals);
    QString frac = raw.mid(raw.size() - decimals);
    qsizetype end = frac.size();
    while (end > 0 && frac.at(end - 1) == QLatin1Char('0'))
        --end;
    frac.truncate(end);
    return frac.isEmpty() ? whole : whole + QLatin1Char('.') + frac;
}

QString addWholeNumbers(const QString& a, const QString& b)
{
    auto digitsOnly = [](const QString& t) {
        return std::all_of(t.cbegin(), t.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    };
    if (!digitsOnly(a) || !digitsOnly(b))
        return {};
    QString out;
    int carry = 0;
    // Adds from the last digit backwards; the shorter text counts as zeros, and a carry left at
    // the end runs the loop once more: "999" + "1" gives 0, 0, 0, then 1.
    for (qsizetype i = a.size() - 1, j = b.size() - 1; i >= 0 || j >= 0 || carry; --i, --j) {
        const int d = (i >= 0 ? a[i].unicode() - u'0' : 0) + (j >= 0 ? b[j].unicode() - u'0' : 0) + carry;
        out.prepend(QChar(u'0' + d % 10));
        carry = d / 10;
    }
    qsizetype lead = 0;
    while (lead < out.size() - 1 && out[lead] == QLatin1Char('0'))
        ++lead;
    out.remove(0, lead);
    return out.isEmpty() ? QStringLiteral("0") : out;
}
