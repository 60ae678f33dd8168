#pragma once
// The local test chain (anvil with the worker's test contracts) for the balance tests, started through
// tests/worker/chainctl.py, which prints one JSON line with its URL and contract addresses. Only
// 127.0.0.1 is used. Unavailable (no venv or no anvil) leaves url() empty.
#include "support/test_env.h"
#include "web3/json_rpc.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

class WalletChain {
public:
    bool start(QString* why = nullptr)
    {
        const QString script = testenv::sourceDir() + QStringLiteral("/tests/worker/chainctl.py");
        m_proc.setProgram(testenv::python());
        m_proc.setArguments({script});
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start();
        if (!m_proc.waitForStarted(10000)) {
            if (why) *why = QStringLiteral("cannot start chainctl.py");
            return false;
        }
        QByteArray line;
        while (!line.contains('\n') && m_proc.waitForReadyRead(180000))
            line += m_proc.readAllStandardOutput();
        const QJsonObject info = QJsonDocument::fromJson(line.left(line.indexOf('\n'))).object();
        m_url = info.value(QStringLiteral("rpc")).toString();
        m_usdc = info.value(QStringLiteral("contracts")).toObject().value(QStringLiteral("USDC")).toString();
        m_minter = info.value(QStringLiteral("accounts")).toArray().at(0).toObject().value(QStringLiteral("address")).toString();
        if (m_url.isEmpty() && why)
            *why = QStringLiteral("chainctl.py: ") + QString::fromUtf8(m_proc.readAllStandardError().right(800));
        return !m_url.isEmpty();
    }
    ~WalletChain()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(10000))
                m_proc.kill();
        }
    }
    QString url() const { return m_url; }
    QString usdc() const { return m_usdc; }

    // One JSON-RPC call, waited for.
    Result<QJsonValue> call(const QString& method, const QJsonArray& params)
    {
        web3::JsonRpcClient c(m_url);
        std::optional<Result<QJsonValue>> out;
        QEventLoop loop;
        c.call(method, params, [&](Result<QJsonValue> r) {
            out = std::move(r);
            loop.quit();
        });
        if (!out)
            loop.exec();
        return *out;
    }
    bool setBalance(const QString& address, const QString& weiHex)
    {
        return call(QStringLiteral("anvil_setBalance"), {address, weiHex}).isOk();
    }
    // Mints raw units of the 6-decimals test token to address (anvil's accounts are unlocked).
    bool mintUsdc(const QString& address, quint64 raw)
    {
        const QString data = QStringLiteral("0x40c10f19") + address.mid(2).toLower().rightJustified(64, QLatin1Char('0'))
                             + QString::number(raw, 16).rightJustified(64, QLatin1Char('0'));
        auto sent = call(QStringLiteral("eth_sendTransaction"),
                         {QJsonObject{{QStringLiteral("from"), m_minter}, {QStringLiteral("to"), m_usdc},
                                      {QStringLiteral("data"), data}}});
        if (!sent.isOk())
            return false;
        // The node answers with the hash before the block is mined when it is busy: wait for the receipt.
        for (int i = 0; i < 200; ++i) {
            auto receipt = call(QStringLiteral("eth_getTransactionReceipt"), {sent.value().toString()});
            if (receipt.isOk() && receipt.value().isObject())
                return receipt.value().toObject().value(QStringLiteral("status")).toString() == QLatin1String("0x1");
            QEventLoop pause;
            QTimer::singleShot(50, &pause, &QEventLoop::quit);
            pause.exec();
        }
        return false;
    }

    // Puts the test build of Multicall3 (tests/worker/contracts/Multicall3.sol, compiled and cached by the
    // worker tests' chain helper) at Multicall3's address.
    bool placeMulticall3(QString* why = nullptr)
    {
        QProcess py;
        py.setWorkingDirectory(testenv::sourceDir() + QStringLiteral("/tests/worker"));
        py.start(testenv::python(), {QStringLiteral("-c"),
                                     QStringLiteral("import chain; print(chain.compile_contracts()['Multicall3']['deployedBytecode'])")});
        if (!py.waitForFinished(300000) || py.exitCode() != 0) {
            if (why)
                *why = QString::fromUtf8(py.readAllStandardError().right(800));
            return false;
        }
        const QString code = QString::fromLatin1(py.readAllStandardOutput()).trimmed();
        return call(QStringLiteral("anvil_setCode"), {QStringLiteral("0xcA11bde05977b3631167028862bE2a173976CA11"), code}).isOk();
    }

private:
    QProcess m_proc;
    QString m_url, m_usdc, m_minter;
};
