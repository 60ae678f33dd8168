#include "web3/qor_function.h"

#include "utils/notices.h"
#include "utils/utils.h"
#include "web3/json_rpc.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <memory>

namespace QORfunction {

namespace {
// The 32-byte word of an eth_call result as a decimal text.
Result<QString> word(const QJsonValue& v)
{
    const QString hex = v.toString();
    if (!v.isString() || hex.size() < 3 || hex == QLatin1String("0x"))
        return Result<QString>::fail(QStringLiteral("the contract returned no data"));
    return web3::hexToDecimal(hex.left(2 + 64));
}

QJsonArray callParams(const QString& to, const QString& data)
{
    return QJsonArray{QJsonObject{{QStringLiteral("to"), to}, {QStringLiteral("data"), data}}, QStringLiteral("latest")};
}
}

void getGasBalance(const QString& rpcUrl, const QString& walletAddress, std::function<void(Result<QString>)> done)
{
    auto address = web3::parseAddress(walletAddress);
    auto client = std::make_shared<web3::JsonRpcClient>(rpcUrl);
    if (!address) {
        QMetaObject::invokeMethod(&web3::network(), [done, e = address.error()] { done(Result<QString>::fail(e)); },
                                  Qt::QueuedConnection);
        return;
    }
    client->call(QStringLiteral("eth_getBalance"), {address.value(), QStringLiteral("latest")},
                 [client, done](Result<QJsonValue> r) {
                     if (!r) {
                         done(Result<QString>::fail(r.error()));
                         return;
                     }
                     auto wei = web3::quantityToDecimal(r.value());
                     if (!wei) {
                         done(Result<QString>::fail(wei.error()));
                         return;
                     }
                     done(Result<QString>::ok(QString::number(web3::shiftedToDouble(wei.value(), 18), 'f', 3)));
                 });
}

void checkTokenBalanceV2(const QString& rpcUrl, const QString& token, const QString& walletAddress,
                         std::function<void(Result<TokenBalance>)> done)
{
    using R = Result<TokenBalance>;
    auto contract = web3::parseAddress(token);
    auto holder = contract ? web3::parseAddress(walletAddress) : contract;
    if (!contract || !holder) {
        QMetaObject::invokeMethod(&web3::network(), [done, e = holder.error()] { done(R::fail(e)); },
                                  Qt::QueuedConnection);
        return;
    }
    auto client = std::make_shared<web3::JsonRpcClient>(rpcUrl);
    const QString to = contract.value();
    const QString data = QStringLiteral("0x") + QLatin1String(kBalanceOfSelector)
                         + holder.value().mid(2).rightJustified(64, QLatin1Char('0'));
    client->call(QStringLiteral("eth_call"), callParams(to, data), [client, done, to](Result<QJsonValue> r) {
        if (!r) {
            done(R::fail(r.error()));
            return;
        }
        auto raw = word(r.value());
        if (!raw) {
            done(R::fail(raw.error()));
            return;
        }
        client->call(QStringLiteral("eth_call"), callParams(to, QStringLiteral("0x") + QLatin1String(kDecimalsSelector)),
                     [client, done, rawText = raw.value()](Result<QJsonValue> d) {
                         if (!d) {
                             done(R::fail(d.error()));
                             return;
                         }
                         auto dec = word(d.value());
                         bool ok = false;
                         const int decimals = dec ? dec.value().toInt(&ok) : 0;
                         if (!dec || !ok || decimals > 255) {
                             done(R::fail(dec ? QStringLiteral("invalid decimals") : dec.error()));
                             return;
                         }
                         TokenBalance b{rawText, decimals, web3::shiftedToDouble(rawText, decimals)};
                         Notices::console(QStringLiteral("代币余额: ") + b.raw);
                         Notices::console(QStringLiteral("代币精度: ") + QString::number(b.decimals));
                         Notices::console(QStringLiteral("输出结果: ") + shortestDoubleText(b.value));
                         done(R::ok(b));
                     });
    });
}

}
