#include "utils/csv.h"

#include <QStringDecoder>

namespace csv {

Result<QList<Row>> parse(const QByteArray& bytes)
{
    using R = Result<QList<Row>>;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return R::fail(QStringLiteral("the file is not valid UTF-8"));
    if (text.isEmpty())
        return R::fail(QStringLiteral("the file is empty"));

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
    auto endRow = [&] {
        endField();
        rows.append(std::move(row));
        row = Row();
    };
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
                return R::fail(QStringLiteral("a quoted field is not closed (row %1)").arg(rows.size() + 1));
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
    for (qsizetype k = start; k < t.size(); ++k)
        if (!t.at(k).isDigit() || t.at(k).unicode() > 127)
            return std::nullopt;
    bool ok = false;
    const int v = t.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

Result<Wallet> walletFromRow(const Row& row)
{
    using R = Result<Wallet>;
    if (row.size() < 9)
        return R::fail(QStringLiteral("a row has %1 fields, 9 are needed").arg(row.size()));
    const auto serial = wholeNumber(row.at(0));
    if (!serial)
        return R::fail(QStringLiteral("serialNum \"%1\" is not a whole number").arg(row.at(0).text));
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
