/*
 * Fetches a check address through a proxy, measures the time and picks the exit address out of the
 * answer. probeProxy() sends the request with the thread's client for that proxy and gathers the
 * body under a size cap and a deadline. Its finished handler then reports a timeout, a network
 * error worded by describeError(), a bad status, or the address exitAddressOf() found. Results
 * arrive from the event loop, so the calling thread must run one.
 */
#include "web3/proxy_probe.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <memory>

namespace web3 {

namespace {
constexpr qint64 kMaxAnswer = 64 * 1024;

QString describeError(QNetworkReply* reply)
{
    // Proxy errors get their own words, so a user can tell a failing proxy from a failing check
    // address.
    switch (reply->error()) {
    case QNetworkReply::ProxyConnectionRefusedError: return QStringLiteral("代理拒绝连接");
    case QNetworkReply::ProxyConnectionClosedError: return QStringLiteral("代理关闭了连接");
    case QNetworkReply::ProxyNotFoundError: return QStringLiteral("找不到代理主机");
    case QNetworkReply::ProxyTimeoutError: return QStringLiteral("代理无应答");
    case QNetworkReply::ProxyAuthenticationRequiredError: return QStringLiteral("代理认证失败（用户名或密码错误）");
    default: break;
    }
    // the reply's text names the check address and Qt's reason; no credentials are part of either
    return reply->errorString();
}
} // namespace

QString exitAddressOf(const QByteArray& answer)
{
    const QJsonDocument doc = QJsonDocument::fromJson(answer);
    if (doc.isObject()) {
        // Keys are tried in this order, and a value that is no address moves on to the next. If
        // none fits, the whole text is searched below.
        for (const char* key : {"ip", "origin", "query", "address"}) {
            const QString v = doc.object().value(QLatin1String(key)).toString().trimmed();
            if (!v.isEmpty()) {
                QHostAddress a;
                const QString first = v.section(QLatin1Char(','), 0, 0).trimmed(); // httpbin: "a, b"
                if (a.setAddress(first))
                    return first;
            }
        }
    }
    // Matches runs of hex digits, dots and colons, which ordinary words contain too. The test in
    // the loop therefore wants a dot or two colons before it parses: a bare number or a time like
    // 12:30 is passed over.
    static const QRegularExpression token(QStringLiteral("[0-9A-Fa-f:.]+"));
    const QString text = QString::fromUtf8(answer.left(4096));
    for (auto it = token.globalMatch(text); it.hasNext();) {
        const QString t = it.next().captured(0);
        QHostAddress a;
        if (t.size() >= 3 && (t.contains(QLatin1Char('.')) || t.count(QLatin1Char(':')) >= 2) && a.setAddress(t))
            return t;
    }
    return {};
}

void probeProxy(const QNetworkProxy& proxy, const QUrl& checkUrl, int timeoutMs,
                std::function<void(Result<ProxyProbe>)> done)
{
    QNetworkRequest req(checkUrl);
    req.setTransferTimeout(timeoutMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // a fresh connection each time, so the latency includes reaching the proxy
    req.setRawHeader("Connection", "close");
    // Shared with the finished handler and started before the request is handed over, so
    // connecting counts.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QNetworkReply* reply = network(proxy).get(req);
    auto body = std::make_shared<QByteArray>();
    auto timedOut = std::make_shared<bool>(false);
    // Reads at most one byte past the cap, which is enough to notice an oversized answer and abort
    // it.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body] {
        *body += reply->read(kMaxAnswer + 1 - body->size());
        if (body->size() > kMaxAnswer)
            reply->abort();
    });
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    // The flag is set before abort(), which may run the finished handler before it returns.
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    deadline->start(timeoutMs);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, clock, timedOut, timeoutMs, done] {
        reply->deleteLater();
        const int ms = int(clock->elapsed());
        // Tested before the reply's error, since abort() leaves a "cancelled" error that would
        // hide the timeout.
        if (*timedOut) {
            done(Result<ProxyProbe>::fail(QStringLiteral("超时（%1 秒内无应答）").arg(timeoutMs / 1000)));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            done(Result<ProxyProbe>::fail(describeError(reply)));
            return;
        }
        *body += reply->readAll().left(kMaxAnswer + 1 - body->size());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The status is that of the last answer, after any redirects.
        if (status < 200 || status > 299) {
            done(Result<ProxyProbe>::fail(QStringLiteral("检查地址回答 HTTP %1").arg(status)));
            return;
        }
        const QString exit = exitAddressOf(*body);
        if (exit.isEmpty()) {
            done(Result<ProxyProbe>::fail(QStringLiteral("检查地址的回答中没有 IP 地址")));
            return;
        }
        done(Result<ProxyProbe>::ok(ProxyProbe{ms, exit}));
    });
}

} // namespace web3
