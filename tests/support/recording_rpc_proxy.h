#pragma once
// A JSON-RPC front on 127.0.0.1 for a node behind it: passes every request (single or batch) on as it
// came and hands the node's answer back, and records what it saw: HTTP requests, and every call by
// method (the calls inside a batch each count). Tests put it where a "live" chain's RPC would be, to
// see what reached the chain.
#include "http_request_reader.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

class RecordingRpcProxy : public QObject {
public:
    explicit RecordingRpcProxy(const QString& upstream, QObject* parent = nullptr)
        : QObject(parent), m_upstream(upstream)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        testhttp::serveRequests(m_server, this, [this](QTcpSocket* s, const QByteArray& body) { onRequest(s, body); });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    int httpRequests = 0;
    QHash<QString, int> calls; // method -> count
    QStringList methods;       // every call's method, in order
    int callCount() const { return int(methods.size()); }
    void reset()
    {
        httpRequests = 0;
        calls.clear();
        methods.clear();
    }

private:
    void note(const QJsonObject& call)
    {
        const QString m = call.value(QStringLiteral("method")).toString();
        calls[m] += 1;
        methods << m;
    }
    void onRequest(QTcpSocket* s, const QByteArray& body)
    {
        ++httpRequests;
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (doc.isArray())
            for (const QJsonValue& c : doc.array())
                note(c.toObject());
        else
            note(doc.object());
        QPointer<QTcpSocket> guard(s);
        QNetworkRequest req{QUrl(m_upstream)};
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* r = m_net.post(req, body);
        connect(r, &QNetworkReply::finished, this, [r, guard] {
            r->deleteLater();
            if (guard)
                guard->write(testhttp::jsonResponse(r->readAll()));
        });
    }

    QString m_upstream;
    QTcpServer m_server;
    QNetworkAccessManager m_net;
};
