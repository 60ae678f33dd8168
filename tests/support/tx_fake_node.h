#pragma once
// A JSON-RPC node on 127.0.0.1 that knows a few transactions: their receipts, whether it has them, and
// the senders' transaction counts. Answers single calls and batches; can refuse everything (HTTP 500).
#include "http_request_reader.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

class TxFakeNode : public QObject {
public:
    explicit TxFakeNode(QObject* parent = nullptr) : QObject(parent)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        testhttp::serveRequests(m_server, this, [this](QTcpSocket* s, const QByteArray& body) { onRequest(s, body); });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    QHash<QString, QJsonObject> receipts; // lower-case hash -> receipt
    QHash<QString, bool> pending;         // lower-case hash -> known to the node (without a receipt)
    QHash<QString, qint64> counts;        // lower-case sender -> "latest" transaction count
    bool broken = false;                  // every request: HTTP 500
    int requests = 0;
    QStringList methods;                  // every call's method, in order

private:
    QJsonObject answer(const QJsonObject& call)
    {
        const QString m = call.value(QStringLiteral("method")).toString();
        methods << m;
        const QJsonArray p = call.value(QStringLiteral("params")).toArray();
        const QString first = p.at(0).toString().toLower();
        QJsonValue result;
        if (m == QLatin1String("eth_getTransactionReceipt"))
            result = receipts.contains(first) ? QJsonValue(receipts.value(first)) : QJsonValue();
        else if (m == QLatin1String("eth_getTransactionByHash"))
            result = receipts.contains(first) || pending.value(first) ? QJsonValue(QJsonObject{{"hash", first}}) : QJsonValue();
        else if (m == QLatin1String("eth_getTransactionCount"))
            result = QStringLiteral("0x%1").arg(counts.value(first), 0, 16);
        return QJsonObject{{"jsonrpc", "2.0"}, {"id", call.value(QStringLiteral("id"))}, {"result", result}};
    }
    void onRequest(QTcpSocket* s, const QByteArray& body)
    {
        ++requests;
        if (broken) {
            s->write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        QJsonDocument out;
        if (doc.isArray()) {
            QJsonArray all;
            for (const QJsonValue& c : doc.array())
                all << answer(c.toObject());
            out = QJsonDocument(all);
        } else {
            out = QJsonDocument(answer(doc.object()));
        }
        s->write(testhttp::jsonResponse(out.toJson(QJsonDocument::Compact)));
    }

    QTcpServer m_server;
};
