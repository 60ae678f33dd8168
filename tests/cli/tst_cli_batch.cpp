// qor-cli end to end, as a user on a server runs it: import, balances and a contract-call batch against the
// local chain (the transactions are on chain, in the journal and in `history --csv`), the forms' checks
// (exit 2), a batch with one reverting wallet (its dry run finds it and sends nothing; the real run exits 1,
// naming it), Ctrl-C during a delayed batch (exit 130,
// nothing sent, the runs marked) and a second process while the database is held (exit 2, naming it).
// No secret may appear in anything it prints.
#include "cli_process.h"
#include "support/task_chain.h"
#include "support/test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>
#include <csignal>

using namespace clitest;

namespace {
QString word(const QString& hex)
{
    const QString h = hex.startsWith(QLatin1String("0x")) ? hex.mid(2) : hex;
    return h.toLower().rightJustified(64, QLatin1Char('0'));
}
} // namespace

class TestCliBatch : public QObject {
    Q_OBJECT

    tasktest::TaskChain m_chain;
    Cli m_cli;
    QTemporaryDir m_tmp;
    QList<std::pair<QString, QString>> m_wallets; // (address, private key) of wallets 1..4

    QString target() const { return m_chain.contract(QStringLiteral("target")); }
    int nonce(const QString& address)
    {
        return m_chain.call(QStringLiteral("eth_getTransactionCount"), {address, "latest"}).toString().toInt(nullptr, 16);
    }
    QStringList callArgs(const QString& range, int n, const QString& delay)
    {
        return {QStringLiteral("run"), QStringLiteral("contract"), QStringLiteral("--wallets"), range,
                QStringLiteral("--arg"), QStringLiteral("chain=ETH"), QStringLiteral("--arg"),
                QStringLiteral("contract=") + target(), QStringLiteral("--arg"), QStringLiteral("funcName=doThing"),
                QStringLiteral("--arg"),
                QStringLiteral("dataInput=address,%1;uint256,%2").arg(m_wallets[0].first).arg(n),
                QStringLiteral("--arg"), QStringLiteral("amount=0"), QStringLiteral("--arg"),
                QStringLiteral("delay=") + delay};
    }
    // Runs of the journal (read directly; the file is the program's own, never opened for writing here).
    QList<QStringList> journalRuns(const QString& where)
    {
        return clitest::journalRows("SELECT walletName, IFNULL(outcome,''), IFNULL(reason,''), source FROM runs WHERE "
                                    + where.toUtf8());
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        QString why;
        QVERIFY2(m_chain.start(&why), qPrintable(why));
        // The worker's outside services (the explorer for the contract's ABI) are the local fakes.
        QSettings prefs(QDir::homePath() + QStringLiteral("/.config/QOR/QOR.conf"), QSettings::IniFormat);
        clitest::pointServicesAt(prefs, m_chain.endpoints());
        // Dry runs fork the chain with the test chain's own anvil.
        QDirIterator anvil(testenv::sourceDir() + QStringLiteral("/tests/worker/node_modules/@foundry-rs"),
                           {QStringLiteral("anvil")}, QDir::Files | QDir::Executable, QDirIterator::Subdirectories);
        while (anvil.hasNext())
            if (const QString path = anvil.next(); path.contains(QLatin1String("/bin/")))
                prefs.setValue(QStringLiteral("anvilPath"), path);
        prefs.sync();
        m_wallets = m_chain.accounts().mid(1, 4);
        QCOMPARE(m_wallets.size(), 4);
    }

    void importBalancesRunHistory()
    {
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
        QVERIFY2(o.err.contains(QStringLiteral("导入完成")), qPrintable(o.err));
        o = m_cli.run({QStringLiteral("rpc"), QStringLiteral("set"), QStringLiteral("ETH"), m_chain.url()});
        QVERIFY2(o.status == 0, qPrintable(o.err));

        o = m_cli.run({QStringLiteral("balances"), QStringLiteral("--chain"), QStringLiteral("ETH"),
                       QStringLiteral("--wallets"), QStringLiteral("1-3"), QStringLiteral("--csv")});
        QVERIFY2(o.status == 0, qPrintable(o.err + o.out));
        const QStringList rows = o.out.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(rows.size(), 4); // header and three wallets
        for (int i = 1; i <= 3; ++i) {
            QVERIFY2(rows[i].startsWith(QStringLiteral("%1,w%1,%2,ETH,ETH,").arg(i).arg(m_wallets[i - 1].first)), qPrintable(rows[i]));
            QVERIFY2(rows[i].endsWith(QLatin1Char(',')) && !rows[i].contains(QStringLiteral(",,,")), qPrintable(rows[i])); // a balance, no error
        }

        QList<int> before;
        for (const auto& w : m_wallets)
            before << nonce(w.first);
        o = m_cli.run(callArgs(QStringLiteral("1-3"), 60, QStringLiteral("0")));
        QVERIFY2(o.status == 0, qPrintable(o.err + o.out));
        // Not a terminal: one line per finished job.
        const QStringList done = o.out.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(done.size(), 3);
        for (const QString& l : done)
            QVERIFY2(l.startsWith(QStringLiteral("success")), qPrintable(l));
        // On chain: one transaction from each of the three wallets, none from the fourth; the call landed.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(nonce(m_wallets[i].first), before[i] + (i < 3 ? 1 : 0));
        const QString lastN = m_chain.call(QStringLiteral("eth_getStorageAt"), {target(), "0x1", "latest"}).toString();
        QCOMPARE(lastN.toULongLong(nullptr, 16), 60ull);

        // The journal and History's CSV hold them, marked as runs from the terminal, with their mined hashes.
        o = m_cli.run({QStringLiteral("history"), QStringLiteral("--csv"), QStringLiteral("--outcome"), QStringLiteral("success")});
        QVERIFY2(o.status == 0, qPrintable(o.err));
        const QStringList csvRows = o.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(csvRows.first(), QStringLiteral("wallet,address,source,kind,method,chain,arguments,outcome,reason,hashes,started,ended"));
        QCOMPARE(csvRows.size(), 4);
        static const QRegularExpression hash(QStringLiteral("0x[0-9a-f]{64}"));
        for (int i = 1; i <= 3; ++i) {
            const QString& row = csvRows[i];
            QVERIFY2(row.contains(QStringLiteral(",cli,EVM链合约交互,ETH,ETH,")) && row.contains(QStringLiteral(",success,")),
                     qPrintable(row));
            const QString h = hash.match(row).captured(0);
            const QJsonObject receipt = m_chain.call(QStringLiteral("eth_getTransactionReceipt"), {h}).toObject();
            QCOMPARE(receipt.value(QStringLiteral("status")).toString(), QStringLiteral("0x1"));
            const QString wallet = row.section(QLatin1Char(','), 0, 0);
            const int n = wallet.mid(1).toInt();
            QCOMPARE(receipt.value(QStringLiteral("from")).toString(), m_wallets[n - 1].first.toLower());
            QVERIFY2(o.out.count(h) == 1 && !h.isEmpty(), qPrintable(row));
        }
        QCOMPARE(journalRuns(QStringLiteral("source='cli' AND outcome='success'")).size(), 3);
    }

    // The forms' checks refuse bad input before anything runs, with the window's texts; usage errors too.
    void refusedInput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        const QStringList base{"run", "contract", "--wallets", "1-2", "--arg", "chain=ETH", "--arg",
                               "contract=0x0000000000000000000000000000000000C0FFEE", "--arg", "dataInput=uint256,1",
                               "--arg", "delay=0"};
        QTest::newRow("no function") << (base + QStringList{"--arg", "amount=0"}) << QStringLiteral("请输入FunctionName");
        QTest::newRow("bad contract") << QStringList{"run", "contract", "--wallets", "1", "--arg", "chain=ETH", "--arg",
                                                     "contract=0x12", "--arg", "funcName=f", "--arg", "dataInput=uint256,1",
                                                     "--arg", "amount=0", "--arg", "delay=0"}
                                      << QStringLiteral("TaskContract");
        QTest::newRow("percent value") << (base + QStringList{"--arg", "funcName=f", "--arg", "amount=40%"})
                                       << QStringLiteral("ETHvalue");
        QTest::newRow("reversed delay") << QStringList{"run", "izumi", "--wallets", "1", "--arg", "pair=ETH换USDC",
                                                       "--arg", "amount=0.1", "--arg", "delay=9-3"}
                                        << QStringLiteral("TaskDelay");
        QTest::newRow("pair of another option") << QStringList{"run", "syncswap", "--wallets", "1", "--arg", "pair=ETH换USDC",
                                                               "--arg", "amount=0.1", "--arg", "delay=0"}
                                                << QStringLiteral("请选择币对");
        QTest::newRow("argument the kind has not") << (base + QStringList{"--arg", "refuel=true"})
                                                   << QStringLiteral("takes no argument \"refuel\"");
        QTest::newRow("unknown kind") << QStringList{"run", "nosuch", "--wallets", "1"} << QStringLiteral("unknown kind nosuch");
        QTest::newRow("bad range") << (base.mid(0, 3) + QStringList{"1-x"} + base.mid(4) + QStringList{"--arg", "funcName=f", "--arg", "amount=0"})
                                   << QStringLiteral("not a wallet number");
        QTest::newRow("wallet not there") << (base.mid(0, 3) + QStringList{"9"} + base.mid(4) + QStringList{"--arg", "funcName=f", "--arg", "amount=0"})
                                          << QStringLiteral("no wallet has the number(s) 9");
        QTest::newRow("limit out of range") << (base + QStringList{"--limit", "0"}) << QStringLiteral("--limit");
        QTest::newRow("dry run checks too") << (base + QStringList{"--dry-run", "--arg", "amount=0"}) << QStringLiteral("请输入FunctionName");
        QTest::newRow("unknown option") << QStringList{"history", "--bogus"} << QStringLiteral("bogus");
    }
    void refusedInput()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        const int runsBefore = int(journalRuns(QStringLiteral("1")).size());
        const Outcome o = m_cli.run(args);
        QCOMPARE(o.status, 2);
        QVERIFY2(o.err.contains(says), qPrintable(o.err));
        QCOMPARE(journalRuns(QStringLiteral("1")).size(), runsBefore); // nothing ran
    }

    // One wallet's call reverts (the contract refuses its sender): the batch exits 1 and names it; the others succeed.
    void oneRevertingWalletExitsOne()
    {
        const QString original = m_chain.call(QStringLiteral("eth_getCode"), {target(), "latest"}).toString();
        // CALLER PUSH20 <w2> EQ PUSH1 0x1b JUMPI STOP JUMPDEST PUSH1 0 DUP1 REVERT
        const QString code = QStringLiteral("0x3373") + m_wallets[1].first.mid(2).toLower() + QStringLiteral("14601b57005b600080fd");
        m_chain.call(QStringLiteral("anvil_setCode"), {target(), code});
        QCOMPARE(m_chain.call(QStringLiteral("eth_getCode"), {target(), "latest"}).toString(), code);
        // First a dry run on a fork: it finds the reverting wallet and sends nothing to the chain.
        QList<int> before;
        for (const auto& w : m_wallets)
            before << nonce(w.first);
        const Outcome dry = m_cli.run(callArgs(QStringLiteral("1-3"), 61, QStringLiteral("0")) + QStringList{"--dry-run"});
        QCOMPARE(dry.status, 1);
        QCOMPARE(dry.out.count(QRegularExpression(QStringLiteral("^would-succeed +w[13] "), QRegularExpression::MultilineOption)), 2);
        QCOMPARE(dry.out.count(QRegularExpression(QStringLiteral("^would-fail +w2 "), QRegularExpression::MultilineOption)), 1);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(nonce(m_wallets[i].first), before[i]);
        QCOMPARE(journalRuns(QStringLiteral("source='dryrun'")).size(), 3);

        const Outcome o = m_cli.run(callArgs(QStringLiteral("1-3"), 61, QStringLiteral("0")));
        m_chain.call(QStringLiteral("anvil_setCode"), {target(), original});
        QCOMPARE(o.status, 1);
        QVERIFY2(o.err.contains(QStringLiteral("not succeeded")) && o.err.contains(QStringLiteral("fail w2 (") + m_wallets[1].first),
                 qPrintable(o.err));
        QVERIFY2(!o.err.contains(QStringLiteral(" w1 (")) && !o.err.contains(QStringLiteral(" w3 (")), qPrintable(o.err));
        QCOMPARE(o.out.count(QRegularExpression(QStringLiteral("^success "), QRegularExpression::MultilineOption)), 2);
        QCOMPARE(o.out.count(QRegularExpression(QStringLiteral("^fail +w2 "), QRegularExpression::MultilineOption)), 1);
    }

    // While one qor-cli holds the database a second one is refused and told which process has it; Ctrl-C
    // then stops the delayed batch: nothing is sent, exit 130, the journal marks the runs stopped.
    void interruptDelayedBatchAndSecondProcess()
    {
        QList<int> before;
        for (const auto& w : m_wallets)
            before << nonce(w.first);
        const int runsBefore = int(journalRuns(QStringLiteral("1")).size());
        QProcess batch;
        m_cli.start(batch, callArgs(QStringLiteral("1-3"), 62, QStringLiteral("8")) + QStringList{"--limit", "2"});
        // Two jobs wait out their delay, the third waits for a slot.
        QTRY_COMPARE_WITH_TIMEOUT(journalRuns(QStringLiteral("outcome IS NULL")).size(), 2, 60000);

        const Outcome second = m_cli.run({QStringLiteral("wallets"), QStringLiteral("list")});
        QCOMPARE(second.status, 2);
        QVERIFY2(second.err.contains(QStringLiteral("in use by process %1").arg(batch.processId())), qPrintable(second.err));
        QVERIFY2(second.out.isEmpty(), qPrintable(second.out));

        QVERIFY(::kill(pid_t(batch.processId()), SIGINT) == 0);
        const Outcome o = m_cli.finish(batch, 60000);
        QCOMPARE(o.status, 130);
        QVERIFY2(o.err.contains(QStringLiteral("interrupted")), qPrintable(o.err));
        const auto stopped = journalRuns(QStringLiteral("outcome='stopped' AND source='cli'"));
        QCOMPARE(stopped.size(), 2);
        QCOMPARE(journalRuns(QStringLiteral("1")).size(), runsBefore + 2); // the third never started
        QCOMPARE(journalRuns(QStringLiteral("outcome IS NULL")).size(), 0);
        // Past the delay the stopped jobs would have sent: nothing was.
        QTest::qWait(9000);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(nonce(m_wallets[i].first), before[i]);
    }

    // A batch cut off by the end of its program (killed) is offered by `resume`, which runs only the rows
    // it left undone: each wallet sends one transaction in all.
    void resumeAfterKill()
    {
        QList<int> before;
        for (const auto& w : m_wallets)
            before << nonce(w.first);
        QProcess batch;
        m_cli.start(batch, callArgs(QStringLiteral("1-3"), 63, QStringLiteral("5")) + QStringList{"--limit", "1"});
        QTRY_COMPARE_WITH_TIMEOUT(journalRuns(QStringLiteral("outcome IS NULL")).size(), 1, 60000);
        batch.kill(); // SIGKILL: nothing of the program runs after it
        QVERIFY(batch.waitForFinished(10000));

        Outcome o = m_cli.run({QStringLiteral("resume"), QStringLiteral("--list")});
        QVERIFY2(o.status == 0, qPrintable(o.err));
        QVERIFY2(o.out.contains(QStringLiteral("3 of 3 rows left")), qPrintable(o.out));
        QCOMPARE(o.out.count(QStringLiteral("planned w")), 2);
        QCOMPARE(o.out.count(QStringLiteral("interrupted w1")), 1);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(nonce(m_wallets[i].first), before[i]);

        // The rows run again as planned, delay included: a shorter one keeps the test short.
        o = m_cli.run({QStringLiteral("resume"), QStringLiteral("--limit"), QStringLiteral("3")});
        QVERIFY2(o.status == 0, qPrintable(o.err + o.out));
        QCOMPARE(o.out.count(QStringLiteral("success")), 3);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(nonce(m_wallets[i].first), before[i] + (i < 3 ? 1 : 0));
        // Offered once: the batch is closed now.
        o = m_cli.run({QStringLiteral("resume")});
        QCOMPARE(o.status, 2);
        QVERIFY2(o.err.contains(QStringLiteral("no cut-off batch")), qPrintable(o.err));
    }

    // Nothing qor-cli printed, nor the journal, holds a private key or the key file's passphrase; the
    // database key is in the key file (there was no keyring), which holds neither.
    void noSecretInOutputOrJournal()
    {
        QVERIFY(!m_cli.seen.isEmpty());
        QVERIFY2(!m_cli.seen.contains(Cli::passphrase()), "the passphrase was printed");
        QFile keyFile(QDir::homePath() + QStringLiteral("/.local/share/qor/qor-database-key.keyfile"));
        QVERIFY2(keyFile.open(QIODevice::ReadOnly), "no key file: the database key went elsewhere");
        const QByteArray keyFileBytes = keyFile.readAll();
        QVERIFY(!keyFileBytes.contains(Cli::passphrase().toUtf8()));
        QFile journal(QDir::homePath() + QStringLiteral("/.local/share/qor/journal.db"));
        QVERIFY(journal.open(QIODevice::ReadOnly));
        const QByteArray journalBytes = journal.readAll().toLower();
        for (const auto& w : m_wallets) {
            const QString key = w.second.mid(2).toLower();
            QVERIFY2(!m_cli.seen.toLower().contains(key), "a private key was printed");
            QVERIFY2(!journalBytes.contains(key.toLatin1()), "a private key is in the journal");
            QVERIFY2(!keyFileBytes.toLower().contains(key.toLatin1()), "a private key is in the key file");
        }
    }
};

QTEST_GUILESS_MAIN(TestCliBatch)
#include "tst_cli_batch.moc"
