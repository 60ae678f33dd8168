/*
 * Serves canned chain data to client code under test and records the traffic it causes. Each HTTP
 * body passes from onRequest to answerTo, which updates the request counters and splits a batch,
 * and then to handle, which builds one reply per call. Tests steer the replies by writing the
 * public fields, and read the counters from the same object afterwards. Replies are computed when
 * the request arrives, so a delay postpones only the sending.
 */
#pragma once
// A tiny Ethereum JSON-RPC node on 127.0.0.1 for tests and screenshots: gas price, block number,
// balances (wei, as hex text), and ERC-20 balanceOf/decimals of configured token contracts.
// Counts calls by method and HTTP requests, answers JSON-RPC batches (or refuses them, as some nodes
// do), and can be told to answer with an error, for every call or for some wallets only.
#include "http_request_reader.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QTimer>

class WalletFakeRpc : public QObject {
public:
    struct Token {
        int decimals = 18;
        // handle() pads this text to 64 digits and adds the 0x itself, so a prefix here would end
        // up in the middle of the word. One whole token with 18 decimals is "de0b6b3a7640000".
        QHash<QString, QString> balances; // lower-case address -> raw balance, hex without 0x
    };

    explicit WalletFakeRpc(QObject* parent = nullptr) : QObject(parent)
    {
        // Port 0 lets the system pick a free port, so several nodes can run side by side; url()
        // reads the chosen port back.
        m_server.listen(QHostAddress::LocalHost, 0);
        testhttp::serveRequests(m_server, this, [this](QTcpSocket* s, const QByteArray& body) { onRequest(s, body); });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    QString gasPriceHex = QStringLiteral("0x5d9640315"); // 25 123 456 789 wei
    QString blockHex = QStringLiteral("0x12d687");       // 1 234 567
    QHash<QString, QString> balances;                  // lower-case address -> wei hex ("0x...")
    QHash<QString, Token> tokens;                      // lower-case contract address
    bool failAll = false;
    bool refuseBatch = false;                          // a batch gets one error object back
    // Matched against the wallet, not the token contract, so decimals() of a token still answers.
    // A failing call is counted and timed like any other.
    QSet<QString> failAddresses;                       // lower-case: eth_getBalance/balanceOf of these fail
    int httpRequests = 0;
    int batchRequests = 0;
    // Measured on clock, which starts with the first request, so the first entry is about 0. A
    // batch adds one entry here, but one per balance call to balanceRequestMs.
    QList<qint64> requestMs;                           // when each HTTP request arrived
    int delayMs = 0;                                   // answer after this many ms
    QHash<QString, int> calls;                         // method -> count
    QList<qint64> balanceRequestMs;                    // when each eth_getBalance/balanceOf arrived
    QElapsedTimer clock;

private:
    void onRequest(QTcpSocket* s, const QByteArray& body)
    {
        const QByteArray http = testhttp::jsonResponse(answerTo(QJsonDocument::fromJson(body)));
        if (delayMs > 0) {
            // The client may drop the connection during the delay; the guarded pointer turns null
            // when the socket is deleted, and the reply is then discarded.
            QPointer<QTcpSocket> guard(s);
            QTimer::singleShot(delayMs, this, [guard, http] {
                if (guard)
                    guard->write(http);
            });
        } else {
            s->write(http);
        }
    }

    QByteArray answerTo(const QJsonDocument& doc)
    {
        if (!clock.isValid())
            clock.start();
        ++httpRequests;
        requestMs.append(clock.elapsed());
        // A body that is not valid JSON also lands here: it gives an empty object, hence an empty
        // method name and a "method not found" error.
        if (!doc.isArray())
            return QJsonDocument(handle(doc.object())).toJson(QJsonDocument::Compact);
        ++batchRequests;
        // A refused batch counts as an HTTP request and as a batch, but its calls never reach
        // handle(), so the per-method counts show only what the client sends afterwards.
        if (refuseBatch)
            return QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), QJsonValue()},
                                             {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), -32600},
                                                                                   {QStringLiteral("message"), QStringLiteral("batch requests are not supported")}}}})
                .toJson(QJsonDocument::Compact);
        QJsonArray out;
        const QJsonArray calls = doc.array();
        // Ids 1, 2, 3 are answered as 3, 2, 1, so a client that pairs answers by position instead
        // of by id gets wrong values.
        for (qsizetype i = calls.size() - 1; i >= 0; --i) // answers may come in any order
            out.append(handle(calls.at(i).toObject()));
        return QJsonDocument(out).toJson(QJsonDocument::Compact);
    }

    QJsonObject handle(const QJsonObject& req)
    {
        const QString method = req.value(QStringLiteral("method")).toString();
        const QJsonArray params = req.value(QStringLiteral("params")).toArray();
        calls[method] += 1;
        QJsonObject out{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), req.value(QStringLiteral("id"))}};
        // Adds the error to the shared reply and returns a copy; callers return it at once, so a
        // reply never holds both an error and a result.
        auto error = [&](const QString& msg) {
            out.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), -32000}, {QStringLiteral("message"), msg}});
            return out;
        };
        if (failAll)
            return error(QStringLiteral("rate limited"));
        if (method == QLatin1String("eth_gasPrice")) {
            out.insert(QStringLiteral("result"), gasPriceHex);
        } else if (method == QLatin1String("eth_blockNumber")) {
            out.insert(QStringLiteral("result"), blockHex);
        } else if (method == QLatin1String("eth_getBalance")) {
            balanceRequestMs.append(clock.elapsed());
            if (failAddresses.contains(params.at(0).toString().toLower()))
                return error(QStringLiteral("header not found"));
            out.insert(QStringLiteral("result"), balances.value(params.at(0).toString().toLower(), QStringLiteral("0x0")));
        } else if (method == QLatin1String("eth_call")) {
            const QJsonObject call = params.at(0).toObject();
            const QString to = call.value(QStringLiteral("to")).toString().toLower();
            const QString data = call.value(QStringLiteral("data")).toString();
            // An address without a configured token answers like an account without code: a
            // successful call with empty data, not an error.
            if (!tokens.contains(to)) {
                out.insert(QStringLiteral("result"), QStringLiteral("0x"));
                return out;
            }
            const Token& t = tokens[to];
            QString word;
            // The argument is the address left-padded to 32 bytes, so the last 40 hex digits of
            // the data are the wallet.
            if (data.startsWith(QLatin1String("0x70a08231"))) {
                balanceRequestMs.append(clock.elapsed());
                if (failAddresses.contains(QStringLiteral("0x") + data.right(40).toLower()))
                    return error(QStringLiteral("header not found"));
                word = t.balances.value(QStringLiteral("0x") + data.right(40).toLower(), QStringLiteral("0"));
            } else if (data.startsWith(QLatin1String("0x313ce567"))) {
                word = QString::number(t.decimals, 16);
            } else {
                return error(QStringLiteral("execution reverted"));
            }
            // Results are one 32-byte word: 18 decimals become "12", preceded by 62 zeros.
            out.insert(QStringLiteral("result"), QStringLiteral("0x") + word.rightJustified(64, QLatin1Char('0')));
        } else {
            return error(QStringLiteral("method not found"));
        }
        return out;
    }

    QTcpServer m_server;
};
