#pragma once
// A fake HTTP API on 127.0.0.1 (the Telegram Bot API, a webhook): answers each request with the next
// status of `statuses` (then 200) and records every request. It answers from the test's event loop, so a
// test that runs a program against it waits with the loop running.
#include "support/http_request_reader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace testhttp {

struct FakeApi {
    QTcpServer server;
    QList<int> statuses;
    struct Request { QByteArray head; QJsonObject body; };
    QList<Request> requests;
    bool silent = false; // accepts connections and never answers

    explicit FakeApi(QObject* context)
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, context, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                auto buf = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buf] {
                    *buf += s->readAll();
                    const QByteArray head = buf->left(buf->indexOf("\r\n\r\n"));
                    while (const auto body = takeRequestBody(*buf)) {
                        requests << Request{head, QJsonDocument::fromJson(*body).object()};
                        if (silent)
                            continue;
                        const int status = statuses.isEmpty() ? 200 : statuses.takeFirst();
                        const QByteArray answer = status == 200 ? QByteArray(R"({"ok":true,"result":{}})")
                                                                : QByteArray(R"({"ok":false,"description":"Internal"})");
                        s->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
                                 "Connection: close\r\nContent-Length: " + QByteArray::number(answer.size()) + "\r\n\r\n" + answer);
                        s->disconnectFromHost();
                    }
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
};

} // namespace testhttp
