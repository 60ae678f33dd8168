#include "config/worker_report.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <cctype>

namespace {
QString text(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

qint64 integer(const QJsonObject& o, const char* key, qint64 none)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? v.toInteger(none) : none;
}

bool isHash(const QString& h)
{
    if (!h.startsWith(QLatin1String("0x")) || h.size() < 3 || h.size() > 66)
        return false;
    for (qsizetype i = 2; i < h.size(); ++i)
        if (!isxdigit(h[i].toLatin1()))
            return false;
    return true;
}
// An amount of wei as the worker writes it: a decimal text of at most 78 digits (2^256), or empty.
QString weiText(const QString& t)
{
    if (t.isEmpty() || t.size() > 78)
        return {};
    for (QChar c : t)
        if (!c.isDigit() || c.unicode() > 127)
            return {};
    return t;
}

// A transaction's fees as one short text: "type 2, maxFeePerGas W wei, maxPriorityFeePerGas W wei" or
// "type 0, gasPrice W wei"; only decimal amounts are taken, anything else is left out.
QString feesText(const QJsonValue& v)
{
    if (!v.isObject())
        return {};
    const QJsonObject f = v.toObject();
    auto wei = [&f](const char* key) { return weiText(text(f, key)); };
    QStringList parts;
    const qint64 type = integer(f, "type", -1);
    if (type >= 0 && type < 256)
        parts << QStringLiteral("type %1").arg(type);
    for (const char* key : {"maxFeePerGas", "maxPriorityFeePerGas", "gasPrice"})
        if (const QString w = wei(key); !w.isEmpty())
            parts << QStringLiteral("%1 %2 wei").arg(QLatin1String(key), w);
    return parts.join(QStringLiteral(", "));
}
} // namespace

std::optional<WorkerReport> WorkerReport::parse(const QByteArray& line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QString event = text(o, "event");
    WorkerReport r;
    if (event == QLatin1String("start")) {
        r.kind = Kind::start;
        r.method = text(o, "method");
        return r;
    }
    if (event == QLatin1String("tx") || event == QLatin1String("txStatus")) {
        r.tx.hash = text(o, "hash").toLower();
        if (!isHash(r.tx.hash))
            return std::nullopt;
        if (event == QLatin1String("tx")) {
            r.kind = Kind::transaction;
            r.tx.kind = text(o, "kind");
            r.tx.nonce = integer(o, "nonce", -1);
            r.tx.chainId = integer(o, "chainId", 0);
            r.tx.from = text(o, "from");
            r.tx.to = text(o, "to");
            r.tx.replaces = text(o, "replaces").toLower();
            if (!r.tx.replaces.isEmpty() && !isHash(r.tx.replaces))
                r.tx.replaces.clear();
            r.tx.fees = feesText(o.value(QLatin1String("fees")));
            return r;
        }
        r.kind = Kind::transactionStatus;
        const auto status = txStatusFromName(text(o, "status"));
        if (!status)
            return std::nullopt;
        r.tx.status = *status;
        r.tx.block = integer(o, "block", -1);
        r.tx.fee = weiText(text(o, "fee"));
        return r;
    }
    if (event == QLatin1String("withdrawal")) {
        r.kind = Kind::withdrawal;
        r.exchange = text(o, "exchange");
        r.requestId = text(o, "id");
        return r;
    }
    if (event == QLatin1String("verdict")) {
        const QString outcome = text(o, "outcome");
        if (outcome != QLatin1String("success") && outcome != QLatin1String("fail")
            && outcome != QLatin1String("unconfirmed"))
            return std::nullopt;
        r.kind = Kind::verdict;
        r.success = outcome == QLatin1String("success");
        r.unconfirmed = outcome == QLatin1String("unconfirmed");
        r.reason = text(o, "reason");
        return r;
    }
    return std::nullopt;
}
