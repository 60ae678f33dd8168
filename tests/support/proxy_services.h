#pragma once
// The local services of the per-wallet proxy tests (tests/support/proxy_services.py): a chain, HTTP and
// SOCKS5 proxies that record every connection, a port where no proxy listens and an IP-echo service that
// names the proxy a request came through. One JSON command per line, one JSON answer per line.
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace proxytest {

class Services {
public:
    bool start()
    {
        m_proc.setProgram(testenv::python());
        m_proc.setArguments({testenv::sourceDir() + QStringLiteral("/tests/support/proxy_services.py")});
        m_proc.start();
        if (!m_proc.waitForStarted(10000))
            return false;
        info = readLine(180000);
        return !info.isEmpty();
    }
    ~Services()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.closeWriteChannel();
            if (!m_proc.waitForFinished(15000))
                m_proc.kill();
        }
    }
    QJsonObject command(const QString& name, QJsonObject args = {})
    {
        args.insert(QStringLiteral("cmd"), name);
        m_proc.write(QJsonDocument(args).toJson(QJsonDocument::Compact) + '\n');
        return readLine(60000);
    }
    QString errorText() { return QString::fromUtf8(m_proc.readAllStandardError().right(2000)); }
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
    QJsonObject info;

private:
    QJsonObject readLine(int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (!m_proc.canReadLine()) {
            if (m_proc.state() == QProcess::NotRunning || t.elapsed() > timeoutMs)
                return {};
            m_proc.waitForReadyRead(200);
        }
        return QJsonDocument::fromJson(m_proc.readLine()).object();
    }
    QProcess m_proc;
};

} // namespace proxytest
