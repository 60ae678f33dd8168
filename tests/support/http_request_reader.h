#pragma once
// The request side of the small HTTP servers the tests run on 127.0.0.1: takes whole requests off a
// connection's buffer (headers, then as many body bytes as Content-Length says), hands each to the
// server, and frames JSON answers.
#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <optional>

namespace testhttp {

// The body of the first complete request in buf, removed from it; nothing while the request is partial.
inline std::optional<QByteArray> takeRequestBody(QByteArray& buf)
{
    const int headerEnd = buf.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return std::nullopt;
    int length = 0;
    for (const QByteArray& line : buf.left(headerEnd).split('\n'))
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toInt();
    if (buf.size() < headerEnd + 4 + length)
        return std::nullopt;
    QByteArray body = buf.mid(headerEnd + 4, length);
    buf.remove(0, headerEnd + 4 + length);
    return body;
}

// Calls onRequest(socket, body) for each whole request that reaches server, in order; each connection
// keeps its own buffer for a request that arrives in pieces.
inline void serveRequests(QTcpServer& server, QObject* context,
                          std::function<void(QTcpSocket*, const QByteArray&)> onRequest)
{
    QObject::connect(&server, &QTcpServer::newConnection, context, [&server, onRequest] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            auto buf = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, buf, onRequest] {
                *buf += s->readAll();
                while (const std::optional<QByteArray> body = takeRequestBody(*buf))
                    onRequest(s, *body);
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

// A whole HTTP response carrying a JSON body.
inline QByteArray jsonResponse(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace testhttp
