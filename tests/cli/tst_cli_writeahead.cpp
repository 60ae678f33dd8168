// A batch killed while the node has taken a row's transaction but not yet answered: the journal already
// holds that transaction's hash and nonce (the worker reports it, and the program keeps it, before the
// send), so the run is "unconfirmed" with its hash, and `resume` runs only the rows that never sent: one
// transaction per wallet in all. The node is the test chain behind a front that passes each send on at
// once (it is mined) but answers it only 40 s later; qor-cli is killed (SIGKILL) before that answer.
#include "cli_process.h"
#include "support/http_request_reader.h"
#include "support/task_chain.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sqlite3.h>

using namespace clitest;

namespace {

// Passes every request on to the node; the answer to eth_sendRawTransaction is held back answerSendAfterMs
// (the send itself reaches the node at once).
class LateSendFront : public QObject {
public:
    explicit LateSendFront(const QString& upstream) : m_upstream(upstream)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        testhttp::serveRequests(m_server, this, [this](QTcpSocket* s, const QByteArray& body) { onRequest(s, body); });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    int answerSendAfterMs = 40000;
    int sendsPassedOn = 0; // eth_sendRawTransaction calls the node has been given

private:
    void onRequest(QTcpSocket* s, const QByteArray& body)
    {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        const bool send = doc.isObject()
                          && doc.object().value(QStringLiteral("method")).toString() == QLatin1String("eth_sendRawTransaction");
        QPointer<QTcpSocket> guard(s);
        QNetworkRequest req{QUrl(m_upstream)};
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* r = m_net.post(req, body);
        const int hold = send ? answerSendAfterMs : 0;
        connect(r, &QNetworkReply::finished, this, [this, r, guard, send, hold] {
            r->deleteLater();
            if (send)
                ++sendsPassedOn;
            const QByteArray answer = testhttp::jsonResponse(r->readAll());
            QTimer::singleShot(hold, this, [guard, answer] {
                if (guard)
                    guard->write(answer);
            });
        });
    }

    QString m_upstream;
    QTcpServer m_server;
    QNetworkAccessManager m_net;
};

} // namespace

class TestCliWriteAhead : public QObject {
    Q_OBJECT

    tasktest::TaskChain m_chain;
    std::unique_ptr<LateSendFront> m_front;
    Cli m_cli;
    QTemporaryDir m_tmp;
    QList<std::pair<QString, QString>> m_wallets; // (address, private key) of wallets 1..3

    int nonce(const QString& address)
    {
        return m_chain.call(QStringLiteral("eth_getTransactionCount"), {address, "latest"}).toString().toInt(nullptr, 16);
    }
    QStringList callArgs(int n) const
    {
        return {QStringLiteral("run"), QStringLiteral("contract"), QStringLiteral("--wallets"), QStringLiteral("1-3"),
                QStringLiteral("--arg"), QStringLiteral("chain=ETH"), QStringLiteral("--arg"),
                QStringLiteral("contract=") + m_chain.contract(QStringLiteral("target")), QStringLiteral("--arg"),
                QStringLiteral("funcName=doThing"), QStringLiteral("--arg"),
                QStringLiteral("dataInput=address,%1;uint256,%2").arg(m_wallets[0].first).arg(n),
                QStringLiteral("--arg"), QStringLiteral("amount=0"), QStringLiteral("--arg"), QStringLiteral("delay=0"),
                QStringLiteral("--limit"), QStringLiteral("1")};
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        QString why;
        QVERIFY2(m_chain.start(&why), qPrintable(why));
        m_front = std::make_unique<LateSendFront>(m_chain.url());
        QSettings prefs(QDir::homePath() + QStringLiteral("/.config/QOR/QOR.conf"), QSettings::IniFormat);
        clitest::pointServicesAt(prefs, m_chain.endpoints());
        prefs.sync();
        m_wallets = m_chain.accounts().mid(1, 3);
        QCOMPARE(m_wallets.size(), 3);

        QStringList lines{QStringLiteral("serialNum,accountName,address,privateKey,tw,dcToken,email,ip,toAdd")};
        for (int i = 0; i < m_wallets.size(); ++i)
            lines << QStringLiteral("%1,w%1,%2,%3,,,,,").arg(i + 1).arg(m_wallets[i].first, m_wallets[i].second);
        const QString csv = m_tmp.filePath(QStringLiteral("wallets.csv"));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(lines.join(QLatin1Char('\n')).toUtf8() + "\n");
        f.close();
        Outcome o = m_cli.run({QStringLiteral("wallets"), QStringLiteral("import"), csv});
        QVERIFY2(o.status == 0, qPrintable(o.err));
        o = m_cli.run({QStringLiteral("rpc"), QStringLiteral("set"), QStringLiteral("ETH"), m_front->url()});
        QVERIFY2(o.status == 0, qPrintable(o.err));
    }

    void killedBeforeTheSendIsAnsweredResumesWithoutPayingTwice()
    {
        QList<int> before;
        for (const auto& w : m_wallets)
            before << nonce(w.first);
        QProcess batch;
        m_cli.start(batch, callArgs(71)); // one job at a time: w1 sends, w2 and w3 wait
        QVERIFY2(QTest::qWaitFor([&] { return m_front->sendsPassedOn >= 1 || batch.state() == QProcess::NotRunning; },
                                 120000),
                 "w1's transaction never reached the node");
        QVERIFY2(batch.state() != QProcess::NotRunning, qPrintable(QString::fromUtf8(batch.readAllStandardError())));
        batch.kill(); // SIGKILL, while the node's answer to the send is still held back
        QVERIFY(batch.waitForFinished(10000));
        QCOMPARE(m_front->sendsPassedOn, 1);
        // The node took it and mined it; the journal had its hash before it was sent.
        QCOMPARE(nonce(m_wallets[0].first), before[0] + 1);
        const auto kept = clitest::journalRows("SELECT h.hash, h.nonce, h.chainId, h.fromAddress FROM hashes h JOIN runs r ON r.id=h.run"
                                  " WHERE r.walletName='w1'");
        QCOMPARE(kept.size(), 1);
        const QString hash = kept[0][0];
        const QJsonObject receipt = m_chain.call(QStringLiteral("eth_getTransactionReceipt"), {hash}).toObject();
        QCOMPARE(receipt.value(QStringLiteral("status")).toString(), QStringLiteral("0x1"));
        QCOMPARE(kept[0][1].toInt(), before[0]);
        QCOMPARE(kept[0][3], m_wallets[0].first.toLower());
        QCOMPARE(kept[0][2].toLongLong(), m_chain.call(QStringLiteral("eth_chainId"), {}).toString().toLongLong(nullptr, 16));

        // Only the rows that never started are left; w1's run is unconfirmed with its hash, never interrupted.
        m_front->answerSendAfterMs = 0;
        Outcome o = m_cli.run({QStringLiteral("resume"), QStringLiteral("--list")});
        QVERIFY2(o.status == 0, qPrintable(o.err));
        QVERIFY2(o.out.contains(QStringLiteral("2 of 3 rows left")), qPrintable(o.out));
        QCOMPARE(o.out.count(QStringLiteral("planned w")), 2);
        QVERIFY2(!o.out.contains(QStringLiteral("w1")), qPrintable(o.out));
        const auto w1 = clitest::journalRows("SELECT outcome, reason FROM runs WHERE walletName='w1'");
        QCOMPARE(w1.size(), 1);
        QCOMPARE(w1[0][0], QStringLiteral("unconfirmed"));
        QVERIFY2(w1[0][1].contains(hash), qPrintable(w1[0][1]));

        o = m_cli.run({QStringLiteral("resume"), QStringLiteral("--limit"), QStringLiteral("3")});
        QVERIFY2(o.status == 0, qPrintable(o.err + o.out));
        QCOMPARE(o.out.count(QStringLiteral("success")), 2);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(nonce(m_wallets[i].first), before[i] + 1);
        // w1 ran once: its one run is unconfirmed, or a success once the watch of the resumed batch's program
        // saw it mined; nothing of the batch is "interrupted".
        const auto after = clitest::journalRows("SELECT r.outcome, h.hash FROM runs r JOIN hashes h ON h.run=r.id WHERE r.walletName='w1'");
        QCOMPARE(after.size(), 1);
        QVERIFY2(after[0][0] == QLatin1String("success") || after[0][0] == QLatin1String("unconfirmed"), qPrintable(after[0][0]));
        QCOMPARE(after[0][1], hash);
        QCOMPARE(clitest::journalRows("SELECT id FROM runs WHERE outcome='interrupted'").size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCliWriteAhead)
#include "tst_cli_writeahead.moc"
