// The report of a finished batch, against a fake Telegram Bot API and a fake webhook on 127.0.0.1: one
// message per batch with the right counts and failed wallets, retried through server errors, given up
// with a notice when nobody answers, never holding up the batch, and the token nowhere in clear.
#include "provider/batch_report.h"
#include "provider/batch_runner.h"
#include "support/db_fixture.h"
#include "support/fake_http_api.h"
#include "support/key_fixture.h"
#include "support/task_support.h"
#include "support/test_env.h"
#include "utils/notices.h"
#include "utils/preferences.h"
#include "utils/run_journal.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kToken = QStringLiteral("7012345678:AAH-secret_Token_value_x1");
const QString kChat = QStringLiteral("-1001234567");
const QString kHookSecret = QStringLiteral("hook-secret-5f3a");

using testhttp::FakeApi;

// A port on 127.0.0.1 where nothing listens.
quint16 deadPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

BatchRunner::Item item(int n, const QString& job, const QString& refusal = QString())
{
    BatchRunner::Item it;
    it.spec.info.source = QStringLiteral("transfer");
    it.spec.info.kind = QStringLiteral("批量转账");
    it.spec.info.walletName = QStringLiteral("wallet%1").arg(n);
    it.spec.method = QStringLiteral("sendGastoken");
    it.spec.args = {ScriptArg(QStringLiteral("addr-%1").arg(n)), ScriptArg(QStringLiteral("job:") + job),
                    secretArg(QStringLiteral("0xprivate-%1").arg(n))};
    it.spec.rule = OutcomeRule::marker;
    it.spec.marker = QStringLiteral("完成tx");
    it.spec.refusal = refusal;
    it.walletName = it.spec.info.walletName;
    it.errorKey = QString::number(n);
    return it;
}

QString hashOf(char c) { return QStringLiteral("0x") + QString(64, QLatin1Char(c)); }

// Two successes, three failures (one refused before it ran, one with a long reason), one unconfirmed.
// Paid for gas: the two successes on zkSync (999999999999999 + 21000000000001 wei) and the reverted
// transaction of wallet 2 on BSC (50000000000000 wei); the unconfirmed one nothing yet.
QList<BatchRunner::Item> mixedBatch()
{
    const QString paid1 = QStringLiteral("report=tx:%1;report=ok:%1:999999999999999;report=verdict:success").arg(hashOf('d'));
    const QString paid3 = QStringLiteral("report=tx:%1;report=ok:%1:21000000000001;report=verdict:success").arg(hashOf('c'));
    const QString reverted2 = QStringLiteral("report=tx:%1@56;report=reverted:%1:50000000000000;"
                                             "report=verdict:fail:余额不足 insufficient funds").arg(hashOf('b'));
    QList<BatchRunner::Item> items{item(1, paid1), item(2, reverted2),
                                   item(3, paid3), item(4, QString(), QStringLiteral("代理无效: 10.0.0.4")),
                                   item(5, QStringLiteral("line=") + QString(200, QLatin1Char('x')))};
    items[4].spec.info.walletName = QStringLiteral("sender5"); // a transfer from sender5, named by its receiver
    BatchRunner::Item unconfirmed = item(6, QStringLiteral("report=tx:0x") + QString(64, QLatin1Char('a'))
                                                + QStringLiteral(";report=unconfirmed:0x") + QString(64, QLatin1Char('a')));
    unconfirmed.spec.rule = OutcomeRule::transaction;
    items << unconfirmed;
    return items;
}
} // namespace

class TestBatchReport : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    QStringList m_said; // every console line and notice of the test

    void useTargets(const QString& telegramBase, const QString& webhook = QString())
    {
        SharedPreferencesManager::sharedInstance().setEndpoint(QStringLiteral("telegram"), telegramBase);
        BatchReportSettings s;
        s.telegramToken = kToken;
        s.telegramChatId = kChat;
        s.webhookUrl = webhook;
        QVERIFY(s.save(DatabaseHelper::instance()).isOk());
    }

    // Runs the batch to its end; returns how long start() took and when done came (ms from start).
    std::pair<qint64, qint64> run(QList<BatchRunner::Item> items)
    {
        QElapsedTimer t;
        t.start();
        qint64 doneAt = -1;
        BatchRunner::Callbacks cb;
        cb.done = [&] { doneAt = t.elapsed(); };
        auto batch = BatchRunner::start(std::move(items), cb);
        const qint64 started = t.elapsed();
        batch.reset();
        if (doneAt < 0)
            (void)QTest::qWaitFor([&] { return doneAt >= 0; }, 30000);
        return {started, doneAt};
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        SharedPreferencesManager::sharedInstance().useFile(m_tmp.filePath(QStringLiteral("prefs.ini")));
        tasktest::useFixture(ScriptRuntime::instance());
        DatabaseHelper::instance().setSecretStore(std::make_shared<keyfix::FakeStore>());
        QVERIFY(DatabaseHelper::instance().initDatabase(m_tmp.filePath(QStringLiteral("qor.db"))).isOk());
        QVERIFY(RunJournal::instance().install(m_tmp.filePath(QStringLiteral("data"))).isOk());
        connect(&Notices::instance(), &Notices::consoleWritten, this, [this](const QString& l) { m_said << l; });
        connect(&Notices::instance(), &Notices::toastRequested, this, [this](const QString& l) { m_said << l; });
        BatchReporter::instance().setRetryDelays({100, 200, 300});
    }

    void settingsAreCheckedAndTheSecretsStoredEncrypted_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QString>("webhook");
        QTest::addColumn<bool>("usable");
        QTest::newRow("nothing (off)") << "" << "" << "" << true;
        QTest::newRow("telegram") << kToken << kChat << "" << true;
        QTest::newRow("channel name") << kToken << "@qor_reports" << "" << true;
        QTest::newRow("webhook only") << "" << "" << "https://example.test/hook/" + kHookSecret << true;
        QTest::newRow("token without chat") << kToken << "" << "" << false;
        QTest::newRow("chat without token") << "" << kChat << "" << false;
        QTest::newRow("token not a token") << "abc" << kChat << "" << false;
        QTest::newRow("chat not a chat") << kToken << "my chat" << "" << false;
        QTest::newRow("webhook not http") << "" << "" << "ftp://example.test/x" << false;
    }
    void settingsAreCheckedAndTheSecretsStoredEncrypted()
    {
        QFETCH(QString, token);
        QFETCH(QString, chat);
        QFETCH(QString, webhook);
        QFETCH(bool, usable);
        BatchReportSettings s{token, chat, webhook};
        QCOMPARE(s.problem().isEmpty(), usable);
        if (!usable) {
            QVERIFY(!s.save(DatabaseHelper::instance()).isOk());
            return;
        }
        QVERIFY(s.save(DatabaseHelper::instance()).isOk());
        auto back = BatchReportSettings::load(DatabaseHelper::instance());
        QVERIFY(back.isOk());
        QCOMPARE(back->telegramToken, token);
        QCOMPARE(back->telegramChatId, chat);
        QCOMPARE(back->webhookUrl, webhook);
        const QString path = DatabaseHelper::instance().path();
        if (!token.isEmpty())
            QVERIFY(dbraw::scalar(path, "SELECT value FROM setting WHERE name = 'report.telegramToken'").toString().startsWith("qenc1:"));
        QVERIFY(!keyfix::fileHolds(path, kToken.toUtf8()));
        QVERIFY(!keyfix::fileHolds(path, kHookSecret.toUtf8()));
    }

    void mixedBatchIsReportedOnceWithItsCounts()
    {
        FakeApi telegram(this), hook(this);
        useTargets(telegram.url(), hook.url() + QStringLiteral("/hook/") + kHookSecret);
        QSignalSpy delivered(&BatchReporter::instance(), &BatchReporter::delivered);
        run(mixedBatch());
        QVERIFY(QTest::qWaitFor([&] { return delivered.size() == 2; }, 10000));
        QTest::qWait(500); // nothing more comes
        QCOMPARE(telegram.requests.size(), 1);
        QCOMPARE(hook.requests.size(), 1);

        const auto& sent = telegram.requests[0];
        QVERIFY2(sent.head.startsWith("POST /bot" + kToken.toUtf8() + "/sendMessage "), sent.head.constData());
        QCOMPARE(sent.body.value("chat_id").toString(), kChat);
        const QString text = sent.body.value("text").toString();
        QVERIFY2(text.contains(QStringLiteral("成功 2 · 失败 3 · 未确认 1（共 6）")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("批量转账")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("wallet2: 余额不足 insufficient funds")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("wallet4: 代理无效: 10.0.0.4")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("- sender5 → wallet5: ") + QString(79, QLatin1Char('x')) + QStringLiteral("…")), qPrintable(text));
        QVERIFY2(!text.contains(QString(81, QLatin1Char('x'))), "reasons are shortened");
        QVERIFY2(text.contains(QStringLiteral("wallet6")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("wallet1")) && !text.contains(QStringLiteral("wallet3")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("用时：")), qPrintable(text));
        // what the mined transactions paid, summed per chain (a reverted one pays too), the unconfirmed not
        QVERIFY2(text.contains(QStringLiteral("手续费合计：0.00005 BNB（BSC） + 0.001021 ETH（zkSync）\n")), qPrintable(text));

        const QJsonObject j = hook.requests[0].body;
        QCOMPARE(j.value("success").toInt(), 2);
        QCOMPARE(j.value("failed").toInt(), 3);
        QCOMPARE(j.value("unconfirmed").toInt(), 1);
        QCOMPARE(j.value("failedWallets").toArray().size(), 3);
        QCOMPARE(j.value("kind").toString(), QStringLiteral("批量转账"));
        QVERIFY(j.value("durationSeconds").toDouble() > 0);
        const QJsonArray fees = j.value("fees").toArray();
        QCOMPARE(fees.size(), 2);
        QCOMPARE(fees[1].toObject(), (QJsonObject{{"chainId", 324}, {"chain", "zkSync"}, {"symbol", "ETH"},
                                                  {"wei", "1021000000000000"}, {"amount", "0.001021"}}));
        QCOMPARE(fees[0].toObject().value("wei").toString(), QStringLiteral("50000000000000"));
        QCOMPARE(j.value("feesUnknown").toInt(), 0);
    }

    // A dry run (jobs rehearsed on forks of the chains) is not reported.
    void dryRunIsNotReported()
    {
        FakeApi telegram(this);
        useTargets(telegram.url());
        BatchRunner::Item rehearsed = item(1, QStringLiteral("marker"));
        rehearsed.spec.info.source = JobStart::kDryRunSource;
        const auto [started, doneAt] = run({rehearsed});
        QVERIFY(doneAt >= 0);
        QTest::qWait(500);
        QCOMPARE(telegram.requests.size(), 0);
        QCOMPARE(BatchReporter::instance().pending(), 0);
    }

    void serverErrorsAreRetriedUntilItArrives()
    {
        FakeApi telegram(this);
        telegram.statuses = {500, 500};
        useTargets(telegram.url());
        QSignalSpy delivered(&BatchReporter::instance(), &BatchReporter::delivered);
        QSignalSpy givenUp(&BatchReporter::instance(), &BatchReporter::givenUp);
        const auto [started, doneAt] = run({item(1, QStringLiteral("marker"))});
        QVERIFY(doneAt >= 0);
        QVERIFY(QTest::qWaitFor([&] { return delivered.size() == 1; }, 10000));
        QCOMPARE(telegram.requests.size(), 3);
        QCOMPARE(givenUp.size(), 0);
        QCOMPARE(telegram.requests[2].body.value("text").toString(), telegram.requests[0].body.value("text").toString());
    }

    // A target that refuses connections, and one that never answers: the batch ends as fast as without
    // a report; the first is given up after its retries, with a notice.
    void deadEndpointNeverHoldsUpTheBatch()
    {
        FakeApi silent(this);
        silent.silent = true;
        for (const QString& base : {QStringLiteral("http://127.0.0.1:%1").arg(deadPort()), silent.url()}) {
            useTargets(base);
            QSignalSpy givenUp(&BatchReporter::instance(), &BatchReporter::givenUp);
            const int toastsBefore = m_said.filter(QStringLiteral("批次报告未能发送到 Telegram")).size();
            // a batch whose only run is refused ends inside start(): the report must not be waited for
            const auto [started, doneAt] = run({item(1, QString(), QStringLiteral("代理无效: x"))});
            QVERIFY2(started < 200 && doneAt >= 0 && doneAt < 200, qPrintable(QString::number(doneAt)));
            if (base == silent.url()) {
                QVERIFY(QTest::qWaitFor([&] { return !silent.requests.isEmpty(); }, 5000));
                continue; // its answer would take the request time-out; it is not waited for
            }
            QVERIFY(QTest::qWaitFor([&] { return givenUp.size() == 1; }, 10000));
            QCOMPARE(givenUp[0][0].toString(), QStringLiteral("Telegram"));
            QCOMPARE(m_said.filter(QStringLiteral("批次报告未能发送到 Telegram")).size(), toastsBefore + 2); // console + notice
        }
        // a real batch with a run that takes its time: done comes when its run ends, not later
        useTargets(silent.url());
        const auto [started, doneAt] = run({item(1, QStringLiteral("sleep=0.3;marker"))});
        QVERIFY2(doneAt >= 0 && doneAt < 5000, qPrintable(QString::number(doneAt)));
    }

    void testMessageChecksTheSettings()
    {
        FakeApi telegram(this);
        SharedPreferencesManager::sharedInstance().setEndpoint(QStringLiteral("telegram"), telegram.url());
        std::optional<std::pair<bool, QString>> result;
        BatchReporter::instance().sendTest({kToken, kChat, {}}, [&](bool ok, const QString& r) { result = {ok, r}; });
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        QVERIFY2(result->first, qPrintable(result->second));
        QVERIFY(telegram.requests.value(0).body.value("text").toString().contains(QStringLiteral("测试消息")));
        // a bad token is answered 401: said at once, no retries
        telegram.statuses = {401};
        result.reset();
        BatchReporter::instance().sendTest({kToken, kChat, {}}, [&](bool ok, const QString& r) { result = {ok, r}; });
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        QVERIFY(!result->first);
        QVERIFY2(result->second.contains(QStringLiteral("HTTP 401")), qPrintable(result->second));
        QVERIFY(!result->second.contains(kToken));
        QCOMPARE(telegram.requests.size(), 2);
        // settings not filled in: said without sending
        result.reset();
        BatchReporter::instance().sendTest({}, [&](bool ok, const QString& r) { result = {ok, r}; });
        QVERIFY(result && !result->first);
    }

    // After everything above: neither the token nor the webhook's secret in anything said, stored or
    // journalled.
    // The fee line in words: per chain by id, chains the program does not list by their id, and the
    // transactions whose fee no job told; nothing at all when no transaction was mined.
    void feesInWords()
    {
        struct Case {
            QList<std::pair<qint64, QString>> paid;
            int unknown;
            QString words;
        };
        const QList<Case> cases{
            {{}, 0, QString()},
            {{{324, "5"}, {324, "0995"}}, 0, QStringLiteral("0.000000000000001 ETH（zkSync）")},
            {{{31337, "1500000000000000000"}, {1, "1"}}, 0,
             QStringLiteral("0.000000000000000001 ETH（ETH） + 1.5（链 31337）")},
            {{}, 2, QStringLiteral("0；另有 2 笔交易的手续费未知")},
            {{{137, "2000000000000000000"}, {0, "3"}}, 1,
             QStringLiteral("0.000000000000000003（未知链） + 2 MATIC（Polygon）；另有 1 笔交易的手续费未知")},
        };
        for (const Case& c : cases) {
            BatchSummary s;
            for (const auto& [chain, wei] : c.paid)
                s.addFee(chain, wei);
            s.feesUnknown = c.unknown;
            QCOMPARE(batchFeesText(s), c.words);
            QCOMPARE(batchReportText(s).contains(QStringLiteral("手续费合计")), !c.words.isEmpty());
        }
    }

    // A program that ends while its report is still under way keeps it (never the target's address);
    // the next start sends it once, and only when the targets stored then can be read: a start that
    // finds them broken leaves the report kept.
    void anUndeliveredReportIsKeptUntilAStartCanSendIt()
    {
        DatabaseHelper& db = DatabaseHelper::instance();
        FakeApi hook(this);
        hook.silent = true;
        BatchReportSettings s;
        s.webhookUrl = hook.url() + QStringLiteral("/hook/") + kHookSecret;
        QVERIFY(s.save(db).isOk());
        const auto kept = [&] { return db.getSetting(BatchReporter::keptSetting()).value(); };
        // the cases above may leave reports still retrying their dead endpoints: settled first, so that
        // what follows counts this case's report alone
        BatchReporter::instance().keepUndelivered();
        QVERIFY(db.setSetting(BatchReporter::keptSetting(), QString(), false).isOk());

        const auto [started, doneAt] = run({item(1, QStringLiteral("marker"))});
        QVERIFY(doneAt >= 0);
        QVERIFY(QTest::qWaitFor([&] { return hook.requests.size() == 1; }, 5000));
        QCOMPARE(BatchReporter::instance().keepUndelivered(), 1);
        QCOMPARE(BatchReporter::instance().pending(), 0);
        QCOMPARE(BatchReporter::instance().keepUndelivered(), 0); // nothing under way any more
        const QJsonArray stored = QJsonDocument::fromJson(kept().toUtf8()).array();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].toObject().value(QStringLiteral("target")).toString(), QStringLiteral("Webhook"));
        QVERIFY2(!kept().contains(kHookSecret) && !kept().contains(hook.url()), qPrintable(kept()));

        // targets that cannot be used now (a chat id without its token)
        hook.silent = false;
        QVERIFY(db.setSetting(QStringLiteral("report.telegramChatId"), kChat, false).isOk());
        BatchReporter::instance().sendKept();
        QCOMPARE(BatchReporter::instance().pending(), 0);
        QCOMPARE(QJsonDocument::fromJson(kept().toUtf8()).array().size(), 1);

        QVERIFY(db.setSetting(QStringLiteral("report.telegramChatId"), QString(), false).isOk());
        BatchReporter::instance().sendKept();
        QVERIFY(kept().isEmpty()); // taken out as it goes
        QVERIFY(QTest::qWaitFor([&] { return hook.requests.size() == 2; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return BatchReporter::instance().pending() == 0; }, 5000));
        QCOMPARE(hook.requests[1].body, hook.requests[0].body);
        BatchReporter::instance().sendKept();
        QCOMPARE(BatchReporter::instance().pending(), 0); // sent once
        QCOMPARE(hook.requests.size(), 2);
        QVERIFY(BatchReportSettings{}.save(db).isOk());
    }

    void tokenIsNowhereInClear()
    {
        QVERIFY(!m_said.isEmpty());
        for (const QString& line : m_said) {
            QVERIFY2(!line.contains(kToken), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("secret_Token")), qPrintable(line));
            QVERIFY2(!line.contains(kHookSecret), qPrintable(line));
        }
        QVERIFY(RunJournal::instance().flush().isOk());
        QVERIFY(!RunJournal::instance().loadRuns().isEmpty()); // the batches' runs are journalled
        int files = 0;
        QDirIterator it(m_tmp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray all = f.readAll();
            ++files;
            QVERIFY2(!all.contains(kToken.toUtf8()) && !all.contains("secret_Token"), qPrintable(f.fileName()));
            QVERIFY2(!all.contains(kHookSecret.toUtf8()), qPrintable(f.fileName()));
        }
        QVERIFY(files >= 3); // prefs, database, journal
    }
};

QTEST_GUILESS_MAIN(TestBatchReport)
#include "tst_batch_report.moc"
