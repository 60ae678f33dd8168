#pragma once
// A small Ethereum JSON-RPC 2.0 client over HTTP(S) (TLS verified), with a 30 s transfer timeout so a
// dead endpoint ends in an error instead of waiting forever, plus the number helpers the reads need.
// Big quantities stay text (decimal or hex) until the final float conversion; they never pass through
// 64-bit integers.
#include "utils/result.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace web3 {

// The HTTP client of the chain reads (one per thread, created on first use).
QNetworkAccessManager& network();

class JsonRpcClient {
public:
    using Done = std::function<void(Result<QJsonValue>)>;
    static constexpr int kTimeoutMs = 30000;

    explicit JsonRpcClient(const QString& url);

    // Sends one request (ids count up from 1). done runs once on the calling thread's event loop with the
    // "result" member, or an error text (network, HTTP, JSON or the node's error).
    void call(const QString& method, const QJsonArray& params, Done done);
    int lastId() const { return m_nextId - 1; }

private:
    QUrl m_url;
    int m_nextId = 1;
};

// "0x1a" -> "26". Accepts a JSON string quantity; fails on anything else.
Result<QString> quantityToDecimal(const QJsonValue& v);
Result<QString> hexToDecimal(const QString& hex);
// decimal * 10^-shift as a double, rounded once (no precision lost before the division).
double shiftedToDouble(const QString& decimal, int shift);
// A 20-byte account address "0x" + 40 hex digits (the 0x may be missing): the lower-case form with 0x.
Result<QString> parseAddress(const QString& text);

} // namespace web3
