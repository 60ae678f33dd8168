#include "web3/json_rpc.h"
#include "utils/http_overrides.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThreadStorage>

namespace web3 {

QNetworkAccessManager& network()
{
    static QThreadStorage<QNetworkAccessManager*> perThread;
    if (!perThread.hasLocalData())
        perThread.setLocalData(MyHttpOverrides::createHttpClient());
    return *perThread.localData();
}

JsonRpcClient::JsonRpcClient(const QString& url) : m_url(QUrl(url.trimmed())) {}

void JsonRpcClient::call(const QString& method, const QJsonArray& params, Done done)
{
    const int id = m_nextId++;
    if (!m_url.isValid() || m_url.scheme().isEmpty() || m_url.host().isEmpty()
        || (m_url.scheme() != QLatin1String("http") && m_url.scheme() != QLatin1String("https"))) {
        // stay asynchronous, like a network failure
        QMetaObject::invokeMethod(&network(), [done, u = m_url.toString()] {
            done(Result<QJsonValue>::fail(QStringLiteral("invalid RPC URL: %1").arg(u)));
        }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest req(m_url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    req.setTransferTimeout(kTimeoutMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    const QJsonObject body{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                           {QStringLiteral("method"), method},
                           {QStringLiteral("params"), params},
                           {QStringLiteral("id"), id}};
    QNetworkReply* reply = network().post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done, method] {
        reply->deleteLater();
        const QByteArray data = reply->readAll();
        if (reply->error() != QNetworkReply::NoError && data.isEmpty()) {
            QString why = reply->errorString();
            if (reply->error() == QNetworkReply::OperationCanceledError)
                why = QStringLiteral("request timed out");
            done(Result<QJsonValue>::fail(QStringLiteral("%1: %2").arg(method, why)));
            return;
        }
        QJsonParseError perr;
        const QJsonDocument doc = QJsonDocument::fromJson(data, &perr);
        if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            done(Result<QJsonValue>::fail(QStringLiteral("%1: invalid response (HTTP %2)").arg(method).arg(status)));
            return;
        }
        const QJsonObject o = doc.object();
        if (o.contains(QStringLiteral("error"))) {
            const QJsonObject e = o.value(QStringLiteral("error")).toObject();
            done(Result<QJsonValue>::fail(QStringLiteral("RPCError: got code %1 with msg \"%2\".")
                                              .arg(e.value(QStringLiteral("code")).toInt())
                                              .arg(e.value(QStringLiteral("message")).toString())));
            return;
        }
        if (!o.contains(QStringLiteral("result"))) {
            done(Result<QJsonValue>::fail(QStringLiteral("%1: response without result").arg(method)));
            return;
        }
        done(Result<QJsonValue>::ok(o.value(QStringLiteral("result"))));
    });
}

Result<QString> hexToDecimal(const QString& hexIn)
{
    QString hex = hexIn.trimmed();
    if (hex.startsWith(QLatin1String("0x")) || hex.startsWith(QLatin1String("0X")))
        hex = hex.mid(2);
    if (hex.isEmpty())
        return Result<QString>::fail(QStringLiteral("empty hex quantity"));
    // base-10^9 limbs, little-endian
    std::vector<quint32> limbs{0};
    for (QChar ch : hex) {
        const int d = QStringLiteral("0123456789abcdef").indexOf(ch.toLower());
        if (d < 0)
            return Result<QString>::fail(QStringLiteral("invalid hex quantity: %1").arg(hexIn));
        quint64 carry = quint64(d);
        for (quint32& limb : limbs) {
            const quint64 v = quint64(limb) * 16 + carry;
            limb = quint32(v % 1000000000u);
            carry = v / 1000000000u;
        }
        if (carry)
            limbs.push_back(quint32(carry));
    }
    QString out = QString::number(limbs.back());
    for (auto it = limbs.rbegin() + 1; it != limbs.rend(); ++it)
        out += QStringLiteral("%1").arg(*it, 9, 10, QLatin1Char('0'));
    return Result<QString>::ok(out);
}

Result<QString> quantityToDecimal(const QJsonValue& v)
{
    if (!v.isString())
        return Result<QString>::fail(QStringLiteral("expected a hex quantity"));
    return hexToDecimal(v.toString());
}

double shiftedToDouble(const QString& decimal, int shift)
{
    // "123e-18" is parsed with one correct rounding
    bool ok = false;
    const double d = (decimal + QStringLiteral("e-") + QString::number(shift)).toDouble(&ok);
    return ok ? d : 0.0;
}

Result<QString> parseAddress(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^(0x|0X)?([0-9a-fA-F]{40})$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return Result<QString>::fail(QStringLiteral("Invalid argument(s): Invalid address: %1").arg(text));
    return Result<QString>::ok(QStringLiteral("0x") + m.captured(2).toLower());
}

} // namespace web3
