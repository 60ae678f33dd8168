#pragma once
// The local chain (anvil) and the OKX/Binance fakes for the transfer and withdrawal tests, run by
// tests/support/transfer_services.py as a child process on 127.0.0.1, and the runtime set-up that points
// the worker at them.
#include "config/script_runtime.h"
#include "support/test_env.h"
#include "utils/preferences.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace transfertest {

class Services {
public:
    // Starts the services; isUp() tells whether they answered.
    bool start()
    {
        m_proc.setProgram(testenv::python());
        m_proc.setArguments({testenv::sourceDir() + QStringLiteral("/tests/support/transfer_services.py")});
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start();
        if (!m_proc.waitForStarted(10000))
            return false;
        const QJsonObject first = readLine(120000);
        if (first.isEmpty())
            return false;
        info = first;
        return true;
    }

    ~Services()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.closeWriteChannel();
            if (!m_proc.waitForFinished(15000)) {
                m_proc.kill();
                m_proc.waitForFinished(5000);
            }
        }
    }

    QString errorText() { return QString::fromUtf8(m_proc.readAllStandardError()); }

    QJsonObject command(QJsonObject c)
    {
        m_proc.write(QJsonDocument(c).toJson(QJsonDocument::Compact) + '\n');
        return readLine(60000);
    }
    QJsonObject command(const QString& name, QJsonObject args = {})
    {
        args.insert(QStringLiteral("cmd"), name);
        return command(args);
    }

    QString rpc() const { return info.value("rpc").toString(); }
    QString proxy() const { return info.value("proxy").toString(); }
    QString usdc() const { return info.value("usdc").toString(); }
    QString address(int i) const { return info.value("accounts").toArray().at(i).toObject().value("address").toString(); }
    QString key(int i) const { return info.value("accounts").toArray().at(i).toObject().value("privateKey").toString(); }
    QString okx(const char* part) const { return info.value("okx").toObject().value(part).toString(); }
    QString binance(const char* part) const { return info.value("binance").toObject().value(part).toString(); }

    QString balance(const QString& address) { return command("balance", {{"address", address}}).value("value").toString(); }
    QString tokenBalance(const QString& address)
    {
        return command("tokenBalance", {{"address", address}}).value("value").toString();
    }
    QJsonArray txs(const QString& address) { return command("txs", {{"address", address}}).value("txs").toArray(); }
    QJsonArray requests(const QString& service)
    {
        return command("requests", {{"service", service}}).value("requests").toArray();
    }

    // Points the runtime's worker script at the repository's task.py and the fakes.
    void configureRuntime(const QString& prefsFile)
    {
        ScriptRuntime& rt = ScriptRuntime::instance();
        rt.setPythonOverride(testenv::python());
        rt.execMap[int(ExecEnum::task)] = testenv::sourceDir() + QStringLiteral("/worker/task.py");
        SharedPreferencesManager& sp = SharedPreferencesManager::sharedInstance();
        sp.useFile(prefsFile);
        const QJsonObject eps = info.value("endpoints").toObject();
        for (auto it = eps.begin(); it != eps.end(); ++it)
            sp.setEndpoint(it.key(), it.value().toString());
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

} // namespace transfertest
