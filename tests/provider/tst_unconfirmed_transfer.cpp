// A gas-token transfer not mined within the worker's wait, end to end: the real worker (its clock sped
// up, tests/task_fixtures/fast_worker.py) sends it on the local chain with mining paused; the banner
// counts it as unconfirmed with its hash, the journal keeps the run "unconfirmed", and once the block
// is mined the watcher turns the run to "success" without anyone asking, in a second journal on the
// same file too (the next start).
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "provider/tx_replacement.h"
#include "provider/unconfirmed_watcher.h"
#include "provider/wallet_transfer_provider.h"
#include "support/test_env.h"
#include "support/transfer_services.h"
#include "utils/global_ref.h"
#include "utils/job_events.h"
#include "utils/run_journal.h"

#include <QTemporaryDir>
#include <QTest>

using transfertest::Services;

class TestUnconfirmedTransfer : public QObject {
    Q_OBJECT
    Services s;
    QTemporaryDir tmp;
    ProviderContainer* ref = nullptr;

    Wallet wallet(int account, int serial)
    {
        Wallet w;
        w.serialNum = serial;
        w.accountName = QStringLiteral("acc%1").arg(serial);
        w.address = s.address(account);
        w.privateKey = s.key(account);
        return w;
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        QVERIFY2(s.start(), qPrintable(s.errorText()));
        s.configureRuntime(tmp.filePath(QStringLiteral("prefs.ini")));
        ScriptRuntime::instance().execMap[int(ExecEnum::task)] =
            testenv::sourceDir() + QStringLiteral("/tests/task_fixtures/fast_worker.py");
        ref = new ProviderContainer;
        GlobalRef::instance().ref = ref;
        RPC eth;
        eth.rpcName = QStringLiteral("ETH");
        eth.rpcUrl = s.rpc();
        rpcSettingProvider(*ref).updateSetting(eth);
    }
    void cleanupTestCase()
    {
        s.command("automine", {{"on", true}});
        jobEvents::setSink(nullptr);
        GlobalRef::instance().ref = nullptr;
        delete ref;
    }

    void notMinedInTheWaitIsUnconfirmedThenSettledByTheChain()
    {
        const QString path = tmp.filePath(QStringLiteral("journal.db"));
        auto journal = std::make_unique<RunJournal>();
        QVERIFY(journal->open(path));
        journal->setFlushDelay(1);
        jobEvents::setSink(journal.get());

        const Wallet from = wallet(1, 1), to = wallet(2, 2);
        s.command("automine", {{"on", false}});
        WalletTransferNotifier& runner = walletTransferProvider(*ref);
        QVERIFY(runner.transferMoreOne(QStringLiteral("0.01"), QStringLiteral("ETH"), QStringLiteral("0"), {from},
                                       QStringLiteral("默认Gas"), QStringLiteral("ETH"), to));
        QTRY_VERIFY_WITH_TIMEOUT(runner.state().isDone, 120000);

        // The banner: neither a success nor a failure, the hash named.
        const TransferBatchState st = runner.state();
        QCOMPARE(st.successLength, 0);
        QCOMPARE(st.errorList, QStringList());
        QCOMPARE(st.unconfirmedDetails.size(), 1);
        QVERIFY(journal->flush());
        const RunRecord run = journal->loadRuns().at(0);
        QCOMPARE(run.outcome, QStringLiteral("unconfirmed"));
        QCOMPARE(run.hashes.size(), 1);
        const QString hash = run.hashes.at(0);
        QVERIFY2(st.unconfirmedDetails.at(0).contains(hash), qPrintable(st.unconfirmedDetails.at(0)));
        QVERIFY2(run.reason.contains(hash), qPrintable(run.reason));
        QCOMPARE(run.transactions.at(0).from, from.address.toLower());
        QVERIFY(run.transactions.at(0).nonce >= 0);

        // The program ends; the block is mined while it is not running; the next start settles the run.
        jobEvents::setSink(nullptr);
        journal.reset();
        s.command("mine");
        RunJournal next;
        QVERIFY(next.open(path));
        QCOMPARE(next.loadRuns().at(0).outcome, QStringLiteral("unconfirmed"));
        UnconfirmedWatcher watcher(ref); // the RPC of the run's chain from the settings, as in the program
        watcher.setJournal(&next);
        watcher.setIntervals(100, 400);
        watcher.start(0);
        QTRY_COMPARE_WITH_TIMEOUT(next.loadRuns().at(0).outcome, QStringLiteral("success"), 15000);
        QCOMPARE(next.loadRuns().at(0).transactions.at(0).status, QStringLiteral("success"));
        s.command("automine", {{"on", true}});
    }

    // A transfer stuck unconfirmed, then sped up or cancelled: the chain holds one transaction of that
    // nonce (the replacement), the journal both hashes linked, and the original run its final outcome.
    void aStuckTransferIsReplaced_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("account");
        QTest::addColumn<QString>("outcome");
        // Where the original run came from: a replacement started in the window is the window's run.
        QTest::addColumn<QString>("originalSource");
        QTest::newRow("speed-up") << int(txreplacement::Kind::speedUp) << 3 << "success" << "cli-transfer";
        QTest::newRow("cancel") << int(txreplacement::Kind::cancel) << 4 << "fail" << "transfer";
    }
    void aStuckTransferIsReplaced()
    {
        QFETCH(int, kind);
        QFETCH(int, account);
        QFETCH(QString, outcome);
        QFETCH(QString, originalSource);
        RunJournal journal;
        QVERIFY(journal.open(tmp.filePath(QStringLiteral("replace-%1.db").arg(kind))));
        journal.setFlushDelay(1);
        jobEvents::setSink(&journal);
        const Wallet from = wallet(account, account), to = wallet(5, 5);
        s.command("automine", {{"on", false}});
        WalletTransferNotifier& runner = walletTransferProvider(*ref);
        QVERIFY(runner.transferMoreOne(QStringLiteral("0.01"), QStringLiteral("ETH"), QStringLiteral("0"), {from},
                                       QStringLiteral("默认Gas"), QStringLiteral("ETH"), to));
        QTRY_VERIFY_WITH_TIMEOUT(runner.state().isDone, 120000);
        QVERIFY(journal.flush());
        RunRecord original = journal.loadRuns().at(0);
        QCOMPARE(original.outcome, QStringLiteral("unconfirmed"));
        original.source = originalSource;

        JobRun::Ptr job = txreplacement::make(txreplacement::Kind(kind), original, original.hashes.at(0), from, s.rpc(),
                                              QStringLiteral("0"));
        bool ended = false;
        job->onEnded = [&ended](const JobVerdict&) { ended = true; };
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(ended, 120000);
        QVERIFY(journal.flush());
        s.command("mine");
        UnconfirmedWatcher watcher(ref);
        watcher.setJournal(&journal);
        watcher.setIntervals(100, 400);
        watcher.start(0);
        QTRY_VERIFY_WITH_TIMEOUT(journal.watchedTransactions().isEmpty(), 20000);
        s.command("automine", {{"on", true}});
        jobEvents::setSink(nullptr);

        const QList<RunRecord> runs = journal.loadRuns();
        QCOMPARE(runs.size(), 2);
        const RunRecord& replacement = runs.at(0);
        const RunRecord& first = runs.at(1);
        QCOMPARE(replacement.transactions.size(), 1);
        QCOMPARE(replacement.source, QStringLiteral("transfer"));
        const QString newHash = replacement.hashes.at(0);
        QCOMPARE(replacement.transactions.at(0).replaces, original.hashes.at(0));
        QCOMPARE(replacement.outcome, QStringLiteral("success"));
        QCOMPARE(first.outcome, outcome);
        if (outcome == QLatin1String("fail"))
            QCOMPARE(first.reason, QStringLiteral("已取消（替换交易 %1）").arg(newHash));
        QCOMPARE(first.replacedBy, QStringList{newHash});
        QCOMPARE(first.transactions.at(0).status, QStringLiteral("dropped"));
        // One transaction of that nonce on the chain: the replacement.
        int ofNonce = 0;
        for (const QJsonValue& t : s.txs(from.address))
            if (t[QStringLiteral("nonce")].toInteger() == original.transactions.at(0).nonce)
                ++ofNonce;
        QCOMPARE(ofNonce, 1);
    }
};

QTEST_GUILESS_MAIN(TestUnconfirmedTransfer)
#include "tst_unconfirmed_transfer.moc"
