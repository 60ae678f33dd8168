/*
 * Turns CSV bytes into rows of fields, and a row into a wallet. parse() first rejects bytes that
 * are not UTF-8, then walks the text once and collects fields that remember whether they were
 * quoted. That flag matters later: walletFromRow() reads the serial number through wholeNumber(),
 * which refuses a quoted field. A failure gives a message and no rows.
 */
#include "utils/csv.h"


namespace csv {

// Offset of the first byte that does not belong to well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut off by the end of the data), or -1.
qsizetype firstInvalidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        unsigned char lo = 0x80, hi = 0xBF; // the allowed range of the second byte
        // The lead byte gives the length and, in four cases, a narrower second byte: after E0 and
        // F0 the lower values would be overlong forms, after ED the higher ones surrogates, after
        // F4 the higher ones above U+10FFFF. ED must be tested before the range E1 to EF that
        // contains it. E2 82 AC passes as three bytes; ED A0 80 fails at the ED.
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) { len = 3; lo = 0xA0; }
        else if (c == 0xED) { len = 3; hi = 0x9F; }
        else if (c >= 0xE1 && c <= 0xEF) len = 3;
        else if (c == 0xF0) { len = 4; lo = 0x90; }
        else if (c == 0xF4) { len = 4; hi = 0x8F; }
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else return i;
        // This has to come before the reads of the following bytes, which stay inside the data
        // only because of it.
        if (i + len > n)
            return i; // the data ends inside this character
        if (p[i + 1] < lo || p[i + 1] > hi)
            return i;
        for (int k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return i;
        i += len;
    }
    return -1;
}

Result<QList<Row>> parse(const QByteArray& bytes)
{
    using R = Result<QList<Row>>;
    if (const qsizetype bad = firstInvalidUtf8(bytes); bad >= 0) {
        const int line = int(bytes.left(bad).count('\n')) + 1;
        return R::fail(QStringLiteral("文件不是有效的 UTF-8 编码（第%1行，第%2字节）").arg(line).arg(bad + 1));
    }
    const QString text = QString::fromUtf8(bytes);
    if (text.isEmpty())
        return R::fail(QStringLiteral("文件为空"));

    QList<Row> rows;
    Row row;
    QString field;
    bool quoted = false;
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto endField = [&] {
        row.append(Field{field, quoted});
        field.clear();
        quoted = false;
    };
    // A row gets at least one field, so a blank line becomes a row with one empty, unquoted field.
    auto endRow = [&] {
        endField();
        rows.append(std::move(row));
        row = Row();
    };
    // A quote opens a quoted field only at this point; further on in unquoted text, as in a"b, it
    // is kept as an ordinary character.
    bool atFieldStart = true;
    while (i < n) {
        const QChar c = text.at(i);
        if (atFieldStart && c == QLatin1Char('"')) {
            // quoted field: up to the closing quote; "" stands for one quote
            quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar q = text.at(i);
                if (q == QLatin1Char('"')) {
                    if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field += q;
                ++i;
            }
            if (!closed)
                return R::fail(QStringLiteral("第%1行：引号没有闭合").arg(rows.size() + 1));
            atFieldStart = false;
            continue;
        }
        atFieldStart = false;
        if (c == QLatin1Char(',')) {
            endField();
            atFieldStart = true;
            ++i;
        } else if (c == QLatin1Char('\n') || (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))) {
            i += (c == QLatin1Char('\r')) ? 2 : 1;
            endRow();
            atFieldStart = true;
            if (i == n)
                return R::ok(rows); // a line ending after the last row makes no empty row
        } else {
            field += c;
            ++i;
        }
    }
    // Closes a last row that has no line ending. The text "a," gives two fields here, the second
    // one empty.
    endRow();
    return R::ok(rows);
}

std::optional<int> wholeNumber(const Field& f)
{
    if (f.quoted)
        return std::nullopt;
    const QString t = f.text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    qsizetype start = (t.at(0) == QLatin1Char('+') || t.at(0) == QLatin1Char('-')) ? 1 : 0;
    if (start == t.size())
        return std::nullopt;
    // isDigit() also accepts the digits of other scripts, hence the limit to ASCII.
    for (qsizetype k = start; k < t.size(); ++k)
        if (!t.at(k).isDigit() || t.at(k).unicode() > 127)
            return std::nullopt;
    bool ok = false;
    // Digits alone do not guarantee a fit: 2147483648 is beyond int and gives no number.
    const int v = t.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

Result<Wallet> walletFromRow(const Row& row)
{
    using R = Result<Wallet>;
    if (row.size() < 9)
        return R::fail(QStringLiteral("只有%1列，需要9列").arg(row.size()));
    const auto serial = wholeNumber(row.at(0));
    if (!serial)
        return R::fail(QStringLiteral("序号“%1”不是整数").arg(row.at(0).text));
    Wallet w;
    w.serialNum = *serial;
    w.accountName = row.at(1).text;
    w.address = row.at(2).text;
    w.privateKey = row.at(3).text;
    w.tw = row.at(4).text;
    w.dcToken = row.at(5).text;
    w.email = row.at(6).text;
    w.ip = row.at(7).text;
    w.toAdd = row.at(8).text;
    return R::ok(w);
}

} // namespace csv
