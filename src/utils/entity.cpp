/*
 * Converts wallet and RPC records to and from string-keyed QVariantMaps. Both fromMap functions
 * start from a default-constructed record and read by key, so a missing entry gives an empty text,
 * 0 or an unset optional instead of an error. Both toMap functions write the same keys their
 * fromMap reads; a key renamed on one side alone would lose that field silently.
 */
#include "utils/entity.h"

namespace {
// An absent key and a null value both give nullopt, while a non-null empty text stays a set
// optional, so the two states remain distinct.
std::optional<QString> optText(const QVariantMap& m, const char* key)
{
    const QVariant v = m.value(QLatin1String(key));
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}
std::optional<int> optInt(const QVariantMap& m, const char* key)
{
    const QVariant v = m.value(QLatin1String(key));
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    bool ok = false;
    const int n = v.toInt(&ok);
    // Text such as "12" converts to 12; "abc" clears ok and gives nullopt, so bad data is not
    // mistaken for a stored 0.
    return ok ? std::optional<int>(n) : std::nullopt;
}
// An unset optional becomes an invalid QVariant under its key, which optText and optInt read back
// as nullopt.
QVariant toVariant(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }
QVariant toVariant(const std::optional<int>& v) { return v ? QVariant(*v) : QVariant(); }
}

Wallet Wallet::fromMap(const QVariantMap& m)
{
    Wallet w;
    w.serialNum = m.value(QStringLiteral("serialNum")).toInt();
    w.address = m.value(QStringLiteral("address")).toString();
    w.privateKey = m.value(QStringLiteral("privateKey")).toString();
    w.tw = m.value(QStringLiteral("tw")).toString();
    w.dcToken = m.value(QStringLiteral("dcToken")).toString();
    w.email = m.value(QStringLiteral("email")).toString();
    w.ip = m.value(QStringLiteral("ip")).toString();
    w.toAdd = m.value(QStringLiteral("toAdd")).toString();
    w.accountName = m.value(QStringLiteral("accountName")).toString();
    return w;
}

QVariantMap Wallet::toMap() const
{
    // secretError is left out, so a wallet rebuilt from this map has it empty whatever the
    // original held.
    return {{QStringLiteral("serialNum"), serialNum},   {QStringLiteral("accountName"), accountName},
            {QStringLiteral("address"), address},       {QStringLiteral("privateKey"), privateKey},
            {QStringLiteral("tw"), tw},                 {QStringLiteral("dcToken"), dcToken},
            {QStringLiteral("email"), email},           {QStringLiteral("ip"), ip},
            {QStringLiteral("toAdd"), toAdd}};
}

RPC RPC::fromMap(const QVariantMap& m)
{
    RPC r;
    r.rpcName = m.value(QStringLiteral("rpcName")).toString();
    r.rpcUrl = m.value(QStringLiteral("rpcUrl")).toString();
    r.capmonsterApi = optText(m, "capmonsterApi");
    r.cap2Api = optText(m, "cap2Api");
    r.anticapApi = optText(m, "anticapApi");
    r.yescapApi = optText(m, "yescapApi");
    r.okexApi = optText(m, "okexApi");
    r.bnApi = optText(m, "bnApi");
    r.browserName = optText(m, "browserName");
    r.clearCacheStatus = optInt(m, "clearCacheStatus");
    r.closeStatus = optInt(m, "closeStatus");
    return r;
}

QVariantMap RPC::toMap() const
{
    return {{QStringLiteral("rpcName"), rpcName},
            {QStringLiteral("rpcUrl"), rpcUrl},
            {QStringLiteral("capmonsterApi"), toVariant(capmonsterApi)},
            {QStringLiteral("cap2Api"), toVariant(cap2Api)},
            {QStringLiteral("anticapApi"), toVariant(anticapApi)},
            {QStringLiteral("yescapApi"), toVariant(yescapApi)},
            {QStringLiteral("okexApi"), toVariant(okexApi)},
            {QStringLiteral("bnApi"), toVariant(bnApi)},
            {QStringLiteral("browserName"), toVariant(browserName)},
            {QStringLiteral("clearCacheStatus"), toVariant(clearCacheStatus)},
            {QStringLiteral("closeStatus"), toVariant(closeStatus)}};
}
