#pragma once
// The request side of the small HTTP servers the tests run on 127.0.0.1: takes whole requests off a
// connection's buffer (headers, then as many body bytes as Content-Length says) and frames JSON answers.
#include <QByteArray>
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

// A whole HTTP response carrying a JSON body.
inline QByteArray jsonResponse(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace testhttp
