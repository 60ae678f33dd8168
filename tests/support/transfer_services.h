#pragma once
// The local chain (anvil) and the OKX/Binance fakes for the transfer and withdrawal tests, run by
// tests/support/transfer_services.py as a child process on 127.0.0.1, and the runtime set-up that points
// the worker at them.
#include "config/script_runtime.h"
#include "support/json_line_service.h"
#include "support/test_env.h"
#include "utils/preferences.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace transfertest {

class Services : public testsupport::JsonLineService {
public:
    // Starts the services; false when they did not answer.
    bool start() { return JsonLineService::start(QStringLiteral("transfer_services.py"), 120000); }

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
};

} // namespace transfertest
