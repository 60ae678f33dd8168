/*
 * Starts a Python child process, takes the first line of its output as a JSON object, and answers
 * questions about the chain from that object or by JSON-RPC to the address in it. A successful
 * start() has to come first, since the lookups read the stored object and call() posts to its
 * "rpc" address. The child runs until the object is destroyed, so the object must outlive every
 * use of the chain.
 */
#pragma once
// The worker's local test chain for the task end-to-end tests: tests/worker/chainctl.py started with
// the test venv's Python (anvil on 127.0.0.1 with the test contracts, a fake explorer and fake
// services); its one JSON line describes the chain, the accounts and the service endpoints.
#include "support/test_env.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

namespace tasktest {

class TaskChain {
public:
    bool start(QString* why)
    {
        m_proc.setProgram(testenv::python());
        m_proc.setArguments({testenv::sourceDir() + QStringLiteral("/tests/worker/chainctl.py")});
        m_proc.start();
        if (!m_proc.waitForStarted(10000)) {
            *why = QStringLiteral("cannot start chainctl.py");
            return false;
        }
        // Output can arrive in pieces, so they are joined until a newline shows up. The three
        // minutes apply to each wait, not to the whole start, and a child that exits ends the loop
        // early.
        QByteArray line;
        while (!line.contains('\n') && m_proc.waitForReadyRead(180000))
            line += m_proc.readAllStandardOutput();
        info = QJsonDocument::fromJson(line.left(line.indexOf('\n'))).object();
        // No line, bad JSON and a missing "rpc" all end here as an empty url(); the tail of stderr
        // gives the reason.
        if (url().isEmpty())
            *why = QStringLiteral("chainctl.py: ") + QString::fromUtf8(m_proc.readAllStandardError().right(800));
        return !url().isEmpty();
    }
    ~TaskChain()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(10000))
                m_proc.kill();
        }
    }
    QString url() const { return info.value(QStringLiteral("rpc")).toString(); }
    QString contract(const QString& name) const
    {
        return info.value(QStringLiteral("contracts")).toObject().value(name).toString();
    }
    QJsonObject endpoints() const { return info.value(QStringLiteral("endpoints")).toObject(); }
    // Address first, then private key: the order importWallets expects in its keys.
    QList<std::pair<QString, QString>> accounts() const
    {
        QList<std::pair<QString, QString>> out;
        for (const QJsonValue& a : info.value(QStringLiteral("accounts")).toArray())
            out.append({a[QStringLiteral("address")].toString(), a[QStringLiteral("privateKey")].toString()});
        return out;
    }

    // One JSON-RPC call, waited for; the "result" member (null on error).
    QJsonValue call(const QString& method, const QJsonArray& params)
    {
        QNetworkAccessManager nam;
        QNetworkRequest req{QUrl(url())};
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const QJsonObject body{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
        QNetworkReply* reply = nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
        // The reply needs a running event loop, so the caller's other events are also handled
        // during the wait.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonValue v = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("result"));
        reply->deleteLater();
        return v;
    }
    // An ERC-20 balance (raw units, decimal text).
    QString tokenBalance(const QString& token, const QString& holder)
    {
        // balanceOf(address) selector, then the address without "0x", zero-padded on the left to
        // one 32-byte word: 40 digits get 24 zeros.
        const QString data = QStringLiteral("0x70a08231") + holder.mid(2).toLower().rightJustified(64, QLatin1Char('0'));
        const QString hex = call(QStringLiteral("eth_call"), {QJsonObject{{"to", token}, {"data", data}}, "latest"})
                                .toString();
        bool ok = false;
        // Reads the low 64 bits of the returned word: one ending in 0f4240 gives "1000000".
        // Without digits the conversion fails, and "?" keeps a failed call distinct from a zero
        // balance.
        const qulonglong v = hex.mid(2).right(16).toULongLong(&ok, 16);
        return ok ? QString::number(v) : QStringLiteral("?");
    }

    QJsonObject info;

private:
    QProcess m_proc;
};

} // namespace tasktest
