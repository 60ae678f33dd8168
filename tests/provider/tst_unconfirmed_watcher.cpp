// The watcher of unconfirmed transactions against the local chain with mining paused: a transaction
// left unconfirmed by its job is settled once it is mined (also by a new journal and watcher on the same
// file, as after a restart), a dropped one fails, one the node forgot while its nonce stays free fails
// as dropped and turns to success when it is mined after all, and all wallets of a node cost one
// request a round while nothing moves.
#include "provider/unconfirmed_watcher.h"
#include "support/recording_rpc_proxy.h"
#include "support/test_env.h"
#include "support/wallet_chain.h"
#include "utils/run_journal.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
qint64 number(const QJsonValue& v) { return v.toString().mid(2).toLongLong(nullptr, 16); }
} // namespace

class TstUnconfirmedWatcher : public QObject {
    Q_OBJECT
    WalletChain m_chain;
    QStringList m_accounts;
    qint64 m_chainId = 0;
    quint64 m_nextJob = 1;

    // A transaction from an unlocked account, not mined while mining is paused; extra: more fields.
    QString send(const QString& from, QJsonObject extra = {})
    {
        extra.insert(QStringLiteral("from"), from);
        extra.insert(QStringLiteral("to"), m_accounts.last());
        extra.insert(QStringLiteral("value"), QStringLiteral("0x1"));
        const auto r = m_chain.call(QStringLiteral("eth_sendTransaction"), {extra});
        return r.isOk() ? r.value().toString() : QString();
    }
    // A job that ended unconfirmed with the transaction hash of from's nonce.
    quint64 unconfirmedJob(RunJournal& j, const QString& wallet, const QString& hash, const QString& from, qint64 nonce)
    {
        const quint64 id = m_nextJob++;
        JobStart s;
        s.id = id;
        s.source = QStringLiteral("transfer");
        s.kind = QStringLiteral("批量转账");
        s.method = QStringLiteral("sendGastoken");
        s.chain = QStringLiteral("ETH");
        s.walletName = wallet;
        s.walletAddress = from;
        j.jobStarted(s);
        JobTransaction t = JobTransaction::sent(hash);
        t.nonce = nonce;
        t.chainId = m_chainId;
        t.from = from;
        t.kind = QStringLiteral("transfer");
        t.status = TxStatus::unconfirmed;
        j.jobTransaction(id, t);
        j.jobEnded(id, JobOutcome::unconfirmed, QStringLiteral("交易已发送但未确认，txHash:") + hash);
        return id;
    }
    void watch(UnconfirmedWatcher& w, RunJournal& j)
    {
        w.setJournal(&j);
        w.rpcUrlOf = [this](const QString& chain) { return chain == QLatin1String("ETH") ? m_chain.url() : QString(); };
        w.setIntervals(100, 400);
        w.start(0);
    }
    QString outcomeOf(RunJournal& j, const QString& wallet)
    {
        for (const RunRecord& r : j.loadRuns())
            if (r.walletName == wallet)
                return r.outcome;
        return QStringLiteral("?");
    }
    qint64 nonceOf(const QString& address)
    {
        return number(m_chain.call(QStringLiteral("eth_getTransactionCount"), {address, QStringLiteral("pending")}).value());
    }
    void mine()
    {
        QVERIFY(m_chain.call(QStringLiteral("evm_mine"), {}).isOk());
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        QString why;
        QVERIFY2(m_chain.start(&why), qPrintable(why));
        for (const QJsonValue& a : m_chain.call(QStringLiteral("eth_accounts"), {}).value().toArray())
            m_accounts << a.toString().toLower();
        QVERIFY(m_accounts.size() >= 6);
        m_chainId = number(m_chain.call(QStringLiteral("eth_chainId"), {}).value());
        QVERIFY(m_chain.call(QStringLiteral("evm_setAutomine"), {false}).isOk());
    }
    void cleanupTestCase() { m_chain.call(QStringLiteral("evm_setAutomine"), {true}); }

    void minedLaterSettlesTheRunAlsoAfterARestart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.db");
        const QString from = m_accounts[1];
        const qint64 n = nonceOf(from);
        const QString now = send(from);
        QVERIFY(!now.isEmpty());
        QSignalSpy settled(&JobSettlements::instance(), &JobSettlements::settled);
        quint64 job = 0;
        {
            RunJournal j;
            QVERIFY(j.open(path));
            job = unconfirmedJob(j, QStringLiteral("now"), now, from, n);
            UnconfirmedWatcher w;
            watch(w, j);
            QTRY_VERIFY_WITH_TIMEOUT(w.rounds() >= 3, 10000);
            QCOMPARE(outcomeOf(j, QStringLiteral("now")), QStringLiteral("unconfirmed")); // not mined yet
            mine();
            QTRY_COMPARE_WITH_TIMEOUT(outcomeOf(j, QStringLiteral("now")), QStringLiteral("success"), 10000);
            QCOMPARE(settled.count(), 1);
            QCOMPARE(settled.at(0).at(0).value<quint64>(), job); // the task row of that job follows
            QCOMPARE(settled.at(0).at(1).value<JobOutcome>(), JobOutcome::success);
            // A second transaction left unconfirmed when the program ends.
            const QString later = send(from);
            unconfirmedJob(j, QStringLiteral("later"), later, from, n + 1);
            QVERIFY(j.flush());
            w.stop();
            j.close();
            mine(); // mined while the program is not running
        }
        RunJournal j; // the next start
        QVERIFY(j.open(path));
        QCOMPARE(outcomeOf(j, QStringLiteral("later")), QStringLiteral("unconfirmed"));
        QSignalSpy changed(&j, &RunJournal::runsChanged);
        UnconfirmedWatcher w;
        watch(w, j);
        QTRY_COMPARE_WITH_TIMEOUT(outcomeOf(j, QStringLiteral("later")), QStringLiteral("success"), 10000);
        QVERIFY(changed.count() >= 1); // History follows runsChanged
        QCOMPARE(settled.count(), 1); // a job of an earlier program run has no row to tell
        const RunRecord r = j.loadRuns().at(0);
        QCOMPARE(r.transactions.at(0).status, QStringLiteral("success"));
        QVERIFY(r.transactions.at(0).block > 0);
        QVERIFY(j.watchedTransactions().isEmpty());
    }

    void aDroppedTransactionFails()
    {
        QTemporaryDir dir;
        RunJournal j;
        QVERIFY(j.open(dir.filePath("journal.db")));
        const QString from = m_accounts[2];
        const qint64 n = nonceOf(from);
        const QString lost = send(from);
        QVERIFY(!lost.isEmpty());
        unconfirmedJob(j, QStringLiteral("lost"), lost, from, n);
        // Another transaction (sent elsewhere, unknown to the journal) replaces it: same nonce, higher fees.
        const QString other = send(from, {{QStringLiteral("nonce"), QStringLiteral("0x") + QString::number(n, 16)},
                                          {QStringLiteral("value"), QStringLiteral("0x2")},
                                          {QStringLiteral("maxFeePerGas"), QStringLiteral("0x174876e800")},
                                          {QStringLiteral("maxPriorityFeePerGas"), QStringLiteral("0xba43b7400")}});
        QVERIFY(!other.isEmpty() && other != lost);
        mine();
        UnconfirmedWatcher w;
        watch(w, j);
        QTRY_COMPARE_WITH_TIMEOUT(outcomeOf(j, QStringLiteral("lost")), QStringLiteral("fail"), 10000);
        const RunRecord r = j.loadRuns().at(0);
        QVERIFY2(r.reason.contains(QStringLiteral("丢弃")) && r.reason.contains(lost), qPrintable(r.reason));
        QCOMPARE(r.transactions.at(0).status, QStringLiteral("dropped"));
    }

    void allWalletsOfANodeInOneRequestARound()
    {
        // 24 wallets with a transaction each that nothing will settle (the node never knew them, and the
        // loss rule is set far off): every round is one HTTP request to the node, asking every wallet.
        QTemporaryDir dir;
        RunJournal j;
        QVERIFY(j.open(dir.filePath("journal.db")));
        for (int i = 0; i < 24; ++i) {
            const QString from = QStringLiteral("0x%1").arg(0xa000 + i, 40, 16, QLatin1Char('0'));
            const QString hash = QStringLiteral("0x%1").arg(0xb000 + i, 64, 16, QLatin1Char('0'));
            unconfirmedJob(j, QStringLiteral("w%1").arg(i), hash, from, 0);
        }
        QVERIFY(j.flush());
        RecordingRpcProxy node(m_chain.url());
        UnconfirmedWatcher w;
        w.setLostRule(1000, 0);
        QList<int> requestsAtRoundEnd;
        connect(&w, &UnconfirmedWatcher::roundFinished, this, [&] { requestsAtRoundEnd << node.httpRequests; });
        w.setJournal(&j);
        w.rpcUrlOf = [&node](const QString&) { return node.url(); };
        w.setIntervals(50, 50);
        w.start(0);
        QTRY_VERIFY_WITH_TIMEOUT(requestsAtRoundEnd.size() >= 4, 20000);
        w.stop();
        for (int i = 0; i < requestsAtRoundEnd.size(); ++i)
            QCOMPARE(requestsAtRoundEnd[i], i + 1);
        const int rounds = int(requestsAtRoundEnd.size());
        QVERIFY2(node.calls.value(QStringLiteral("eth_getTransactionCount")) >= 24 * rounds,
                 qPrintable(QString::number(node.calls.value(QStringLiteral("eth_getTransactionCount")))));
        for (const RunRecord& r : j.loadRuns())
            QCOMPARE(r.outcome, QStringLiteral("unconfirmed"));
    }

    void aForgottenTransactionIsLostThenMinedLater()
    {
        // The node forgets a transaction whose nonce nobody uses: after the rounds of the loss rule the
        // run fails as dropped, naming the hash. Whoever kept the signed transaction sends it again and
        // it is mined: the run turns to success.
        QVERIFY(m_accounts.size() >= 8);
        QTemporaryDir dir;
        RunJournal j;
        QVERIFY(j.open(dir.filePath("journal.db")));
        const QString from = m_accounts[6];
        const qint64 n = nonceOf(from);
        QJsonObject tx{{QStringLiteral("from"), from},
                       {QStringLiteral("to"), m_accounts.last()},
                       {QStringLiteral("value"), QStringLiteral("0x1")},
                       {QStringLiteral("nonce"), QStringLiteral("0x") + QString::number(n, 16)},
                       {QStringLiteral("gas"), QStringLiteral("0x5208")},
                       {QStringLiteral("maxFeePerGas"), QStringLiteral("0x174876e800")},
                       {QStringLiteral("maxPriorityFeePerGas"), QStringLiteral("0x3b9aca00")},
                       {QStringLiteral("chainId"), QStringLiteral("0x") + QString::number(m_chainId, 16)}};
        const auto signedTx = m_chain.call(QStringLiteral("eth_signTransaction"), {tx});
        QVERIFY2(signedTx.isOk(), qPrintable(signedTx.isOk() ? QString() : signedTx.error()));
        const QString raw = signedTx.value().toString();
        const auto sent = m_chain.call(QStringLiteral("eth_sendRawTransaction"), {raw});
        QVERIFY(sent.isOk());
        const QString hash = sent.value().toString();
        unconfirmedJob(j, QStringLiteral("forgotten"), hash, from, n);
        QVERIFY(m_chain.call(QStringLiteral("anvil_dropTransaction"), {hash}).isOk());

        UnconfirmedWatcher w;
        w.setLostRule(3, 0);
        watch(w, j);
        QTRY_COMPARE_WITH_TIMEOUT(outcomeOf(j, QStringLiteral("forgotten")), QStringLiteral("fail"), 10000);
        const int roundsToLoss = w.rounds();
        QVERIFY2(roundsToLoss >= 3, qPrintable(QString::number(roundsToLoss)));
        RunRecord r = j.loadRuns().at(0);
        QVERIFY2(r.reason.contains(QStringLiteral("丢弃")) && r.reason.contains(hash), qPrintable(r.reason));
        QCOMPARE(r.transactions.at(0).status, QStringLiteral("dropped"));
        QCOMPARE(j.watchedTransactions().size(), 1); // still followed: it may be mined yet
        QVERIFY(j.watchedTransactions().at(0).lost);

        QVERIFY(m_chain.call(QStringLiteral("eth_sendRawTransaction"), {raw}).isOk());
        mine();
        QTRY_COMPARE_WITH_TIMEOUT(outcomeOf(j, QStringLiteral("forgotten")), QStringLiteral("success"), 10000);
        r = j.loadRuns().at(0);
        QCOMPARE(r.transactions.at(0).status, QStringLiteral("success"));
        QVERIFY(r.transactions.at(0).block > 0);
        QVERIFY(j.watchedTransactions().isEmpty());
        w.stop();
    }

    void aLostTransactionWhoseNonceIsUsedIsNoLongerWatched()
    {
        // Forgotten and lost; then the wallet's nonce is used by another transaction: the run stays
        // failed, now saying the nonce was used, and the transaction is no longer asked about.
        QTemporaryDir dir;
        RunJournal j;
        QVERIFY(j.open(dir.filePath("journal.db")));
        const QString from = m_accounts[7];
        const qint64 n = nonceOf(from);
        const QString hash = send(from);
        QVERIFY(!hash.isEmpty());
        unconfirmedJob(j, QStringLiteral("gone"), hash, from, n);
        QVERIFY(m_chain.call(QStringLiteral("anvil_dropTransaction"), {hash}).isOk());
        UnconfirmedWatcher w;
        w.setLostRule(2, 0);
        watch(w, j);
        QTRY_COMPARE_WITH_TIMEOUT(outcomeOf(j, QStringLiteral("gone")), QStringLiteral("fail"), 10000);
        QCOMPARE(j.watchedTransactions().size(), 1);
        const auto sent = m_chain.call(QStringLiteral("eth_sendTransaction"),
                                       {QJsonObject{{QStringLiteral("from"), from},
                                                    {QStringLiteral("to"), m_accounts.last()},
                                                    {QStringLiteral("value"), QStringLiteral("0x2")},
                                                    {QStringLiteral("nonce"), QStringLiteral("0x") + QString::number(n, 16)}}});
        QVERIFY2(sent.isOk(), qPrintable(sent.isOk() ? QString() : sent.error()));
        const QString other = sent.value().toString();
        QVERIFY(other != hash);
        mine();
        QTRY_VERIFY_WITH_TIMEOUT(j.watchedTransactions().isEmpty(), 10000);
        const RunRecord r = j.loadRuns().at(0);
        QCOMPARE(r.outcome, QStringLiteral("fail"));
        QVERIFY2(r.reason.contains(QStringLiteral("nonce %1 已被使用").arg(n)) && r.reason.contains(hash),
                 qPrintable(r.reason));
        w.stop();
    }

    void manyUnconfirmedCostOneRequestPerWalletAndRound()
    {
        QTemporaryDir dir;
        RunJournal j;
        QVERIFY(j.open(dir.filePath("journal.db")));
        // 300 transactions of three wallets, all pending.
        for (int i = 0; i < 300; ++i) {
            const QString from = m_accounts[3 + i % 3];
            const qint64 n = nonceOf(from);
            const QString h = send(from);
            QVERIFY(!h.isEmpty());
            unconfirmedJob(j, QStringLiteral("many%1").arg(i), h, from, n);
        }
        QVERIFY(j.flush());
        UnconfirmedWatcher w;
        watch(w, j);
        QTRY_VERIFY_WITH_TIMEOUT(w.rounds() >= 4, 20000);
        const int rounds = w.rounds();
        QVERIFY2(w.requestsSent() <= 3 * (rounds + 1), qPrintable(QStringLiteral("%1 requests in %2 rounds").arg(w.requestsSent()).arg(rounds)));
        QVERIFY(w.currentIntervalMs() > 100); // nothing moved: it backed off
        qInfo("300 unconfirmed, 3 wallets: %d requests in %d rounds", w.requestsSent(), rounds);
        mine();
        QTRY_VERIFY_WITH_TIMEOUT(j.watchedTransactions().isEmpty(), 30000);
        for (const RunRecord& r : j.loadRuns())
            QCOMPARE(r.outcome, QStringLiteral("success"));
        w.stop();
    }
};

QTEST_GUILESS_MAIN(TstUnconfirmedWatcher)
#include "tst_unconfirmed_watcher.moc"
