// qor-cli report: the batch reports' targets set from standard input, shown without their secrets and
// tested against a fake Telegram Bot API and a fake webhook on 127.0.0.1; settings the window would
// refuse change nothing; the bot token and the webhook address are never printed nor stored in clear.
#include "cli_process.h"
#include "support/fake_http_api.h"
#include "support/key_fixture.h"
#include "support/test_env.h"
#include "provider/batch_report.h"
#include "utils/database.h"
#include "utils/key_file.h"

#include <QDir>
#include <QDirIterator>
#include <QSettings>
#include <QTest>

using namespace clitest;
using testhttp::FakeApi;

namespace {
const QString kToken = QStringLiteral("7012345678:AAH-cli_Secret_token_q9");
const QString kOtherToken = QStringLiteral("7012345678:AAH-never_stored_token_z4");
const QString kChat = QStringLiteral("-1009876543");
const QString kHookSecret = QStringLiteral("cli-hook-secret-77c1");
} // namespace

class TestCliReport : public QObject {
    Q_OBJECT
    Cli m_cli;
    FakeApi m_telegram{this};
    FakeApi m_hook{this};

    QString hookUrl() const { return m_hook.url() + QStringLiteral("/hook/") + kHookSecret + QStringLiteral("?key=") + kHookSecret; }
    Outcome set(const QByteArray& input) { return m_cli.run({QStringLiteral("report"), QStringLiteral("set")}, input); }
    Outcome show() { return m_cli.run({QStringLiteral("report"), QStringLiteral("show")}); }
    Outcome test() { return m_cli.run({QStringLiteral("report"), QStringLiteral("test")}); }
    // Every file qor-cli keeps (database, its write-ahead log, the journal, the key file, the preferences).
    QStringList storedFiles() const
    {
        QStringList out;
        QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        return out;
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        QSettings prefs(QDir::homePath() + QStringLiteral("/.config/QOR/QOR.conf"), QSettings::IniFormat);
        prefs.setValue(QStringLiteral("endpoints/status"), QStringLiteral("http://127.0.0.1:9"));
        prefs.setValue(QStringLiteral("endpoints/telegram"), m_telegram.url());
        prefs.sync();
    }

    void setShowAndTest()
    {
        Outcome o = show();
        QVERIFY2(o.status == 0, qPrintable(o.err));
        QCOMPARE(o.out, QStringLiteral("telegramToken\tnot set\ntelegramChatId\tnot set\nwebhookUrl\tnot set\n"));

        o = set(QStringLiteral("# the batch reports\ntelegramToken=%1\n\ntelegramChatId = %2\r\nwebhookUrl=%3\n")
                    .arg(kToken, kChat, hookUrl()).toUtf8());
        QVERIFY2(o.status == 0, qPrintable(o.err));
        const QString shown = QStringLiteral("telegramToken\tset\ntelegramChatId\t%1\nwebhookUrl\tset (%2)\n").arg(kChat, m_hook.url());
        QCOMPARE(o.out, shown);
        QCOMPARE(show().out, shown);
        // The window reads what was saved (through the same key file), the token encrypted on disk.
        {
            DatabaseHelper db(keystore::open(QDir::homePath() + QStringLiteral("/.local/share/qor"), keyfile::fileSource(Cli::passphraseFile())));
            QVERIFY(db.initDatabase(DatabaseHelper::defaultPath()).isOk());
            const auto stored = BatchReportSettings::load(db);
            QVERIFY2(stored.isOk(), qPrintable(stored.error()));
            QCOMPARE(stored->telegramToken, kToken);
            QCOMPARE(stored->telegramChatId, kChat);
            QCOMPARE(stored->webhookUrl, hookUrl());
            QVERIFY(dbraw::scalar(db.path(), "SELECT value FROM setting WHERE name = 'report.telegramToken'")
                        .toString().startsWith("qenc1:"));
        }

        o = test();
        QCOMPARE(o.status, 0);
        QCOMPARE(o.out, QStringLiteral("Telegram\tsent\nWebhook\tsent\n"));
        QCOMPARE(m_telegram.requests.size(), 1);
        QVERIFY(m_telegram.requests[0].head.startsWith("POST /bot" + kToken.toUtf8() + "/sendMessage "));
        QCOMPARE(m_telegram.requests[0].body.value(QStringLiteral("chat_id")).toString(), kChat);
        QVERIFY(m_telegram.requests[0].body.value(QStringLiteral("text")).toString().contains(QStringLiteral("QOR 测试消息")));
        QCOMPARE(m_hook.requests.size(), 1);
        QVERIFY(m_hook.requests[0].head.startsWith("POST /hook/" + kHookSecret.toUtf8() + "?key="));

        // A target that refuses: its reason, exit 1; the other still sent.
        m_hook.statuses = {500};
        o = test();
        QCOMPARE(o.status, 1);
        QCOMPARE(o.out, QStringLiteral("Telegram\tsent\nWebhook\tfailed: HTTP 500 Internal\n"));
        QCOMPARE(m_telegram.requests.size(), 2);
        QCOMPARE(m_hook.requests.size(), 2);

        // A name not given keeps what is stored; an empty value clears it.
        o = set("webhookUrl=\n");
        QVERIFY2(o.status == 0, qPrintable(o.err));
        QCOMPARE(o.out, QStringLiteral("telegramToken\tset\ntelegramChatId\t%1\nwebhookUrl\tnot set\n").arg(kChat));
        o = test();
        QCOMPARE(o.status, 0);
        QCOMPARE(o.out, QStringLiteral("Telegram\tsent\n"));
        QCOMPARE(m_hook.requests.size(), 2);
        QCOMPARE(set(QStringLiteral("webhookUrl=%1\n").arg(hookUrl()).toUtf8()).status, 0);
    }

    // Input the window would refuse, or that is not NAME=VALUE lines: exit 2 with the reason, nothing saved,
    // and the line itself (it may be a token) never repeated.
    void refusedInputChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("says");
        QTest::newRow("token not a token") << ("telegramToken=" + kOtherToken.toUtf8().replace(':', '-') + "\n")
                                           << QStringLiteral("Telegram Bot Token 格式不对");
        QTest::newRow("chat cleared, token kept") << QByteArray("telegramChatId=\n") << QStringLiteral("请填写 Telegram Chat ID");
        QTest::newRow("chat not a chat") << QByteArray("telegramChatId=my chat\n") << QStringLiteral("Telegram Chat ID 格式不对");
        QTest::newRow("webhook not http") << ("webhookUrl=ftp://127.0.0.1/" + kOtherToken.toUtf8() + "\n")
                                          << QStringLiteral("Webhook 地址须以 http:// 或 https:// 开头");
        QTest::newRow("a bare token") << (kOtherToken.toUtf8() + "\n") << QStringLiteral("line 1 of standard input is not");
        QTest::newRow("an unknown name") << ("#\n\nbotToken=" + kOtherToken.toUtf8() + "\n")
                                         << QStringLiteral("line 3 of standard input is not");
        QTest::newRow("given twice") << ("telegramToken=" + kOtherToken.toUtf8() + "\ntelegramToken=" + kToken.toUtf8() + "\n")
                                     << QStringLiteral("line 2 of standard input gives telegramToken a second time");
        QTest::newRow("nothing") << QByteArray("\n# nothing\n") << QStringLiteral("no telegramToken=…");
    }
    void refusedInputChangesNothing()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, says);
        const QString before = show().out;
        const Outcome o = set(input);
        QCOMPARE(o.status, 2);
        QVERIFY2(o.err.contains(says), qPrintable(o.err));
        QVERIFY2(o.err.contains(QStringLiteral("nothing was changed")), qPrintable(o.err));
        QVERIFY2(!o.err.contains(QStringLiteral("AAH-never")), qPrintable(o.err));
        QCOMPARE(show().out, before);
        const int sent = int(m_telegram.requests.size());
        QCOMPARE(test().status, 0); // still the stored token
        QVERIFY(m_telegram.requests.last().head.startsWith("POST /bot" + kToken.toUtf8() + "/"));
        QCOMPARE(m_telegram.requests.size(), sent + 1);
    }

    void offClearsEverything()
    {
        Outcome o = m_cli.run({QStringLiteral("report"), QStringLiteral("off")});
        QVERIFY2(o.status == 0, qPrintable(o.err));
        QCOMPARE(show().out, QStringLiteral("telegramToken\tnot set\ntelegramChatId\tnot set\nwebhookUrl\tnot set\n"));
        const int sent = int(m_telegram.requests.size() + m_hook.requests.size());
        o = test();
        QCOMPARE(o.status, 2);
        QVERIFY2(o.err.contains(QStringLiteral("no report target is set")), qPrintable(o.err));
        QCOMPARE(int(m_telegram.requests.size() + m_hook.requests.size()), sent);
        // Usage: an unknown word is refused.
        QCOMPARE(m_cli.run({QStringLiteral("report"), QStringLiteral("send")}).status, 2);
    }

    // Neither secret was printed, nor is it in clear in any file qor-cli keeps.
    void noSecretPrintedOrStoredInClear()
    {
        QVERIFY(!m_cli.seen.isEmpty());
        for (const QString& secret : {kToken, kOtherToken, kHookSecret, kToken.section(QLatin1Char(':'), 1)}) {
            QVERIFY2(!m_cli.seen.contains(secret), qPrintable(secret));
            for (const QString& file : storedFiles()) {
                QFile f(file);
                QVERIFY(f.open(QIODevice::ReadOnly));
                QVERIFY2(!f.readAll().contains(secret.toUtf8()), qPrintable(file + QStringLiteral(" holds ") + secret));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestCliReport)
#include "tst_cli_report.moc"
