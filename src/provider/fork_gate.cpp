/*
 * Serves JSON-RPC over HTTP on the loopback interface and relays a fixed set of methods to one
 * upstream node. Bytes from a connection collect in m_buffers until onData can cut out a whole
 * request. handle then sorts its calls into relayed, answered with null and refused, posts the
 * relayed ones together and puts the node's answers back in place by id. The first failure is kept
 * in m_refusal and signalled once. listen must succeed before url gives a usable address, since
 * the port is unknown until then.
 */
#include "provider/fork_gate.h"

#include "provider/chain_fork.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpSocket>

namespace {
// Applies while the blank line that ends the header is still missing, so a client that never sends
// it does not grow the buffer without end.
constexpr qsizetype kMaxHeader = 16 * 1024;
constexpr qsizetype kMaxBody = 4 * 1024 * 1024;
constexpr qint64 kMaxAnswer = 256 * 1024 * 1024; // a block with its transactions can be large

// The reads a fork is built from. Nothing here names a transaction or carries one.
const QSet<QString>& passing()
{
    // Matching is exact and case-sensitive. Adding a name here is enough to let that method, with
    // its parameters, reach the node.
    static const QSet<QString> s{
        QStringLiteral("eth_chainId"),        QStringLiteral("net_version"),
        QStringLiteral("eth_blockNumber"),    QStringLiteral("eth_getBlockByNumber"),
        QStringLiteral("eth_getBlockByHash"), QStringLiteral("eth_getBalance"),
        QStringLiteral("eth_getTransactionCount"), QStringLiteral("eth_getCode"),
        QStringLiteral("eth_getStorageAt"),   QStringLiteral("eth_getAccount"),
        QStringLiteral("eth_getAccountInfo"), QStringLiteral("eth_getProof"),
        QStringLiteral("eth_gasPrice"),       QStringLiteral("eth_feeHistory"),
        QStringLiteral("eth_maxPriorityFeePerGas"), QStringLiteral("web3_clientVersion"),
    };
    return s;
}

// Look-ups by a transaction's hash. anvil asks the node for a hash it does not know yet (a rehearsal's own
// transaction in the moment before anvil has stored it, among others): the gate answers "unknown", as
// the node would for a hash it never saw, and the node never learns the hash.
const QSet<QString>& byHash()
{
    static const QSet<QString> s{
        QStringLiteral("eth_getTransactionReceipt"),   QStringLiteral("eth_getTransactionByHash"),
        QStringLiteral("eth_getRawTransactionByHash"), QStringLiteral("eth_getTransactionBySenderAndNonce"),
    };
    return s;
}

// Echoes the caller's id so the error can be matched to its call; a request that could not be
// parsed has no id to echo and passes null.
QJsonObject errorAnswer(const QJsonValue& id, int code, const QString& message)
{
    return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code},
                                                             {QStringLiteral("message"), message}}}};
}

// Covers the statuses this gate sends; a new one passed to answer() needs a case here or it goes
// out as "Error".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    default: return "Error";
    }
}
} // namespace

ForkGate::ForkGate(QString upstream, QString chain, QObject* parent)
    : QObject(parent), m_upstream(std::move(upstream)), m_chain(std::move(chain))
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    // Four 32-bit words are 16 bytes, so the path is a slash and 32 hex digits. handle compares it
    // with the request's path as a whole.
    m_path = "/" + QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
    connect(&m_server, &QTcpServer::newConnection, this, &ForkGate::onConnection);
}

ForkGate::~ForkGate()
{
    // The connections go with the server, after this object's own members: they must not call back.
    for (QTcpSocket* s : m_buffers.keys()) {
        // abort() can emit disconnected at once, and that handler would change m_buffers and
        // schedule a deletion while the gate is being torn down. Cutting the connection first
        // prevents it; the loop itself runs over a copy of the keys.
        s->disconnect(this);
        s->abort();
    }
    m_buffers.clear();
    m_server.close();
}

bool ForkGate::listen()
{
    // A repeated call keeps the port already chosen, so a URL handed out earlier stays valid.
    if (m_server.isListening())
        return true;
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString ForkGate::url() const
{
    // m_path brings its own leading slash, hence no separator between %1 and %2.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QString::fromLatin1(m_path));
}

bool ForkGate::passes(const QString& method) { return passing().contains(method); }

void ForkGate::onConnection()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* s = m_server.nextPendingConnection()) {
        m_buffers.insert(s, {});
        connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            // The buffer lives exactly as long as the connection. The socket is deleted later
            // because this runs inside one of its own signals.
            m_buffers.remove(s);
            s->deleteLater();
        });
    }
}

void ForkGate::onData(QTcpSocket* s)
{
    QByteArray& buf = m_buffers[s];
    buf += s->readAll();
    // A read may bring part of a request or several at once, so requests are cut off the front
    // until what remains is incomplete.
    for (;;) {
        const qsizetype headerEnd = buf.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            if (buf.size() > kMaxHeader) {
                answer(s, 400, {});
                s->disconnectFromHost();
            }
            return;
        }
        const QList<QByteArray> lines = buf.left(headerEnd).split('\n');
        const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
        // -1 means no length was given, which is told apart from an explicit 0, a valid empty
        // body.
        qsizetype length = -1;
        bool chunked = false;
        for (const QByteArray& raw : lines.mid(1)) {
            const QByteArray l = raw.trimmed().toLower();
            if (l.startsWith("content-length:"))
                length = l.mid(15).trimmed().toLongLong();
            else if (l.startsWith("transfer-encoding:") && l.contains("chunked"))
                chunked = true;
        }
        // Without a stated length the end of the body is unknown, and chunked bodies are not
        // decoded here, so both are turned away.
        if (request.size() < 2 || request[0] != "POST" || chunked || length < 0 || length > kMaxBody) {
            // The first matching reason wins: a GET without a length gets 405, not 411, and a
            // chunked POST without a length gets 411.
            const int status = request.size() < 2 ? 400
                : request[0] != "POST"           ? 405
                : length > kMaxBody              ? 413
                                                 : 411;
            // Emptied before the close, because the disconnected handler removes the very entry
            // buf refers to.
            buf.clear();
            answer(s, status, {});
            s->disconnectFromHost();
            return;
        }
        // The 4 is the blank line's own bytes: with headerEnd 120 and length 80 the request is
        // complete at 204 bytes. Until then the buffer is left whole and parsed again on the next
        // read.
        if (buf.size() < headerEnd + 4 + length)
            return;
        const QByteArray body = buf.mid(headerEnd + 4, length);
        buf.remove(0, headerEnd + 4 + length);
        handle(s, request[1], body);
    }
}

void ForkGate::answer(QTcpSocket* s, int status, const QByteArray& body)
{
    // The node's answer can come long after the request, when the client may already be closing.
    if (s->state() != QAbstractSocket::ConnectedState)
        return;
    s->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
             + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
             + "\r\n\r\n" + body);
}

void ForkGate::noteRefusal(const QString& method, const QString& why)
{
    // Later failures are dropped: m_refusal doubles as the flag that refused() has been emitted.
    if (!m_refusal.isEmpty())
        return;
    // URLs are removed before the text is shortened, so a cut cannot leave half a URL that is no
    // longer recognised as one.
    QString words = ChainFork::withoutUrls(why, m_chain).trimmed();
    if (words.size() > 300)
        words = words.left(300) + QStringLiteral("…");
    m_refusal = QStringLiteral("节点拒绝了本地分叉所需的读取 %1：%2").arg(method, words);
    emit refused(m_refusal);
}

void ForkGate::handle(QTcpSocket* s, const QByteArray& path, const QByteArray& body)
{
    if (path != m_path) { // only the fork, which was told the path, is served
        answer(s, 404, {});
        s->disconnectFromHost();
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || (!doc.isArray() && !doc.isObject())) {
        // The request's boundaries were sound even though its JSON was not, so the connection
        // stays open for the next one.
        answer(s, 400, QJsonDocument(errorAnswer(QJsonValue(), -32700, QStringLiteral("parse error"))).toJson(QJsonDocument::Compact));
        return;
    }
    const bool isBatch = doc.isArray();
    const QJsonArray calls = isBatch ? doc.array() : QJsonArray{doc.object()};
    // Answers in the order of the calls; the ones passed on are filled in when the node answers.
    auto answers = std::make_shared<QList<QJsonObject>>();
    QJsonArray forward;
    QList<int> forwardedAt;
    QHash<QString, QString> methodOfId;
    for (const QJsonValue& c : calls) {
        // A batch element that is not an object becomes an empty one; its empty method name then
        // falls through to the error below.
        const QJsonObject call = c.toObject();
        const QString method = call.value(QStringLiteral("method")).toString();
        if (passes(method)) {
            // Remembers which slot a relayed call fills. For eth_chainId,
            // eth_getTransactionReceipt, eth_getBalance, forwardedAt is 0, 2 and slot 1 already
            // holds its null result.
            forwardedAt << int(answers->size());
            forward.append(call);
            // The id is wrapped in an array because a JSON document cannot be made from a bare
            // value. The text also keeps types apart: 1 gives [1], "1" gives ["1"].
            methodOfId.insert(QString::fromUtf8(QJsonDocument(QJsonArray{call.value(QStringLiteral("id"))}).toJson(QJsonDocument::Compact)), method);
            answers->append(QJsonObject());
        } else if (byHash().contains(method)) {
            answers->append(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                        {QStringLiteral("id"), call.value(QStringLiteral("id"))},
                                        {QStringLiteral("result"), QJsonValue::Null}});
        } else {
            answers->append(errorAnswer(call.value(QStringLiteral("id")), -32601,
                                        QStringLiteral("%1 is not forwarded to the chain by a dry run").arg(method)));
        }
    }
    // The client may hang up while the node is working; the guard then turns null and the reply is
    // dropped.
    const QPointer<QTcpSocket> guard(s);
    auto reply = [this, guard, answers, isBatch] {
        if (!guard)
            return;
        QJsonArray out;
        for (const QJsonObject& a : std::as_const(*answers))
            out.append(a);
        // The answer takes the request's shape: an array for a batch, even of one call, otherwise
        // a single object.
        answer(guard, 200, isBatch ? QJsonDocument(out).toJson(QJsonDocument::Compact)
                                   : QJsonDocument(out.first().toObject()).toJson(QJsonDocument::Compact));
    };
    if (forward.isEmpty()) {
        reply();
        return;
    }
    if (!m_net)
        m_net = new QNetworkAccessManager(this);
    QNetworkRequest req{QUrl(m_upstream)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    req.setTransferTimeout(upstreamTimeoutMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    const QByteArray payload = forward.size() == 1 && !isBatch
        ? QJsonDocument(forward.first().toObject()).toJson(QJsonDocument::Compact)
        : QJsonDocument(forward).toJson(QJsonDocument::Compact);
    QNetworkReply* r = m_net->post(req, payload);
    // abort() ends the reply with an error, so an oversized answer takes the failure branch below.
    connect(r, &QNetworkReply::downloadProgress, r, [r](qint64 received, qint64) {
        if (received > kMaxAnswer)
            r->abort();
    });
    connect(r, &QNetworkReply::finished, this, [this, r, answers, forward, forwardedAt, methodOfId, reply] {
        r->deleteLater();
        const QByteArray data = r->readAll();
        const QJsonDocument got = QJsonDocument::fromJson(data);
        QList<QJsonObject> byOrder;
        if (r->error() == QNetworkReply::NoError && (got.isArray() || got.isObject())) {
            const QJsonArray list = got.isArray() ? got.array() : QJsonArray{got.object()};
            QHash<QString, QJsonObject> byId;
            for (const QJsonValue& v : list) {
                const QJsonObject o = v.toObject();
                byId.insert(QString::fromUtf8(QJsonDocument(QJsonArray{o.value(QStringLiteral("id"))}).toJson(QJsonDocument::Compact)), o);
            }
            // Answers are looked up by id, not position, since a node may return a batch in
            // another order.
            for (int i = 0; i < forward.size(); ++i) {
                const QJsonObject call = forward[i].toObject();
                const QString idKey = QString::fromUtf8(QJsonDocument(QJsonArray{call.value(QStringLiteral("id"))}).toJson(QJsonDocument::Compact));
                QJsonObject a = byId.value(idKey);
                const QString method = methodOfId.value(idKey, call.value(QStringLiteral("method")).toString());
                // A call missing from the node's batch still gets an error in its slot, so the
                // fork is not left with an empty object.
                if (a.isEmpty()) {
                    a = errorAnswer(call.value(QStringLiteral("id")), -32603, QStringLiteral("the node left this call unanswered"));
                    noteRefusal(method, QStringLiteral("no answer to the call"));
                } else if (a.contains(QStringLiteral("error"))) {
                    const QJsonObject e = a.value(QStringLiteral("error")).toObject();
                    noteRefusal(method, e.value(QStringLiteral("message")).toString());
                }
                (*answers)[forwardedAt[i]] = a;
            }
        } else {
            // The status is 0 when no HTTP response arrived, as with a refused connection; the
            // network error's text is used then.
            const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QString why = r->error() != QNetworkReply::NoError
                ? (status > 0 ? QStringLiteral("HTTP %1").arg(status) : r->errorString())
                : QStringLiteral("an answer that is not JSON-RPC");
            for (int i = 0; i < forward.size(); ++i) {
                const QJsonObject call = forward[i].toObject();
                (*answers)[forwardedAt[i]] = errorAnswer(call.value(QStringLiteral("id")), -32603,
                                                         ChainFork::withoutUrls(why, m_chain));
            }
            // The whole post failed at once, so one note naming the first relayed method stands
            // for the rest.
            noteRefusal(forward.first().toObject().value(QStringLiteral("method")).toString(), why);
        }
        // Each relayed slot is filled by now, and refusal() is already set if something failed,
        // before the fork sees the answer.
        reply();
    });
}
