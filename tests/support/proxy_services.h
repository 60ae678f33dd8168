#pragma once
// The local services of the per-wallet proxy tests (tests/support/proxy_services.py): a chain, HTTP and
// SOCKS5 proxies that record every connection, a port where no proxy listens and an IP-echo service that
// names the proxy a request came through. One JSON command per line, one JSON answer per line.
#include "support/json_line_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace proxytest {

class Services : public testsupport::JsonLineService {
public:
    bool start() { return JsonLineService::start(QStringLiteral("proxy_services.py"), 180000); }

    QString rpc() const { return info.value("rpc").toString(); }
    QJsonObject proxy(int i) const { return info.value("proxies").toArray().at(i).toObject(); }
    QString account(int i, const char* what) const
    {
        return info.value("accounts").toArray().at(i).toObject().value(QLatin1String(what)).toString();
    }
    QStringList secretsOfProxies() const
    {
        QStringList out;
        for (const QJsonValue& p : info.value("proxies").toArray())
            out << p[QStringLiteral("user")].toString() << p[QStringLiteral("password")].toString();
        return out;
    }
};

} // namespace proxytest
