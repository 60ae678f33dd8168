#include "web3/qor_function.h"

#include "utils/notices.h"
#include "utils/utils.h"
#include "web3/json_rpc.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <memory>

namespace QORfunction {

namespace {
// The first 32-byte word of an eth_call result as a decimal text.
Result<QString> word(const QJsonValue& v)
{
    if (!v.isString())
        return Result<QString>::fail(QStringLiteral("the contract returned no data"));
    const QString hex = v.toString();
    if (hex.size() < 3 || hex == QLatin1String("0x"))
        return Result<QString>::fail(QStringLiteral("the contract returned no data"));
    return web3::hexToDecimal(hex.left(2 + 64));
}

Result<int> decimalsOf(const Result<QJsonValue>& d)
{
    if (!d)
        return Result<int>::fail(d.error());
    auto dec = word(d.value());
    if (!dec)
        return Result<int>::fail(dec.error());
    bool ok = false;
    const int decimals = dec.value().toInt(&ok);
    if (!ok || decimals > 255)
        return Result<int>::fail(QStringLiteral("invalid decimals"));
    return Result<int>::ok(decimals);
}

QJsonArray callParams(const QString& to, const QString& data)
{
    return QJsonArray{QJsonObject{{QStringLiteral("to"), to}, {QStringLiteral("data"), data}}, QStringLiteral("latest")};
}

QString balanceOfData(const QString& holder)
{
    return QStringLiteral("0x") + QLatin1String(kBalanceOfSelector) + holder.mid(2).rightJustified(64, QLatin1Char('0'));
}

template <typename T>
void failLater(std::function<void(Result<T>)> done, const QString& error)
{
    QMetaObject::invokeMethod(&web3::network(), [done, error] { done(Result<T>::fail(error)); }, Qt::QueuedConnection);
}
}

void getGasBalanceWei(const QString& rpcUrl, const QString& walletAddress, std::function<void(Result<QString>)> done)
{
    auto address = web3::parseAddress(walletAddress);
    if (!address) {
        failLater(done, address.error());
        return;
    }
    auto client = std::make_shared<web3::JsonRpcClient>(rpcUrl);
    client->call(QStringLiteral("eth_getBalance"), {address.value(), QStringLiteral("latest")},
                 [client, done](Result<QJsonValue> r) {
                     if (!r) {
                         done(Result<QString>::fail(r.error()));
                         return;
                     }
                     done(web3::quantityToDecimal(r.value()));
                 });
}

void getGasBalance(const QString& rpcUrl, const QString& walletAddress, std::function<void(Result<QString>)> done)
{
    getGasBalanceWei(rpcUrl, walletAddress, [done](Result<QString> wei) {
        if (!wei) {
            done(wei);
            return;
        }
        done(Result<QString>::ok(QString::number(web3::shiftedToDouble(wei.value(), 18), 'f', 3)));
    });
}

void logTokenBalance(const TokenBalance& b)
{
    Notices::console(QStringLiteral("代币余额: ") + b.raw);
    Notices::console(QStringLiteral("代币精度: ") + QString::number(b.decimals));
    Notices::console(QStringLiteral("输出结果: ") + shortestDoubleText(b.value));
}

void checkTokenBalanceV2(const QString& rpcUrl, const QString& token, const QString& walletAddress,
                         std::function<void(Result<TokenBalance>)> done)
{
    using R = Result<TokenBalance>;
    auto contract = web3::parseAddress(token);
    auto holder = contract ? web3::parseAddress(walletAddress) : contract;
    if (!contract || !holder) {
        failLater(done, holder.error());
        return;
    }
    auto client = std::make_shared<web3::JsonRpcClient>(rpcUrl);
    const QString to = contract.value();
    client->call(QStringLiteral("eth_call"), callParams(to, balanceOfData(holder.value())), [client, done, to](Result<QJsonValue> r) {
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
                         const Result<int> decimals = decimalsOf(d);
                         if (!decimals) {
                             done(R::fail(decimals.error()));
                             return;
                         }
                         TokenBalance b{rawText, decimals.value(), web3::shiftedToDouble(rawText, decimals.value())};
                         logTokenBalance(b);
                         done(R::ok(b));
                     });
    });
}

void readGasBalances(const QString& rpcUrl, const QStringList& addresses, std::function<void(Result<RawEntries>)> done)
{
    QList<web3::JsonRpcClient::Call> calls;
    calls.reserve(addresses.size());
    for (const QString& a : addresses)
        calls.append({QStringLiteral("eth_getBalance"), {a, QStringLiteral("latest")}});
    auto client = std::make_shared<web3::JsonRpcClient>(rpcUrl);
    client->batch(calls, [client, done](Result<web3::JsonRpcClient::BatchEntries> r) {
        if (!r) {
            done(Result<RawEntries>::fail(r.error()));
            return;
        }
        RawEntries out;
        out.reserve(r.value().size());
        for (const auto& e : r.value()) {
            if (!e)
                out.append(std::nullopt);
            else if (!*e)
                out.append(Result<QString>::fail(e->error()));
            else
                out.append(web3::quantityToDecimal(e->value()));
        }
        done(Result<RawEntries>::ok(std::move(out)));
    });
}

void readTokenBalances(const QString& rpcUrl, const QString& token, const QStringList& addresses,
                       std::function<void(Result<TokenBatch>)> done)
{
    auto contract = web3::parseAddress(token);
    if (!contract) {
        failLater(done, contract.error());
        return;
    }
    const QString to = contract.value();
    QList<web3::JsonRpcClient::Call> calls;
    calls.reserve(addresses.size() + 1);
    calls.append({QStringLiteral("eth_call"), callParams(to, QStringLiteral("0x") + QLatin1String(kDecimalsSelector))});
    for (const QString& a : addresses)
        calls.append({QStringLiteral("eth_call"), callParams(to, balanceOfData(a))});
    auto client = std::make_shared<web3::JsonRpcClient>(rpcUrl);
    client->batch(calls, [client, done](Result<web3::JsonRpcClient::BatchEntries> r) {
        if (!r) {
            done(Result<TokenBatch>::fail(r.error()));
            return;
        }
        const auto& entries = r.value();
        if (!entries.value(0)) { // without the decimals no balance can be read: as if the batch failed
            done(Result<TokenBatch>::fail(QStringLiteral("decimals() missing from the batch answer")));
            return;
        }
        TokenBatch out;
        out.decimals = decimalsOf(*entries.at(0));
        out.raws.reserve(entries.size() - 1);
        for (qsizetype i = 1; i < entries.size(); ++i) {
            const auto& e = entries.at(i);
            if (!e)
                out.raws.append(std::nullopt);
            else if (!*e)
                out.raws.append(Result<QString>::fail(e->error()));
            else
                out.raws.append(word(e->value()));
        }
        done(Result<TokenBatch>::ok(std::move(out)));
    });
}

}
