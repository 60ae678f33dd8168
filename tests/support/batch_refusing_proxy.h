#pragma once
// An HTTP front for a JSON-RPC node on 127.0.0.1 that refuses batch requests, as some public nodes do,
// and passes single requests on to the node behind it. Counts what it saw by method.
#include "http_request_reader.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class BatchRefusingProxy : public QObject {
public:
    explicit BatchRefusingProxy(const QString& upstream, QObject* parent = nullptr) : QObject(parent), m_upstream(upstream)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        testhttp::serveRequests(m_server, this, [this](QTcpSocket* s, const QByteArray& body) { onRequest(s, body); });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    int httpRequests = 0;
    int refusedBatches = 0;
    QHash<QString, int> calls; // method -> count, of the single requests passed on

private:
    void onRequest(QTcpSocket* s, const QByteArray& body)
    {
        ++httpRequests;
        QPointer<QTcpSocket> guard(s);
        auto reply = [guard](const QByteArray& answer) {
            if (guard)
                guard->write(testhttp::jsonResponse(answer));
        };
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (doc.isArray()) {
            ++refusedBatches;
            reply(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"batch requests are not allowed"}})");
            return;
        }
        calls[doc.object().value(QStringLiteral("method")).toString()] += 1;
        QNetworkRequest req{QUrl(m_upstream)};
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* r = m_net.post(req, body);
        connect(r, &QNetworkReply::finished, this, [r, reply] {
            r->deleteLater();
            reply(r->readAll());
        });
    }

    QString m_upstream;
    QTcpServer m_server;
    QNetworkAccessManager m_net;
};
