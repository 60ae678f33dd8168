/*
 * Sends JSON-RPC requests over HTTP and turns the answers into results or error texts, and
 * converts the hex quantities and addresses they carry. call() and batch() take ids from one
 * counter, check the URL, build the body and hand it to post(), which picks the thread's HTTP
 * client for the route and collects the answer under a size cap and a deadline. The callers then
 * parse the JSON and match it to what was asked. Clients and the request count are held per
 * thread, the limits per process. Results come through callbacks on the event loop, so the calling
 * thread must run one.
 */
#include "web3/json_rpc.h"
#include "utils/http_overrides.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThreadStorage>
#include <QTimer>
#include <array>

namespace web3 {

namespace {
// The HTTP clients of one thread, one per proxy. They belong to the thread that made them: the thread's
// storage deletes this when the thread ends (the main thread's when the application object goes), and
// with it every client, on that thread.
struct ProxiedClients {
    // Owns the clients. The key is the text network() builds from type, host, port, user and
    // password.
    QHash<QString, QNetworkAccessManager*> byProxy;
    ProxiedClients() = default;
    // A copy would hold the same raw pointers, and the two destructors would delete each client
    // twice.
    ProxiedClients(const ProxiedClients&) = delete;
    ProxiedClients& operator=(const ProxiedClients&) = delete;
    ~ProxiedClients() { qDeleteAll(byProxy); }
};
} // namespace

// The reference stays owned by the thread's storage: callers must not delete it, keep it past the
// end of the thread or use it from another thread.
QNetworkAccessManager& network(const Route& route)
{
    static QThreadStorage<QNetworkAccessManager*> perThread;
    if (!route) {
        // The storage holds a null pointer until it is set, so the first use on a thread has to
        // fill it before the dereference below.
        if (!perThread.hasLocalData())
            perThread.setLocalData(MyHttpOverrides::createHttpClient());
        return *perThread.localData();
    }
    // one client per proxy (its credentials included), so no connection is ever shared between routes
    static QThreadStorage<ProxiedClients*> proxied;
    if (!proxied.hasLocalData())
        proxied.setLocalData(new ProxiedClients);
    const QNetworkProxy& p = *route;
    // The line breaks keep the fields apart, so user "ab" with password "c" and user "a" with
    // password "bc" get different keys. User and password go in through one arg() call, which
    // replaces both places in one pass: a "%5" inside the user name stays text.
    const QString key = QStringLiteral("%1\n%2\n%3\n%4\n%5").arg(int(p.type())).arg(p.hostName()).arg(p.port()).arg(p.user(), p.password());
    // For a new key the hash inserts a null pointer, and since client is a reference into the
    // hash, the assignment below also stores the new client. Don't use it after another insertion,
    // which may move the slot.
    QNetworkAccessManager*& client = proxied.localData()->byProxy[key];
    if (!client) {
        client = MyHttpOverrides::createHttpClient();
        client->setProxy(p);
    }
    return *client;
}

Result<QNetworkProxy> networkProxyOf(const WalletProxy& proxy)
{
    // HTTP is the starting value, so the http case has nothing to set. The port must already lie
    // within 0 to 65535, as the cast below keeps 16 bits only.
    QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy;
    switch (proxy.scheme) {
    case WalletProxy::Scheme::http: break;
    case WalletProxy::Scheme::socks5: type = QNetworkProxy::Socks5Proxy; break;
    case WalletProxy::Scheme::https:
        return Result<QNetworkProxy>::fail(kProxyInvalidPrefix
                                           + QStringLiteral("窗口内的查询不支持 https:// 代理（任务可用），请改用 http:// 或 socks5://"));
    }
    // With the default capabilities the proxy resolves the node's name and carries every request.
    return Result<QNetworkProxy>::ok(QNetworkProxy(type, proxy.host, quint16(proxy.port), proxy.user, proxy.password));
}

RequestLimits& requestLimits()
{
    // Made on first use and handed out by reference, so a change applies to requests posted later;
    // those under way keep the copy post() took. Access is not locked: change the limits before
    // other threads send.
    static RequestLimits limits;
    return limits;
}

namespace {
// One counter per thread, so counting needs no lock. post() raises it, so a call refused for its
// URL does not count, and a followed redirect adds nothing.
thread_local quint64 t_posted = 0;
constexpr qint64 kReadPieceBytes = 64 * 1024;

// What post() delivers. The status stays 0 when the reply carries no HTTP status.
struct Answer {
    QByteArray body;
    int status = 0;
};

// The RPC address as it may appear in an error text: scheme, host and port only (a path or query may
// hold an API key).
QString scrubbed(QString text, const QUrl& url)
{
    const QString bare = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                             .toString();
    // An error text may spell the URL encoded, decoded or without its password, so each spelling
    // is replaced. An empty form must be skipped, because replacing an empty text would insert the
    // bare address around every character.
    for (const QString& form : {url.toString(QUrl::FullyEncoded), url.toString(), url.toDisplayString()})
        if (!form.isEmpty())
            text.replace(form, bare);
    return text;
}

// Posts body to url and hands back the answer's body and HTTP status, or why there is none. The whole
// request, redirects included, ends within the deadline; an answer over the size cap is aborted as soon
// as its announced or received size passes the cap.
void post(const QUrl& url, const QByteArray& body, const QString& what, const Route& route,
          std::function<void(Result<Answer>)> done)
{
    // A copy, so a change of the shared limits during the request cannot give it one cap at the
    // start and another in its error text.
    const RequestLimits limits = requestLimits();
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // This timeout starts again whenever bytes move, so it catches a silent node but not one that
    // drips its answer. The deadline timer below bounds the total time.
    req.setTransferTimeout(limits.deadlineMs);
    // Redirects are followed, but not from https to http.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network(route).post(req, body);
    ++t_posted;
    const qint64 cap = limits.maxAnswerBytes;
    // The answer is taken in small pieces as it arrives (the network layer stops reading from the socket
    // while a piece waits unread), so no single step handles much of it.
    reply->setReadBufferSize(kReadPieceBytes);

    // State shared by the handlers below, which run after post() has returned. abort() leaves the
    // same "cancelled" error whatever the cause, so the flags record why. Each is set before
    // abort(), which may emit finished() before it returns.
    struct Flags {
        bool timedOut = false;
        bool tooLarge = false;
        QByteArray body;
    };
    auto flags = std::make_shared<Flags>();
    // A child of the reply, so it is deleted with it and cannot fire for a reply that is gone.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, flags] {
        if (reply->isFinished())
            return;
        flags->timedOut = true;
        reply->abort();
    });
    deadline->start(limits.deadlineMs);
    // Moves what has arrived into flags->body and enforces the cap. It runs from three signals,
    // and abort() can raise further ones, so it does nothing once the request was stopped.
    auto take = [reply, flags, cap] {
        if (flags->tooLarge || flags->timedOut)
            return;
        // The announced length lets an oversized answer end before its body is read. It can be
        // missing, as in a chunked answer, and then the count of received bytes below decides.
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > cap) {
            flags->tooLarge = true;
            reply->abort();
            return;
        }
        // One byte beyond the cap is enough to tell "too large" from "exactly full". With a cap of
        // 1048576 and 1048576 bytes held, this asks for one more; if it comes, the answer is
        // refused. The count cannot turn negative, since a body over the cap sets tooLarge and
        // ends further reading.
        flags->body += reply->read(cap + 1 - flags->body.size());
        if (flags->body.size() > cap) {
            flags->tooLarge = true;
            flags->body.clear();
            reply->abort();
        }
    };
    // Headers are known before the body, so this connection checks the announced length at the
    // earliest moment.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, take);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    // The only place that calls done, so success, timeout and oversize all report through here.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, flags, done, what, url, cap, limits, take] {
        // Deletion has to wait for the event loop, because this code runs inside a signal of the
        // reply.
        reply->deleteLater();
        // Bytes may still be unread when the reply finishes. Taking them can itself set tooLarge,
        // so this must come before the flags are looked at.
        if (!flags->tooLarge && !flags->timedOut)
            take();
        if (flags->tooLarge) {
            done(Result<Answer>::fail(QStringLiteral("%1: answer larger than %2 bytes").arg(what).arg(cap)));
            return;
        }
        if (flags->timedOut) {
            done(Result<Answer>::fail(
                QStringLiteral("%1: request timed out after %2 s").arg(what).arg(limits.deadlineMs / 1000.0)));
            return;
        }
        const QByteArray data = std::move(flags->body);
        // A failed reply with a body goes on to the JSON parser, so a node that sends its error
        // object with an HTTP error status is still reported in its own words. A body cut off
        // midway goes the same way and fails there as invalid JSON.
        if (reply->error() != QNetworkReply::NoError && data.isEmpty()) {
            QString why = reply->errorString();
            // Neither flag is set here, so the cancel came from the transfer timeout. It has the
            // same length as the deadline, and either may fire first.
            if (reply->error() == QNetworkReply::OperationCanceledError)
                why = QStringLiteral("request timed out");
            done(Result<Answer>::fail(QStringLiteral("%1: %2").arg(what, scrubbed(why, url))));
            return;
        }
        done(Result<Answer>::ok(Answer{data, reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()}));
    });
}

QJsonObject requestObject(const QString& method, const QJsonArray& params, int id)
{
    return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                       {QStringLiteral("method"), method},
                       {QStringLiteral("params"), params},
                       {QStringLiteral("id"), id}};
}

// One response object: its result or its error.
Result<QJsonValue> responseValue(const QJsonObject& o, const QString& method)
{
    // "error" is looked at first, so a response with both members counts as failed.
    if (o.contains(QStringLiteral("error")))
        return Result<QJsonValue>::fail(rpcErrorText(o.value(QStringLiteral("error"))));
    // Tests for the member and not for a value, since null is a legitimate JSON-RPC result and is
    // passed on as one.
    if (!o.contains(QStringLiteral("result")))
        return Result<QJsonValue>::fail(QStringLiteral("%1: response without result").arg(method));
    return Result<QJsonValue>::ok(o.value(QStringLiteral("result")));
}
} // namespace

quint64 postedRequests() { return t_posted; }

QString rpcErrorText(const QJsonValue& error)
{
    // An error that is not an object gives code 0 and an empty message, because Qt's conversions
    // fall back to defaults.
    const QJsonObject e = error.toObject();
    // a hostile node's message is shown in a tooltip and on the console: keep it short
    QString message = e.value(QStringLiteral("message")).toString();
    if (message.size() > 300)
        message = message.left(300) + QStringLiteral("…");
    // The message is put in last, so a "%1" within it is left as it is.
    return QStringLiteral("RPCError: got code %1 with msg \"%2\".").arg(e.value(QStringLiteral("code")).toInt()).arg(message);
}

// The URL is not judged here; a bad one is reported by each call() or batch().
JsonRpcClient::JsonRpcClient(const QString& url, Route route) : m_url(QUrl(url.trimmed())), m_route(std::move(route)) {}

// Returns true without touching fail, or false after queueing one call of it, so a caller only has
// to return. The queued call uses the thread's direct client as its context and captures the
// finished text, not this object, which may be gone by then.
bool JsonRpcClient::_checkUrl(std::function<void(const QString&)> fail) const
{
    if (m_url.isValid() && !m_url.host().isEmpty()
        && (m_url.scheme() == QLatin1String("http") || m_url.scheme() == QLatin1String("https")))
        return true;
    // stay asynchronous, like a network failure
    QMetaObject::invokeMethod(&network(), [fail, u = scrubbed(m_url.toString(), m_url)] {
        fail(QStringLiteral("invalid RPC URL: %1").arg(u));
    }, Qt::QueuedConnection);
    return false;
}

void JsonRpcClient::call(const QString& method, const QJsonArray& params, Done done)
{
    // The id is taken before the URL check, so a refused call uses one up as well.
    const int id = m_nextId++;
    if (!_checkUrl([done](const QString& e) { done(Result<QJsonValue>::fail(e)); }))
        return;
    const QByteArray body = QJsonDocument(requestObject(method, params, id)).toJson(QJsonDocument::Compact);
    // The callback holds copies and not this object, so the client may be destroyed while the
    // request is under way.
    post(m_url, body, method, m_route, [done, method](Result<Answer> a) {
        if (!a) {
            done(Result<QJsonValue>::fail(a.error()));
            return;
        }
        QJsonParseError perr;
        const QJsonDocument doc = QJsonDocument::fromJson(a.value().body, &perr);
        // An HTML error page ends here, with its HTTP status in the text. The answer's id is not
        // compared, since this HTTP exchange carried a single call.
        if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
            done(Result<QJsonValue>::fail(QStringLiteral("%1: invalid response (HTTP %2)").arg(method).arg(a.value().status)));
            return;
        }
        done(responseValue(doc.object(), method));
    });
}

void JsonRpcClient::batch(const QList<Call>& calls, BatchDone done)
{
    using R = Result<BatchEntries>;
    // Reserves a block of ids: with m_nextId at 5, three calls get 5, 6 and 7, and the next
    // request starts at 8. The answers are placed by their distance from firstId.
    const int firstId = m_nextId;
    m_nextId += int(calls.size());
    if (!_checkUrl([done](const QString& e) { done(R::fail(e)); }))
        return;
    QJsonArray body;
    // Kept for the callback: the names go into error texts, and the length is the number of
    // entries to fill.
    QStringList methods;
    for (int i = 0; i < calls.size(); ++i) {
        body.append(requestObject(calls.at(i).method, calls.at(i).params, firstId + i));
        methods.append(calls.at(i).method);
    }
    const QString what = QStringLiteral("batch of %1").arg(calls.size());
    post(m_url, QJsonDocument(body).toJson(QJsonDocument::Compact), what, m_route,
         [done, methods, firstId, what](Result<Answer> a) {
             if (!a) {
                 done(R::fail(a.error()));
                 return;
             }
             QJsonParseError perr;
             const QJsonDocument doc = QJsonDocument::fromJson(a.value().body, &perr);
             if (perr.error != QJsonParseError::NoError || !(doc.isArray() || doc.isObject())) {
                 done(R::fail(QStringLiteral("%1: invalid response (HTTP %2)").arg(what).arg(a.value().status)));
                 return;
             }
             if (doc.isObject()) { // a node that takes no batches answers with one error
                 const QJsonObject o = doc.object();
                 done(R::fail(o.contains(QStringLiteral("error")) ? rpcErrorText(o.value(QStringLiteral("error")))
                                                                   : QStringLiteral("%1: not a batch answer").arg(what)));
                 return;
             }
             // Every entry starts empty, and one the node leaves out stays so.
             BatchEntries entries(methods.size());
             int matched = 0;
             for (const QJsonValue& v : doc.array()) {
                 const QJsonObject o = v.toObject();
                 const QJsonValue idValue = o.value(QStringLiteral("id"));
                 if (!idValue.isDouble())
                     continue;
                 // The node may answer in any order, so the id gives the place: with firstId 5, id
                 // 7 belongs to entry 2.
                 const qint64 index = qint64(idValue.toDouble()) - firstId;
                 // Drops ids that were not asked for and repeated ones; the first answer to a call
                 // stands.
                 if (index < 0 || index >= methods.size() || entries.at(index))
                     continue;
                 entries[index] = responseValue(o, methods.at(index));
                 ++matched;
             }
             // An array in which nothing matches fails as a whole, so the caller gets an error and
             // not a list of gaps.
             if (matched == 0) {
                 done(R::fail(QStringLiteral("%1: no call answered").arg(what)));
                 return;
             }
             done(R::ok(std::move(entries)));
         });
}

// Reads the digits into a 256-bit integer, then writes it out in base 10^19, one chunk of 19
// decimal digits at a time.
Result<QString> hexToDecimal(const QString& hexIn)
{
    QStringView hex = QStringView(hexIn).trimmed();
    if (hex.startsWith(QLatin1String("0x")) || hex.startsWith(QLatin1String("0X")))
        hex = hex.mid(2);
    if (hex.isEmpty())
        return Result<QString>::fail(QStringLiteral("empty hex quantity"));
    // Must come before the loop, where digits beyond 64 would push the top bits out unnoticed.
    // Leading zeros count towards the limit too.
    if (hex.size() > kMaxQuantityHexDigits)
        return Result<QString>::fail(
            QStringLiteral("invalid hex quantity: %1 digits (at most %2)").arg(hex.size()).arg(kMaxQuantityHexDigits));
    // 256 bits as four 64-bit limbs, most significant first
    std::array<quint64, 4> limbs{};
    for (QChar ch : hex) {
        const char16_t c = ch.unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return Result<QString>::fail(QStringLiteral("invalid hex quantity: %1").arg(hexIn.left(80)));
        // Shifts the whole number left by one hex digit. Going from the top limb down, each takes
        // the upper four bits of its lower neighbour before that one is shifted. For "1a" the last
        // limb becomes 1, then 1 * 16 + 10 = 26.
        for (int i = 0; i < 3; ++i)
            limbs[i] = (limbs[i] << 4) | (limbs[i + 1] >> 60);
        limbs[3] = (limbs[3] << 4) | quint64(d);
    }
    // repeated division by 10^19: at most five rounds for 256 bits
    constexpr quint64 kChunk = 10000000000000000000ull;
    QStringList chunks;
    auto isZero = [&] { return !(limbs[0] | limbs[1] | limbs[2] | limbs[3]); };
    // Tested at the end, so zero still yields one chunk, "0".
    do {
        unsigned __int128 rem = 0;
        // Long division from the top limb down. The remainder is below 10^19, so with the next
        // limb appended it fits 128 bits, and the quotient fits the 64-bit limb it is written back
        // to.
        for (quint64& limb : limbs) {
            const unsigned __int128 cur = (rem << 64) | limb;
            limb = quint64(cur / kChunk);
            rem = cur % kChunk;
        }
        chunks.prepend(QString::number(quint64(rem)));
    } while (!isZero());
    // The leading chunk is written as it is, the others padded to 19 digits, or their leading
    // zeros would be lost: 10^19 + 5 has the chunks "1" and "5" and must read
    // 10000000000000000005.
    QString out = chunks.takeFirst();
    for (const QString& c : chunks)
        out += c.rightJustified(19, QLatin1Char('0'));
    return Result<QString>::ok(out);
}

qint64 smallQuantity(const QJsonValue& v)
{
    // A value that is not a string becomes an empty text and ends as -1. So do "0x" without
    // digits, a prefix "0X", and 0x8000000000000000, which is one too large for the signed type.
    const QString t = v.toString();
    bool ok = false;
    const qint64 n = t.mid(2).toLongLong(&ok, 16);
    return ok && t.startsWith(QLatin1String("0x")) ? n : -1;
}

Result<QString> quantityToDecimal(const QJsonValue& v)
{
    // Without this test a number or null would turn into an empty text and be reported as an empty
    // quantity.
    if (!v.isString())
        return Result<QString>::fail(QStringLiteral("expected a hex quantity"));
    return hexToDecimal(v.toString());
}

double shiftedToDouble(const QString& decimal, int shift)
{
    // "123e-18" is parsed with one correct rounding
    bool ok = false;
    // "1500000000000000000" with shift 18 gives 1.5. The shift must not be negative, since "e--1"
    // does not parse; a text that does not parse gives 0.0.
    const double d = (decimal + QStringLiteral("e-") + QString::number(shift)).toDouble(&ok);
    return ok ? d : 0.0;
}

Result<QString> parseAddress(const QString& text)
{
    // The prefix has its own group, so both spellings and a missing one lead to the same form.
    // Lower case lets addresses be compared as text; the checksum that mixed case can carry is not
    // verified.
    static const QRegularExpression re(QStringLiteral("^(0x|0X)?([0-9a-fA-F]{40})$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return Result<QString>::fail(QStringLiteral("Invalid argument(s): Invalid address: %1").arg(text.left(80)));
    return Result<QString>::ok(QStringLiteral("0x") + m.captured(2).toLower());
}

} // namespace web3
