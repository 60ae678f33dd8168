#pragma once
// A small Ethereum JSON-RPC 2.0 client over HTTP(S) (TLS verified), plus the number helpers the reads need.
//
// Every answer is treated as coming from a stranger: a request has one overall deadline counted from
// its start (a node that drips its answer a byte at a time still ends in an error), an answer larger
// than the size cap is aborted as soon as it is seen to be too large (never read whole), and a
// quantity is a number only when it has at most 64 hex digits (it fits 256 bits). What is parsed on
// the calling thread costs time linear in the (capped) answer.
#include "utils/result.h"
#include "utils/wallet_proxy.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QNetworkProxy>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace web3 {

// How a request reaches the node: directly (none), or through one proxy, and then only through it: when
// the proxy fails, the request fails.
using Route = std::optional<QNetworkProxy>;

// The HTTP client of the chain reads on a route (one per thread and route, created on first use and
// deleted on that thread when it ends; clients of different routes share no connection).
QNetworkAccessManager& network(const Route& route = std::nullopt);

// The route of a wallet's proxy. The window's HTTP client speaks to HTTP and SOCKS5 proxies only; an
// https:// proxy (TLS to the proxy) is refused with the reason.
Result<QNetworkProxy> networkProxyOf(const WalletProxy& proxy);

// The limits every JSON-RPC request obeys. Process-wide; tests and benchmarks may shorten them.
struct RequestLimits {
    int deadlineMs = 30000;             // from the start of the request to the end of its answer
    qint64 maxAnswerBytes = 1024 * 1024; // the largest answer body read
};
RequestLimits& requestLimits();

// How many HTTP requests the JSON-RPC clients of this thread have sent (a batch counts once).
quint64 postedRequests();

class JsonRpcClient {
public:
    using Done = std::function<void(Result<QJsonValue>)>;

    struct Call {
        QString method;
        QJsonArray params;
    };
    // One entry per call, in the order of the calls: the call's result or its own error; none when the
    // node's answer left that call out.
    using BatchEntries = QList<std::optional<Result<QJsonValue>>>;
    using BatchDone = std::function<void(Result<BatchEntries>)>;

    explicit JsonRpcClient(const QString& url, Route route = std::nullopt);

    // Sends one request (ids count up from 1). done runs once on the calling thread's event loop with the
    // "result" member, or an error text (network, HTTP, JSON, size, deadline or the node's error).
    void call(const QString& method, const QJsonArray& params, Done done);
    // Sends the calls as one JSON-RPC batch (one HTTP request). done gets the entries, or an error when
    // the batch failed as a whole (network, HTTP, an answer that is not a batch answer: a node that
    // refuses batches answers so).
    void batch(const QList<Call>& calls, BatchDone done);
    int lastId() const { return m_nextId - 1; }

private:
    bool _checkUrl(std::function<void(const QString&)> fail) const;

    QUrl m_url;
    Route m_route;
    int m_nextId = 1;
};

// The node's error object as the text a failed call reports.
QString rpcErrorText(const QJsonValue& error);

// A JSON-RPC quantity that fits 63 bits ("0x1b": a nonce, a block number) as a number; -1 when it is
// none, or not such a quantity.
qint64 smallQuantity(const QJsonValue& v);
// "0x1a" -> "26". Accepts a JSON string quantity; fails on anything else.
Result<QString> quantityToDecimal(const QJsonValue& v);
// At most 64 hex digits (after an optional 0x), else invalid; linear in the length.
Result<QString> hexToDecimal(const QString& hex);
inline constexpr int kMaxQuantityHexDigits = 64;
// decimal * 10^-shift as a double, rounded once (no precision lost before the division).
double shiftedToDouble(const QString& decimal, int shift);
// A 20-byte account address "0x" + 40 hex digits (the 0x may be missing): the lower-case form with 0x.
Result<QString> parseAddress(const QString& text);

} // namespace web3
