// qor-cli proxy: "按钱包代理" switched from the terminal is the window's preference and the other way round;
// "检查代理" from the terminal through two recording proxies (HTTP and SOCKS5, with credentials), a dead
// one and a field that is no proxy: each good wallet with its latency and exit address, each failed one
// with its reason, each distinct proxy asked once, exit 1; no proxy credential is ever printed.
#include "cli_process.h"
#include "support/proxy_services.h"
#include "support/test_env.h"
#include "utils/database.h"
#include "utils/owner_lock.h"
#include "utils/preferences.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace clitest;

class TestCliProxy : public QObject {
    Q_OBJECT
    proxytest::Services s;
    Cli m_cli;
    QTemporaryDir m_tmp;

    QString shown(int i) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(s.proxy(i)["scheme"].toString()).arg(s.proxy(i)["port"].toInt());
    }
    QString deadShown() const { return QStringLiteral("socks5://127.0.0.1:%1").arg(s.info["deadPort"].toInt()); }
    QString echo() const { return s.info["echo"].toString(); }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        QVERIFY2(s.start(), qPrintable(s.errorText()));
        // w1 and w2 behind the HTTP proxy, w3 behind the SOCKS5 one (both with credentials), w4 behind a dead
        // SOCKS5 proxy with credentials, w5 with no proxy at all.
        const QStringList ips{s.proxy(0)["url"].toString(), s.proxy(0)["url"].toString(), s.proxy(1)["url"].toString(),
                              QStringLiteral("socks5://dave-px:Dave-pw-000@127.0.0.1:%1").arg(s.info["deadPort"].toInt()),
                              QString()};
        QStringList lines{QStringLiteral("serialNum,accountName,address,privateKey,tw,dcToken,email,ip,toAdd")};
        for (int i = 0; i < ips.size(); ++i)
            lines << QStringLiteral("%1,w%1,%2,%3,,,,\"%4\",").arg(i + 1).arg(s.account(i, "address"), s.account(i, "privateKey"), ips[i]);
        QFile f(m_tmp.filePath(QStringLiteral("w.csv")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(lines.join(QLatin1Char('\n')).toUtf8() + "\n");
        f.close();
        const Outcome o = m_cli.run({QStringLiteral("wallets"), QStringLiteral("import"), f.fileName()});
        QVERIFY2(o.status == 0, qPrintable(o.err));
    }

    // The terminal and the window switch the same stored preference.
    void switchIsTheWindowsPreference()
    {
        auto& window = SharedPreferencesManager::sharedInstance();
        Outcome o = m_cli.run({QStringLiteral("proxy"), QStringLiteral("status")});
        QCOMPARE(o.status, 0);
        QVERIFY2(o.out.startsWith(QStringLiteral("walletProxy\toff\n")), qPrintable(o.out));
        QVERIFY2(o.out.contains(QStringLiteral("proxyCheckUrl\t") + SharedPreferencesManager::defaultProxyCheckUrl()), qPrintable(o.out));

        o = m_cli.run({QStringLiteral("proxy"), QStringLiteral("on")});
        QCOMPARE(o.status, 0);
        QVERIFY2(o.out.startsWith(QStringLiteral("walletProxy\ton\n")), qPrintable(o.out));
        QVERIFY(window.sync());
        QVERIFY(window.walletProxyEnabled());
        QVERIFY(m_cli.run({QStringLiteral("proxy"), QStringLiteral("status")}).out.startsWith(QStringLiteral("walletProxy\ton\n")));

        window.setWalletProxyEnabled(false);
        QVERIFY(window.sync());
        QVERIFY(m_cli.run({QStringLiteral("proxy"), QStringLiteral("status")}).out.startsWith(QStringLiteral("walletProxy\toff\n")));
        QCOMPARE(m_cli.run({QStringLiteral("proxy"), QStringLiteral("on")}).status, 0);
        QVERIFY(window.sync());
        QVERIFY(window.walletProxyEnabled());

        // While a window has the database open it would go on with the value it read: refused, unchanged.
        {
            OwnerLock window(OwnerLock::lockPathFor(DatabaseHelper::defaultPath()));
            QCOMPARE(window.acquire(), OwnerLock::Outcome::Acquired);
            o = m_cli.run({QStringLiteral("proxy"), QStringLiteral("off")});
            QCOMPARE(o.status, 2);
            QVERIFY2(o.err.contains(QStringLiteral("in use by process %1").arg(QCoreApplication::applicationPid())), qPrintable(o.err));
            QVERIFY(m_cli.run({QStringLiteral("proxy"), QStringLiteral("status")}).out.startsWith(QStringLiteral("walletProxy\ton\n")));
        }

        // Usage errors.
        QCOMPARE(m_cli.run({QStringLiteral("proxy"), QStringLiteral("maybe")}).status, 2);
        QCOMPARE(m_cli.run({QStringLiteral("proxy"), QStringLiteral("on"), QStringLiteral("--json")}).status, 2);
    }

    void checkAllWallets()
    {
        s.command(QStringLiteral("reset"));
        const Outcome o = m_cli.run({QStringLiteral("proxy"), QStringLiteral("check"), QStringLiteral("--url"), echo()});
        QCOMPARE(o.status, 1);
        const QStringList rows = o.out.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(rows.size(), 5);
        const QList<std::pair<int, QString>> good{{0, QStringLiteral("10.0.0.1")}, {0, QStringLiteral("10.0.0.1")},
                                                  {1, QStringLiteral("10.0.0.2")}};
        for (int i = 0; i < good.size(); ++i) {
            const QRegularExpression row(QStringLiteral("^%1\\tw%1\\t%2\\tok\\t(\\d+) ms\\t%3$")
                                             .arg(i + 1)
                                             .arg(QRegularExpression::escape(shown(good[i].first)),
                                                  QRegularExpression::escape(good[i].second)));
            const auto m = row.match(rows[i]);
            QVERIFY2(m.hasMatch(), qPrintable(rows[i]));
            QVERIFY(m.captured(1).toInt() < 15000);
        }
        QVERIFY2(rows[3].startsWith(QStringLiteral("4\tw4\t%1\tfailed\t").arg(deadShown())), qPrintable(rows[3]));
        QVERIFY2(rows[3].section(QLatin1Char('\t'), 4).size() > 3, qPrintable(rows[3])); // a reason
        QVERIFY2(rows[4].startsWith(QStringLiteral("5\tw5\t-\tfailed\t代理无效: ")), qPrintable(rows[4]));
        QVERIFY2(o.err.contains(QStringLiteral("代理检查完成：可用 3 个，失败 2 个")), qPrintable(o.err));
        // each distinct proxy asked once: w1 and w2 share theirs
        const QJsonObject c = s.command(QStringLiteral("connections"));
        QCOMPARE(c["echoPeers"].toArray().size(), 2);
    }

    // Some wallets, the stored check address, JSON: all good, exit 0.
    void checkChosenWalletsAsJson()
    {
        {
            QSettings prefs(QDir::homePath() + QStringLiteral("/.config/QOR/QOR.conf"), QSettings::IniFormat);
            prefs.setValue(QStringLiteral("proxyCheckUrl"), echo());
        }
        const Outcome o = m_cli.run({QStringLiteral("proxy"), QStringLiteral("check"), QStringLiteral("--wallets"),
                                     QStringLiteral("3,1-2"), QStringLiteral("--json")});
        QVERIFY2(o.status == 0, qPrintable(QStringLiteral("exit %1\n%2%3").arg(o.status).arg(o.out, o.err)));
        const QStringList rows = o.out.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(rows.size(), 3);
        const QStringList names{QStringLiteral("w3"), QStringLiteral("w1"), QStringLiteral("w2")};
        for (int i = 0; i < rows.size(); ++i) {
            const QJsonObject j = QJsonDocument::fromJson(rows[i].toUtf8()).object();
            QCOMPARE(j["accountName"].toString(), names[i]);
            QCOMPARE(j["ok"].toBool(), true);
            QCOMPARE(j["proxy"].toString(), shown(i == 0 ? 1 : 0));
            QCOMPARE(j["exitAddress"].toString(), QString::fromLatin1(i == 0 ? "10.0.0.2" : "10.0.0.1"));
            QVERIFY(j.contains(QStringLiteral("latencyMs")) && !j.contains(QStringLiteral("error")));
        }
    }

    void refusedCheck_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        QTest::newRow("check address not http") << QStringList{"proxy", "check", "--url", "ftp://127.0.0.1/ip"}
                                                << QStringLiteral("代理检查地址无效");
        QTest::newRow("wallet not there") << QStringList{"proxy", "check", "--wallets", "9"}
                                          << QStringLiteral("no wallet has the number(s) 9");
        QTest::newRow("bad range") << QStringList{"proxy", "check", "--wallets", "2-1"} << QStringLiteral("runs backwards");
    }
    void refusedCheck()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        s.command(QStringLiteral("reset"));
        const Outcome o = m_cli.run(args);
        QCOMPARE(o.status, 2);
        QVERIFY2(o.err.contains(says), qPrintable(o.err));
        QVERIFY(o.out.isEmpty());
        QCOMPARE(s.command(QStringLiteral("connections"))["echoPeers"].toArray().size(), 0);
    }

    void noCredentialPrinted()
    {
        QVERIFY(!m_cli.seen.isEmpty());
        for (const QString& secret : s.secretsOfProxies())
            QVERIFY2(!m_cli.seen.contains(secret), qPrintable(secret));
    }
};

QTEST_GUILESS_MAIN(TestCliProxy)
#include "tst_cli_proxy.moc"
