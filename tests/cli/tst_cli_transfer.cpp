// qor-cli's batch transfers and exchange withdrawals, with the dialogs' checks, against the local chain and
// the exchange fakes: a many-to-one transfer lands on chain and in the journal as the terminal's; a refused
// one sends nothing (exit 2, the dialog's text); exchange credentials go in through standard input only, and
// a Binance withdrawal to two wallets succeeds; a batch sends its report to the targets set with `report set`;
// no key, secret or passphrase is ever printed.
#include "cli_process.h"
#include "support/fake_http_api.h"
#include "support/task_chain.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>

using namespace clitest;

// Planted in the report targets by the two report tests and searched for in the output by
// nothingSecretPrinted. Distinctive text matters here, because a value that could turn up in
// ordinary output would make that search fail for no reason.
static const QString kReportToken = QStringLiteral("7012345678:AAH-transfer_report_tok3n");
static const QString kHookSecret = QStringLiteral("transfer-hook-secret-91d");

// Gives an empty array when the file can't be opened, so a caller comparing two reads must first
// check that one of them isn't empty: two failed reads would compare equal.
static QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Qt Test runs the slots in the order they are declared, and they share one home directory, one
// chain and one m_cli, so the order matters. The wallets and the ETH address stored by
// initTestCase serve every later slot, manyToOneLandsOnChain counts journal rows before any other
// batch has added some, and nothingSecretPrinted looks back over the output of the runs before it.
// Expected results are read from the chain or the fakes as well as from the program's own output.
class TestCliTransfer : public QObject {
    Q_OBJECT

    tasktest::TaskChain m_chain;
    Cli m_cli;
    QTemporaryDir m_tmp;
    // (address, private key) pairs. Index 0 is the wallet that the command line calls 1, so
    // "--from 1-2 --to 3" means m_wallets[0] and [1] paying m_wallets[2].
    QList<std::pair<QString, QString>> m_wallets;

    // The node answers in hexadecimal, for instance "0x1a" for 26, and base 16 accepts the 0x
    // prefix. "latest" counts mined transactions only, so a rise by one means that a transaction
    // landed, not merely that it was sent.
    int nonce(const QString& address)
    {
        return m_chain.call(QStringLiteral("eth_getTransactionCount"), {address, "latest"}).toString().toInt(nullptr, 16);
    }
    // Left as the node's hexadecimal text, since callers only ask whether it changed. An amount in
    // wei may not fit 64 bits: 10000 ETH is 10^22.
    QString balance(const QString& address)
    {
        return m_chain.call(QStringLiteral("eth_getBalance"), {address, "latest"}).toString();
    }
    // A missing name or part gives an empty string. In nothingSecretPrinted that fails the test
    // instead of passing unnoticed, because every string contains the empty one.
    QString exchange(const char* name, const char* part) const
    {
        return m_chain.info.value(QLatin1String(name)).toObject().value(QLatin1String(part)).toString();
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        QString why;
        QVERIFY2(m_chain.start(&why), qPrintable(why));
        // The program reads this file in a process of its own while prefs is still alive here, so
        // sync() has to put the values on disk before the first run below.
        QSettings prefs(QDir::homePath() + QStringLiteral("/.config/QOR/QOR.conf"), QSettings::IniFormat);
        clitest::pointServicesAt(prefs, m_chain.endpoints());
        prefs.sync();
        // Accounts 1 to 3 of the chain, leaving out account 0. mid() returns fewer when the list
        // is short, hence the size check before indexes 0 to 2 are used anywhere.
        m_wallets = m_chain.accounts().mid(1, 3);
        QCOMPARE(m_wallets.size(), 3);
        QStringList lines{QStringLiteral("serialNum,accountName,address,privateKey,tw,dcToken,email,ip,toAdd")};
        // The first row becomes "1,t1,<address>,<key>,,,,,": nine fields to match the header, the
        // last five empty.
        for (int i = 0; i < m_wallets.size(); ++i)
            lines << QStringLiteral("%1,t%1,%2,%3,,,,,").arg(i + 1).arg(m_wallets[i].first, m_wallets[i].second);
        QFile f(m_tmp.filePath(QStringLiteral("w.csv")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(lines.join(QLatin1Char('\n')).toUtf8() + "\n");
        // Closing flushes the rows to disk; the import runs as another process and would otherwise
        // find an incomplete file.
        f.close();
        QCOMPARE(m_cli.run({"wallets", "import", f.fileName()}).status, 0);
        // With "-" the address is taken from standard input. Only ETH gets one, which the refused
        // ARB transfer further down relies on.
        QCOMPARE(m_cli.run({"rpc", "set", "ETH", "-"}, m_chain.url().toUtf8() + "\n").status, 0);
        const Outcome rpcs = m_cli.run({"rpc", "list"});
        QVERIFY2(rpcs.out.contains(QStringLiteral("ETH\t") + m_chain.url()), qPrintable(rpcs.out));
    }

    void manyToOneLandsOnChain()
    {
        // The receiver sends nothing in this batch and so pays no fee: any change in its balance
        // comes from the two transfers.
        const QString receiverBefore = balance(m_wallets[2].first);
        const int n1 = nonce(m_wallets[0].first), n2 = nonce(m_wallets[1].first);
        const Outcome o = m_cli.run({"transfer", "many-to-one", "--from", "1-2", "--to", "3", "--amount", "0.01", "--delay", "0"});
        QVERIFY2(o.status == 0, qPrintable(o.err + o.out));
        // One result per sending wallet: two senders, two successes, and one more mined
        // transaction for each.
        QCOMPARE(o.out.count(QStringLiteral("success")), 2);
        QCOMPARE(nonce(m_wallets[0].first), n1 + 1);
        QCOMPARE(nonce(m_wallets[1].first), n2 + 1);
        QVERIFY(balance(m_wallets[2].first) != receiverBefore);
        const Outcome h = m_cli.run({"history", "--csv", "--outcome", "success"});
        // The exact count of 2 holds because this is the first batch in the fresh home. A
        // successful ETH batch in a slot placed before this one would raise it.
        QCOMPARE(h.out.count(QStringLiteral(",cli-transfer,批量转账,sendGastoken,ETH,")), 2);
    }

    // With report targets set through qor-cli, a batch sends one report to each when it ends; off stops them.
    void aBatchSendsItsReport()
    {
        testhttp::FakeApi telegram(this), hook(this);
        {
            // The inner scope ends the life of prefs, and its destructor writes the file before
            // the program is started.
            QSettings prefs(QDir::homePath() + QStringLiteral("/.config/QOR/QOR.conf"), QSettings::IniFormat);
            prefs.setValue(QStringLiteral("endpoints/telegram"), telegram.url());
        }
        // One name=value line for each target, handed over on standard input so that the token and
        // the hook's secret path don't appear among the arguments.
        const QByteArray targets = "telegramToken=" + kReportToken.toUtf8() + "\ntelegramChatId=-100555\nwebhookUrl="
                                   + hook.url().toUtf8() + "/hook/" + kHookSecret.toUtf8() + "\n";
        Outcome o = m_cli.run({"report", "set"}, targets);
        QVERIFY2(o.status == 0, qPrintable(o.err));
        o = m_cli.run({"transfer", "many-to-one", "--from", "1-2", "--to", "3", "--amount", "0.001", "--delay", "0"});
        QVERIFY2(o.status == 0, qPrintable(o.err + o.out));
        QTest::qWait(500); // nothing more comes
        QCOMPARE(telegram.requests.size(), 1);
        QCOMPARE(hook.requests.size(), 1);
        // The blank after sendMessage is the one that ends the path in an HTTP request line, so a
        // longer path would not match.
        QVERIFY(telegram.requests[0].head.startsWith("POST /bot" + kReportToken.toUtf8() + "/sendMessage "));
        const QString text = telegram.requests[0].body.value(QStringLiteral("text")).toString();
        QVERIFY2(text.contains(QStringLiteral("批量转账")) && text.contains(QStringLiteral("成功 2 · 失败 0")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("qor-cli @ ")), qPrintable(text));
        const QJsonObject json = hook.requests[0].body;
        QCOMPARE(json.value(QStringLiteral("success")).toInt(), 2);
        QCOMPARE(json.value(QStringLiteral("total")).toInt(), 2);

        QCOMPARE(m_cli.run({"report", "off"}).status, 0);
        o = m_cli.run({"transfer", "many-to-one", "--from", "1-2", "--to", "3", "--amount", "0.001", "--delay", "0"});
        QVERIFY2(o.status == 0, qPrintable(o.err + o.out));
        QTest::qWait(500);
        // Still 1 each, the reports of the first batch: the second batch ran after "report off"
        // and added none.
        QCOMPARE(telegram.requests.size(), 1);
        QCOMPARE(hook.requests.size(), 1);
    }

    // A report its target does not take in time: the command ends within seconds all the same (its
    // transfers done), keeps the report, and the next start of the program, whatever the command, sends
    // it, once.
    void anUndeliveredReportIsKeptAndSentAtTheNextStart()
    {
        // The silent fake still records the request but leaves it unanswered, so the report counts
        // as received here while the program sees no delivery.
        testhttp::FakeApi hook(this);
        hook.silent = true;
        // Both Telegram values are left empty, which makes the webhook the only target and its
        // request count the whole story.
        const QByteArray targets = "telegramToken=\ntelegramChatId=\nwebhookUrl=" + hook.url().toUtf8() + "/hook/"
                                   + kHookSecret.toUtf8() + "\n";
        Outcome o = m_cli.run({"report", "set"}, targets);
        QVERIFY2(o.status == 0, qPrintable(o.err));
        QElapsedTimer t;
        t.start();
        o = m_cli.run({"transfer", "many-to-one", "--from", "1-2", "--to", "3", "--amount", "0.001", "--delay", "0"});
        // Taken before any check, so that the time covers the command alone.
        const qint64 took = t.elapsed();
        QVERIFY2(o.status == 0, qPrintable(o.err + o.out));
        QVERIFY2(o.err.contains(QStringLiteral("kept")), qPrintable(o.err));
        // A report that hangs used to hold the command for half a minute.
        QVERIFY2(took < 20000, qPrintable(QString::number(took)));
        QCOMPARE(hook.requests.size(), 1);

        hook.silent = false;
        o = m_cli.run({"report", "show"});
        QVERIFY2(o.status == 0, qPrintable(o.err));
        // The request that hung plus the one sent again make 2. The fake is served by this
        // process's event loop, which the macro keeps turning while it waits, so a request handled
        // just after the program's end still counts.
        QTRY_COMPARE_WITH_TIMEOUT(hook.requests.size(), 2, 10000);
        QCOMPARE(hook.requests[1].body.value(QStringLiteral("success")).toInt(), 2);
        // The same kind and the same success count as the batch's report show that the kept report
        // was sent, not a new one for "report show".
        QCOMPARE(hook.requests[1].body.value(QStringLiteral("kind")).toString(), hook.requests[0].body.value(QStringLiteral("kind")).toString());
        QCOMPARE(m_cli.run({"report", "show"}).status, 0);
        QTest::qWait(500); // nothing more comes: it was sent once
        QCOMPARE(hook.requests.size(), 2);
        QCOMPARE(m_cli.run({"report", "off"}).status, 0);
    }

    // Each row runs refusedTransfers once; "says" is a piece of the text expected on standard
    // error, not the whole message.
    void refusedTransfers_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        QTest::newRow("no amount") << QStringList{"transfer", "one-to-many", "--from", "1", "--to", "2-3"}
                                   << QStringLiteral("转账数量不能为空");
        QTest::newRow("gas not whole") << QStringList{"transfer", "one-to-many", "--from", "1", "--to", "2-3", "--amount",
                                                      "0.1", "--gas", "1.5"}
                                       << QStringLiteral("网络费用");
        QTest::newRow("bad token") << QStringList{"transfer", "many-to-one", "--from", "1-2", "--to", "3", "--amount", "1",
                                                  "--token", "USDC"}
                                   << QStringLiteral("代币格式错误");
        QTest::newRow("no RPC for the chain") << QStringList{"transfer", "many-to-one", "--from", "1-2", "--to", "3",
                                                             "--chain", "ARB", "--amount", "1"}
                                              << QStringLiteral("请先设置ARB的RPC地址");
        QTest::newRow("two receivers for many-to-one") << QStringList{"transfer", "many-to-one", "--from", "1", "--to", "2-3",
                                                                      "--amount", "1"}
                                                       << QStringLiteral("--to takes one number");
        QTest::newRow("withdraw a percentage") << QStringList{"withdraw", "okx", "--wallets", "1", "--chain", "x", "--token",
                                                              "usdt", "--amount", "40%"}
                                               << QStringLiteral("提币数量");
        QTest::newRow("withdraw without credentials") << QStringList{"withdraw", "binance", "--wallets", "1", "--chain", "x",
                                                                     "--token", "usdt", "--amount", "1"}
                                                      << QStringLiteral("未找到对应的提币链");
    }
    void refusedTransfers()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        // Nonces of all three wallets, receivers included. Any transaction a wallet gets mined
        // raises its nonce, even one that reverts, so equal values afterwards mean that nothing
        // was sent on chain.
        QList<int> before;
        for (const auto& w : m_wallets)
            before << nonce(w.first);
        const Outcome o = m_cli.run(args);
        QCOMPARE(o.status, 2);
        QVERIFY2(o.err.contains(says), qPrintable(o.err));
        for (int i = 0; i < m_wallets.size(); ++i)
            QCOMPARE(nonce(m_wallets[i].first), before[i]);
    }

    // A wrong passphrase ends any command before it changes anything, even one that needs no secret.
    void wrongPassphraseChangesNothing()
    {
        const QString wrong = m_tmp.filePath(QStringLiteral("wrong-passphrase"));
        QFile f(wrong);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not the passphrase\n");
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString keyFile = QDir::homePath() + QStringLiteral("/.local/share/qor/qor-database-key.keyfile");
        const QByteArray keyBefore = readAll(keyFile);
        // Without this, a wrong path would make both reads empty and the comparison below would
        // pass without having compared anything.
        QVERIFY(!keyBefore.isEmpty());
        m_cli.env().insert(QStringLiteral("QOR_PASSPHRASE_FILE"), wrong);
        // The address differs from the stored one, so if the command did write it, the list at the
        // end would show it.
        const Outcome o = m_cli.run({"rpc", "set", "ETH", "http://127.0.0.1:9"});
        // Put back before the first check: a failing QCOMPARE returns from the slot at once, and
        // every later slot would then run with the wrong passphrase.
        m_cli.env().insert(QStringLiteral("QOR_PASSPHRASE_FILE"), clitest::Cli::passphraseFile());
        QCOMPARE(o.status, 2);
        QVERIFY2(o.err.contains(QStringLiteral("nothing was changed")), qPrintable(o.err));
        QCOMPARE(readAll(keyFile), keyBefore);
        // Run with the right passphrase again, this shows both that the database still opens and
        // that the old ETH address is still there.
        const Outcome rpcs = m_cli.run({"rpc", "list"});
        QCOMPARE(rpcs.status, 0);
        QVERIFY2(rpcs.out.contains(QStringLiteral("ETH\t") + m_chain.url()), qPrintable(rpcs.out));
    }

    void withdrawalWithCredentialsFromStandardInput()
    {
        // Credentials that are not whole are refused and nothing is stored.
        Outcome o = m_cli.run({"credentials", "set", "binance"}, "only-a-key\n");
        QCOMPARE(o.status, 2);
        // Binance takes two parts joined by a semicolon, key;secret, which is why the single part
        // above was refused.
        const QByteArray creds = (exchange("binance", "key") + ';' + exchange("binance", "secret")).toUtf8();
        o = m_cli.run({"credentials", "set", "binance"}, creds + "\n");
        QVERIFY2(o.status == 0, qPrintable(o.err));
        o = m_cli.run({"credentials", "list"});
        QVERIFY2(o.out.contains(QStringLiteral("binance\tset")) && o.out.contains(QStringLiteral("okx\tnot set")), qPrintable(o.out));
        o = m_cli.run({"withdraw", "binance", "--wallets", "1-2", "--chain", "arbitrum", "--token", "usdt", "--amount",
                       "1.5", "--json"});
        QVERIFY2(o.status == 0, qPrintable(o.err + o.out));
        // --json prints one object per line and wallet. Without trimmed() the final newline would
        // add an empty third element to the split.
        const QStringList lines = o.out.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        for (const QString& l : lines) {
            // A line that isn't valid JSON gives an empty object, which then fails the outcome
            // check.
            const QJsonObject j = QJsonDocument::fromJson(l.toUtf8()).object();
            QCOMPARE(j.value(QStringLiteral("outcome")).toString(), QStringLiteral("success"));
            QCOMPARE(j.value(QStringLiteral("source")).toString(), QStringLiteral("cli-withdraw"));
            // The chain was given in lower case, and the record holds it in capitals.
            QCOMPARE(j.value(QStringLiteral("chain")).toString(), QStringLiteral("ARBITRUM"));
        }
        // OKX has no credentials: refused before anything runs.
        o = m_cli.run({"withdraw", "okx", "--wallets", "1", "--chain", "x", "--token", "usdt", "--amount", "1"});
        QCOMPARE(o.status, 2);
        QVERIFY2(o.err.contains(QStringLiteral("OKX API")), qPrintable(o.err));
    }

    // Has to stay the last slot: m_cli.seen can only hold the output of runs made before it, and
    // only of those made through m_cli.
    void nothingSecretPrinted()
    {
        for (const QString& secret : {exchange("binance", "secret"), exchange("binance", "key"), Cli::passphrase(),
                                      kReportToken, kHookSecret})
            QVERIFY2(!m_cli.seen.contains(secret), qPrintable(secret));
        // mid(2) cuts the first two characters, where a hexadecimal key has its 0x, and case is
        // ignored, so a key printed without the prefix or in capitals is found too.
        for (const auto& w : m_wallets)
            QVERIFY(!m_cli.seen.contains(w.second.mid(2), Qt::CaseInsensitive));
    }
};

// No display is needed, but there is still a core application, whose event loop the fakes need to
// take requests.
QTEST_GUILESS_MAIN(TestCliTransfer)
#include "tst_cli_transfer.moc"
