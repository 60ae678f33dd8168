/*
 * Reads native and token balances from a node, for one wallet or for many at once. The single
 * reads use one or two plain calls. The reads for many go either as a JSON-RPC batch or packed
 * into one contract call, which encodeAggregate3() builds and decodeAggregate3() takes apart. Both
 * give entries in the order of the addresses, so callers can match them by position, and one
 * failed entry leaves the others usable. Bad contract or wallet addresses that are caught before
 * sending are reported through failLater(), later like a network failure.
 */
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
    // A call to an address without contract code returns "0x", which gets its own message here.
    if (hex.size() < 3 || hex == QLatin1String("0x"))
        return Result<QString>::fail(QStringLiteral("the contract returned no data"));
    // Two characters of prefix and 64 digits. A longer return value has to be cut, because
    // hexToDecimal() refuses more than 64 digits.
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
    // toInt() fails on a word too large for an int. 255 is the top of the uint8 that decimals()
    // returns in the ERC-20 standard.
    if (!ok || decimals > 255)
        return Result<int>::fail(QStringLiteral("invalid decimals"));
    return Result<int>::ok(decimals);
}

QJsonArray callParams(const QString& to, const QString& data)
{
    // "latest" asks for the state at the newest block the node knows.
    return QJsonArray{QJsonObject{{QStringLiteral("to"), to}, {QStringLiteral("data"), data}}, QStringLiteral("latest")};
}

QString balanceOfData(const QString& holder)
{
    // The holder must start with "0x", as two characters are dropped unseen. Its 40 digits are
    // padded on the left with 24 zeros to fill a 32-byte word.
    return QStringLiteral("0x") + QLatin1String(kBalanceOfSelector) + holder.mid(2).rightJustified(64, QLatin1Char('0'));
}

// One ABI word without a prefix: 32 becomes "20" behind 62 zeros.
QString hexWord(quint64 v) { return QString::number(v, 16).rightJustified(64, QLatin1Char('0')); }

// A 32-byte return value as a decimal text.
Result<QString> uintOf(const QByteArray& data)
{
    // The counterpart of word() for bytes already decoded from hex. Fewer than 32 bytes count as
    // no data, and bytes after the first word are ignored.
    if (data.size() < 32)
        return Result<QString>::fail(QStringLiteral("the contract returned no data"));
    return web3::hexToDecimal(QString::fromLatin1(data.left(32).toHex()));
}

template <typename T>
void failLater(std::function<void(Result<T>)> done, const QString& error)
{
    // Queued, so done does not run before the read function has returned and callers see one order
    // of events for every failure. The thread's direct client serves as the context, which keeps
    // the callback on the calling thread.
    QMetaObject::invokeMethod(&web3::network(), [done, error] { done(Result<T>::fail(error)); }, Qt::QueuedConnection);
}
}

void getGasBalanceWei(const QString& rpcUrl, const QString& walletAddress, std::function<void(Result<QString>)> done,
                      const web3::Route& route)
{
    auto address = web3::parseAddress(walletAddress);
    if (!address) {
        failLater(done, address.error());
        return;
    }
    // The callback holds the client too, so it lives until the answer has been handled.
    auto client = std::make_shared<web3::JsonRpcClient>(rpcUrl, route);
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
        // Wei has 18 decimals, and the text keeps three: 1500000000000000000 becomes "1.500".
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
                         std::function<void(Result<TokenBalance>)> done, const web3::Route& route)
{
    using R = Result<TokenBalance>;
    auto contract = web3::parseAddress(token);
    // If the contract is bad, holder becomes a copy of that failure, so holder.error() below has
    // the right text in both cases.
    auto holder = contract ? web3::parseAddress(walletAddress) : contract;
    if (!contract || !holder) {
        failLater(done, holder.error());
        return;
    }
    auto client = std::make_shared<web3::JsonRpcClient>(rpcUrl, route);
    const QString to = contract.value();
    // Two calls in a row: the decimals are asked for only after a readable balance has come. The
    // client is captured again by the inner callback, which uses it for the second call's
    // lifetime.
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
                         // A raw 1500000 with 6 decimals gives the value 1.5; the exact raw text
                         // is kept beside it.
                         TokenBalance b{rawText, decimals.value(), web3::shiftedToDouble(rawText, decimals.value())};
                         logTokenBalance(b);
                         done(R::ok(b));
                     });
    });
}

// Each pair is a target with "0x" and call data in hex without it; a prefix left on the data would
// be encoded as digits and shift everything behind it.
QString encodeAggregate3(const QList<std::pair<QString, QString>>& calls)
{
    // head: offset of the array; the array: length, one offset per element, then the elements
    QString out = QStringLiteral("0x82ad56cb") + hexWord(32) + hexWord(quint64(calls.size()));
    QStringList elements;
    // Offsets count from the first offset word, not from the array's length. The first element
    // follows the offsets, so with three calls it starts at 96.
    quint64 offset = quint64(calls.size()) * 32;
    QString offsets;
    for (const auto& [target, data] : calls) {
        const quint64 len = quint64(data.size() / 2);
        // Rounds up to whole words: 36 bytes take 64, and 0 bytes take none.
        const quint64 padded = (len + 31) / 32 * 32;
        // One element: the target, a 1 that lets this call fail without failing the others, the
        // offset 96 of the data (past these three words), its length, then the data with zeros to
        // the next word. Each missing byte is two hex digits.
        QString e = target.mid(2).toLower().rightJustified(64, QLatin1Char('0')) + hexWord(1) + hexWord(96) + hexWord(len)
                    + data.toLower() + QString(int((padded - len) * 2), QLatin1Char('0'));
        offsets += hexWord(offset);
        // Four fixed words plus the data: with 36 bytes of data the next element starts 128 + 64 =
        // 192 bytes later. This has to follow the line that stores the current offset.
        offset += 32 * 4 + padded;
        elements.append(e);
    }
    return out + offsets + elements.join(QString());
}

// Unpacks the answer to an encodeAggregate3() call into a success flag and return data per call.
// The answer must hold exactly the expected number of results, as callers match them by position;
// one malformed element fails the whole answer.
Result<QList<std::pair<bool, QByteArray>>> decodeAggregate3(const QString& hexIn, qsizetype expected)
{
    using R = Result<QList<std::pair<bool, QByteArray>>>;
    QStringView hex(hexIn);
    if (hex.startsWith(QLatin1String("0x")))
        hex = hex.mid(2);
    if (hex.size() % 2)
        return R::fail(QStringLiteral("aggregate3: odd-length answer"));
    // Checked first because fromHex() skips characters that are not hex, which would shift all the
    // bytes after them.
    for (QChar c : hex)
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')) && !(c >= QLatin1Char('A') && c <= QLatin1Char('F')))
            return R::fail(QStringLiteral("aggregate3: answer is not hex"));
    const QByteArray b = QByteArray::fromHex(hex.toLatin1());
    const qsizetype size = b.size();
    // Stays set once a read fails. u() then returns 0 without reading, so several reads can be
    // chained and checked once at the end.
    bool bad = false;
    // a word used as an offset or a length: must fit the answer
    auto u = [&](qsizetype at) -> qsizetype {
        if (bad || at < 0 || at + 32 > size) {
            bad = true;
            return 0;
        }
        // The value is built from the last 8 bytes, so the 24 before them must be zero or a huge
        // number would pass as a small one.
        for (int i = 0; i < 24; ++i)
            if (b.at(at + i)) {
                bad = true;
                return 0;
            }
        quint64 v = 0;
        for (int i = 24; i < 32; ++i)
            v = (v << 8) | quint8(b.at(at + i));
        // No valid offset or length exceeds the answer. The bound also keeps the sums of offsets
        // below far from overflow.
        if (v > quint64(size)) {
            bad = true;
            return 0;
        }
        return qsizetype(v);
    };
    // The first word points to the array, whose own first word is its length.
    const qsizetype array = u(0);
    const qsizetype n = u(array);
    if (bad || n != expected)
        return R::fail(QStringLiteral("aggregate3: unexpected answer"));
    const qsizetype base = array + 32;
    QList<std::pair<bool, QByteArray>> out;
    out.reserve(n);
    for (qsizetype i = 0; i < n && !bad; ++i) {
        // Element offsets count from base, just behind the length, as in the encoder. The data
        // offset two lines down counts from the start of its own element.
        const qsizetype tuple = base + u(base + 32 * i);
        const qsizetype success = u(tuple);
        const qsizetype data = tuple + u(tuple + 32);
        const qsizetype len = u(data);
        // The flag must be 0 or 1, and the data must end within the answer: 32 bytes of length
        // word, then len bytes. Without the second test mid() would quietly return less than was
        // announced.
        if (bad || success > 1 || data + 32 + len > size)
            bad = true;
        else
            out.append({success == 1, b.mid(data + 32, len)});
    }
    if (bad)
        return R::fail(QStringLiteral("aggregate3: malformed answer"));
    return R::ok(std::move(out));
}

void hasMulticall3(const QString& rpcUrl, std::function<void(Result<bool>)> done, const web3::Route& route)
{
    auto client = std::make_shared<web3::JsonRpcClient>(rpcUrl, route);
    client->call(QStringLiteral("eth_getCode"), {QLatin1String(kMulticall3Address), QStringLiteral("latest")},
                 [client, done](Result<QJsonValue> r) {
                     if (!r) {
                         done(Result<bool>::fail(r.error()));
                         return;
                     }
                     const QString code = r.value().toString();
                     // An address without code answers "0x", two characters, so anything longer
                     // means that a contract is there. A result that is not a string also gives
                     // false.
                     done(Result<bool>::ok(code.size() > 2 && code.startsWith(QLatin1String("0x"))));
                 });
}

namespace {
void aggregate3(const QString& rpcUrl, const QList<std::pair<QString, QString>>& calls, const web3::Route& route,
                std::function<void(Result<QList<std::pair<bool, QByteArray>>>)> done)
{
    using R = Result<QList<std::pair<bool, QByteArray>>>;
    auto client = std::make_shared<web3::JsonRpcClient>(rpcUrl, route);
    // Handed to the decoder, which refuses an answer with a different number of results.
    const qsizetype n = calls.size();
    client->call(QStringLiteral("eth_call"), callParams(QLatin1String(kMulticall3Address), encodeAggregate3(calls)),
                 [client, done, n](Result<QJsonValue> r) {
                     if (!r) {
                         done(R::fail(r.error()));
                         return;
                     }
                     done(decodeAggregate3(r.value().toString(), n));
                 });
}

std::optional<Result<QString>> entryOf(const std::pair<bool, QByteArray>& e)
{
    // A call that failed on its own becomes an error entry, and its return data is not read. The
    // optional matches the shape of the batch reads, but here it is always filled.
    if (!e.first)
        return Result<QString>::fail(QStringLiteral("execution reverted"));
    return uintOf(e.second);
}
}

void readGasBalancesMulticall(const QString& rpcUrl, const QStringList& addresses,
                              std::function<void(Result<RawEntries>)> done, const web3::Route& route)
{
    // The calls follow the order of addresses, and so do the results. Addresses must start with
    // "0x", which mid(2) drops.
    QList<std::pair<QString, QString>> calls;
    for (const QString& a : addresses)
        calls.append({QLatin1String(kMulticall3Address), QStringLiteral("4d2301cc") + a.mid(2).rightJustified(64, QLatin1Char('0'))});
    aggregate3(rpcUrl, calls, route, [done](Result<QList<std::pair<bool, QByteArray>>> r) {
        if (!r) {
            done(Result<RawEntries>::fail(r.error()));
            return;
        }
        RawEntries out;
        for (const auto& e : r.value())
            out.append(entryOf(e));
        done(Result<RawEntries>::ok(std::move(out)));
    });
}

void readTokenBalancesMulticall(const QString& rpcUrl, const QString& token, const QStringList& addresses,
                                std::function<void(Result<TokenBatch>)> done, const web3::Route& route)
{
    auto contract = web3::parseAddress(token);
    if (!contract) {
        failLater(done, contract.error());
        return;
    }
    // decimals() goes first, so address i becomes call i + 1. The data has no "0x", as
    // encodeAggregate3() expects; hence the mid(2) on the balance calls.
    QList<std::pair<QString, QString>> calls{{contract.value(), QLatin1String(kDecimalsSelector)}};
    for (const QString& a : addresses)
        calls.append({contract.value(), balanceOfData(a).mid(2)});
    aggregate3(rpcUrl, calls, route, [done](Result<QList<std::pair<bool, QByteArray>>> r) {
        if (!r) {
            done(Result<TokenBatch>::fail(r.error()));
            return;
        }
        TokenBatch out;
        // Element 0 exists, since the decoder accepted the answer only with one result per call
        // and at least this call was sent.
        const auto& d = r.value().at(0);
        auto dec = d.first ? uintOf(d.second) : Result<QString>::fail(QStringLiteral("decimals() reverted"));
        bool ok = false;
        const int decimals = dec ? dec.value().toInt(&ok) : 0;
        // Failed decimals are stored as an error within the batch, which still succeeds and
        // delivers the raw balances.
        out.decimals = !dec ? Result<int>::fail(dec.error())
                     : (!ok || decimals > 255) ? Result<int>::fail(QStringLiteral("invalid decimals"))
                                               : Result<int>::ok(decimals);
        for (qsizetype i = 1; i < r.value().size(); ++i)
            out.raws.append(entryOf(r.value().at(i)));
        done(Result<TokenBatch>::ok(std::move(out)));
    });
}

// One batched call per address. The addresses go to the node as given, so a bad one comes back as
// the node's error for its entry.
void readGasBalances(const QString& rpcUrl, const QStringList& addresses, std::function<void(Result<RawEntries>)> done,
                     const web3::Route& route)
{
    QList<web3::JsonRpcClient::Call> calls;
    calls.reserve(addresses.size());
    for (const QString& a : addresses)
        calls.append({QStringLiteral("eth_getBalance"), {a, QStringLiteral("latest")}});
    auto client = std::make_shared<web3::JsonRpcClient>(rpcUrl, route);
    client->batch(calls, [client, done](Result<web3::JsonRpcClient::BatchEntries> r) {
        if (!r) {
            done(Result<RawEntries>::fail(r.error()));
            return;
        }
        RawEntries out;
        out.reserve(r.value().size());
        for (const auto& e : r.value()) {
            // Three outcomes are kept apart: no answer for this address, the node's own error, and
            // a value, which may still fail to convert.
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
                       std::function<void(Result<TokenBatch>)> done, const web3::Route& route)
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
    auto client = std::make_shared<web3::JsonRpcClient>(rpcUrl, route);
    client->batch(calls, [client, done](Result<web3::JsonRpcClient::BatchEntries> r) {
        if (!r) {
            done(Result<TokenBatch>::fail(r.error()));
            return;
        }
        const auto& entries = r.value();
        // value(0) gives an empty entry even for an empty list, where at(0) would not be allowed.
        // An answered but failed decimals() passes this test and is kept in out.decimals.
        if (!entries.value(0)) { // without the decimals no balance can be read: as if the batch failed
            done(Result<TokenBatch>::fail(QStringLiteral("decimals() missing from the batch answer")));
            return;
        }
        TokenBatch out;
        out.decimals = decimalsOf(*entries.at(0));
        out.raws.reserve(entries.size() - 1);
        // Starts behind the decimals() call, so entry i belongs to address i - 1. The values are
        // contract return data and go through word(), not quantityToDecimal() as native balances
        // do.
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
