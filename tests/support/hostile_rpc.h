/*
 * Serves JSON-RPC over HTTP in a selectable mode and measures how late the caller's event loop
 * runs meanwhile. A request reaches the Server object on its own thread, which counts it, reads
 * the current mode once and writes the matching answer. The test's thread and the server share
 * only atomics: port, mode, drip interval and request count. LoopLateness is independent of the
 * server and samples the thread it was created on between start() and stop().
 */
#pragma once
// A JSON-RPC node on 127.0.0.1 that answers the way a hostile or broken node does, served from a thread
// of its own so that its work never shows up as lateness of the event loop under test:
//   honest       - proper answers (gas price, block number, balances of 0, batches)
//   hugeNumber   - every result is a quantity of 100,000 hex digits
//   bigNumber    - every result is 2^300 (76 hex digits)
//   slowDrip     - a proper answer, one byte every dripMs
//   batchesRefusedThenDrip - a batch is refused at once (one error object); any other request drips
//   hugeBody     - a 50 MB body with its length announced
//   hugeStream   - a 50 MB body without a length (ended by closing the connection)
//   invalidJson  - a truncated JSON text
//   htmlError    - "502 Bad Gateway" with an HTML page
//   forbidden    - "403 Forbidden" with no body
#include "http_request_reader.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>

class HostileRpc {
public:
    enum Mode { honest, hugeNumber, bigNumber, slowDrip, hugeBody, hugeStream, invalidJson, htmlError, forbidden,
                batchesRefusedThenDrip };

    // The modes to loop over, with names for messages. honest, forbidden and
    // batchesRefusedThenDrip are not in the list, so a test has to choose those by itself.
    static QList<std::pair<const char*, Mode>> hostileModes()
    {
        return {{"huge number", hugeNumber}, {"2^300", bigNumber},   {"slow drip", slowDrip},
                {"50 MB body", hugeBody},    {"50 MB stream", hugeStream}, {"invalid JSON", invalidJson},
                {"HTML error page", htmlError}};
    }

    // The thread starts first, because the blocking call needs its event loop to run start(). The
    // call returns once the server listens, so url() has the real port as soon as the constructor
    // is done.
    HostileRpc()
    {
        m_thread.start();
        m_server = new Server(this);
        m_server->moveToThread(&m_thread);
        QMetaObject::invokeMethod(m_server, [this] { m_server->start(); }, Qt::BlockingQueuedConnection);
    }
    // The server is deleted on its own thread, where its sockets and timers live, and only then is
    // the thread stopped. Destroying this object from that same thread would deadlock on the
    // blocking call.
    ~HostileRpc()
    {
        QMetaObject::invokeMethod(m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port.load()); }
    void setMode(Mode m) { m_mode = m; }
    Mode mode() const { return m_mode; }
    // Read when a drip begins; a later change affects only the next answer.
    std::atomic<int> dripMs{200};
    std::atomic<int> requests{0};

private:
    class Server : public QObject {
    public:
        explicit Server(HostileRpc* owner) : m_owner(owner) {}
        void start()
        {
            // Created here and not in the constructor, so that the listening socket belongs to the
            // server's thread.
            m_tcp = new QTcpServer(this);
            m_tcp->listen(QHostAddress::LocalHost, 0);
            m_owner->m_port = m_tcp->serverPort();
            testhttp::serveRequests(*m_tcp, this, [this](QTcpSocket* s, const QByteArray& request) { onRequest(s, request); });
        }

    private:
        // Repeats the request's id, by which a client matches the answers of a batch to its calls.
        static QJsonObject answer(const QJsonObject& req, const QJsonValue& result)
        {
            return {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), req.value(QStringLiteral("id"))},
                    {QStringLiteral("result"), result}};
        }
        // The block number is 1234567 and the gas price about 25.1 gwei. eth_call gets one 32-byte
        // word of zeros, and any other method a plain zero.
        static QJsonValue honestResult(const QJsonObject& req)
        {
            const QString m = req.value(QStringLiteral("method")).toString();
            if (m == QLatin1String("eth_gasPrice"))
                return QStringLiteral("0x5d9640315");
            if (m == QLatin1String("eth_blockNumber"))
                return QStringLiteral("0x12d687");
            if (m == QLatin1String("eth_call"))
                return QStringLiteral("0x") + QString(64, QLatin1Char('0'));
            return QStringLiteral("0x0");
        }
        QByteArray body(const QJsonDocument& doc, Mode mode) const
        {
            auto one = [&](const QJsonObject& req) {
                if (mode == hugeNumber)
                    return answer(req, QStringLiteral("0x") + QString(100000, QLatin1Char('f')));
                // A 1 followed by 75 hexadecimal zeros is 16^75 = 2^300, too large for a 256-bit
                // integer.
                if (mode == bigNumber)
                    return answer(req, QStringLiteral("0x1") + QString(75, QLatin1Char('0')));
                return answer(req, honestResult(req));
            };
            // Each call in a batch gets its own answer, in the order asked.
            if (doc.isArray()) {
                QJsonArray out;
                for (const QJsonValue& v : doc.array())
                    out.append(one(v.toObject()));
                return QJsonDocument(out).toJson(QJsonDocument::Compact);
            }
            return QJsonDocument(one(doc.object())).toJson(QJsonDocument::Compact);
        }

        void onRequest(QTcpSocket* s, const QByteArray& request)
        {
            const QJsonDocument req = QJsonDocument::fromJson(request);
            ++m_owner->requests;
            const Mode mode = m_owner->m_mode.load();
            QPointer<QTcpSocket> guard(s);
            switch (mode) {
            case honest:
            case hugeNumber:
            case bigNumber:
                s->write(testhttp::jsonResponse(body(req, mode)));
                break;
            case invalidJson:
                // The text breaks off inside the result string, so it cannot be parsed.
                s->write(testhttp::jsonResponse("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"0x1"));
                break;
            case htmlError: {
                const QByteArray b = "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway"
                                     "</h1></center><hr><center>nginx</center></body></html>";
                s->write("HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(b.size())
                         + "\r\n\r\n" + b);
                break;
            }
            case forbidden:
                s->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
                break;
            case batchesRefusedThenDrip:
                if (req.isArray()) {
                    s->write(testhttp::jsonResponse("{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,"
                                                    "\"message\":\"batch requests are not supported\"}}"));
                    break;
                }
                [[fallthrough]];
            case slowDrip: {
                // The body is an honest one with its true length announced; only its speed is
                // hostile. At 200 ms a byte, a 44-byte answer takes 8.8 seconds.
                const QByteArray b = body(req, honest);
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(b.size())
                         + "\r\n\r\n");
                // A child of the socket, so the drip ends when the client's connection is deleted.
                auto* t = new QTimer(s);
                // Shared, because the position must survive from one tick to the next while the
                // lambda's own captures are constant.
                auto pos = std::make_shared<int>(0);
                connect(t, &QTimer::timeout, s, [t, s, b, pos] {
                    if (*pos >= b.size()) {
                        t->stop();
                        return;
                    }
                    s->write(b.mid((*pos)++, 1));
                });
                t->start(m_owner->dripMs.load());
                break;
            }
            case hugeBody:
            case hugeStream: {
                constexpr qint64 kTotal = 50ll * 1024 * 1024;
                QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
                head += mode == hugeBody ? "Content-Length: " + QByteArray::number(kTotal) + "\r\n\r\n"
                                         : QByteArray("Connection: close\r\n\r\n");
                s->write(head);
                auto sent = std::make_shared<qint64>(0);
                // Sends the 50 MB as 200 chunks of 256 KB, queueing more only while less than 1 MB
                // is unsent. It runs again whenever the socket has written something, so a slow
                // reader does not make the whole body pile up in memory.
                auto feed = [s, sent] {
                    static const QByteArray chunk(256 * 1024, ' ');
                    while (*sent < kTotal && s->bytesToWrite() < 1024 * 1024) {
                        s->write(chunk);
                        *sent += chunk.size();
                    }
                    // Closes only after the queued bytes are out. For hugeStream this is what
                    // marks the end of the body.
                    if (*sent >= kTotal)
                        s->disconnectFromHost();
                };
                connect(s, &QTcpSocket::bytesWritten, s, feed);
                feed();
                break;
            }
            }
        }

        HostileRpc* m_owner;
        QTcpServer* m_tcp = nullptr;
    };

    QThread m_thread;
    Server* m_server = nullptr;
    std::atomic<quint16> m_port{0};
    std::atomic<Mode> m_mode{honest};
};

// How late the event loop of the calling thread runs: a timer every intervalMs notes how much later
// than due each tick came.
class LoopLateness : public QObject {
public:
    explicit LoopLateness(int intervalMs = 5) : m_interval(intervalMs)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Lateness is the gap since the previous tick minus the interval: at 5 ms, a gap of 12
            // ms gives 7. An early tick counts as 0, and the first one only sets the starting
            // point.
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_samples.append(qMax<qint64>(0, now - m_last - qint64(m_interval) * 1000000) / 1e6);
            m_last = now;
        });
        // The default coarse timer may be off by some percent, which would show up as lateness.
        m_timer.setTimerType(Qt::PreciseTimer);
    }
    void start()
    {
        // Drops the earlier samples, so one object can measure several phases.
        m_samples.clear();
        m_last = -1;
        m_clock.start();
        m_timer.start(m_interval);
    }
    void stop() { m_timer.stop(); }
    double maxMs() const { return m_samples.isEmpty() ? 0 : *std::max_element(m_samples.cbegin(), m_samples.cend()); }
    // Takes p from 0 to 100 and sorts a copy. With 200 samples, p = 95 reads index 190; p = 100
    // would point past the end and is held to the last one.
    double percentileMs(double p) const
    {
        if (m_samples.isEmpty())
            return 0;
        QList<double> s = m_samples;
        std::sort(s.begin(), s.end());
        return s.at(qMin(s.size() - 1, qsizetype(p / 100.0 * s.size())));
    }
    qsizetype samples() const { return m_samples.size(); }

private:
    int m_interval;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    QList<double> m_samples;
};
