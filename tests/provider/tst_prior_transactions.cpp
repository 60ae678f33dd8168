// A row run again first looks for what its last run sent: it runs only when nothing of that can land
// (reverted, or unknown with its nonce still free); a mined one ends the row "success", a known one
// "unconfirmed", an unknown one whose nonce is used up (or a node that cannot be asked) "fail", each
// naming the hash. Which transactions are looked for at all: the run's own, not approvals, not those
// known to be gone.
#include "provider/prior_transactions.h"
#include "support/tx_fake_node.h"
#include "utils/run_journal.h"

#include <QTest>

Q_DECLARE_METATYPE(JobOutcome)

namespace {
const QString kSender = QStringLiteral("0x00000000000000000000000000000000000000aa");
QString hashOf(char c) { return QStringLiteral("0x") + QString(64, QLatin1Char(c)); }

JobTransaction sentTx(char c, qint64 nonce, const QString& kind = QStringLiteral("call"), TxStatus status = TxStatus::pending)
{
    JobTransaction t = JobTransaction::sent(hashOf(c));
    t.nonce = nonce;
    t.from = kSender;
    t.kind = kind;
    t.status = status;
    return t;
}

priorTransactions::Check checkOn(const QString& url, const QList<JobTransaction>& txs)
{
    std::optional<priorTransactions::Check> got;
    priorTransactions::check(url, web3::Route(), txs, [&got](const priorTransactions::Check& c) { got = c; });
    if (!QTest::qWaitFor([&] { return got.has_value(); }, 35000))
        return {};
    return *got;
}
} // namespace

class TestPriorTransactions : public QObject {
    Q_OBJECT
private slots:
    void decidesByWhatTheChainShows_data()
    {
        QTest::addColumn<QString>("receipt"); // "", "0x1" or "0x0": the status of a receipt of hash a
        QTest::addColumn<bool>("known");      // the node has hash a (pending)
        QTest::addColumn<qint64>("count");    // the sender's "latest" transaction count; hash a has nonce 5
        QTest::addColumn<bool>("broken");
        QTest::addColumn<bool>("clear");
        QTest::addColumn<JobOutcome>("outcome");
        QTest::addColumn<QString>("line");

        const QString a = hashOf('a');
        QTest::newRow("mined") << "0x1" << false << qint64(6) << false << false << JobOutcome::success
                               << priorTransactions::kMinedLine + a;
        QTest::newRow("pending") << "" << true << qint64(5) << false << false << JobOutcome::unconfirmed
                                 << priorTransactions::kPendingLine + a;
        QTest::newRow("nonce used, hash unknown") << "" << false << qint64(6) << false << false << JobOutcome::fail
                                                  << priorTransactions::kNonceUsedLine.arg(a).arg(5);
        QTest::newRow("reverted") << "0x0" << false << qint64(6) << false << true << JobOutcome::fail << QString();
        QTest::newRow("never reached the node") << "" << false << qint64(5) << false << true << JobOutcome::fail
                                                << QString();
        QTest::newRow("node refuses") << "" << false << qint64(5) << true << false << JobOutcome::fail
                                      << priorTransactions::kUncheckedLine;
    }
    void decidesByWhatTheChainShows()
    {
        QFETCH(QString, receipt);
        QFETCH(bool, known);
        QFETCH(qint64, count);
        QFETCH(bool, broken);
        QFETCH(bool, clear);
        QFETCH(JobOutcome, outcome);
        QFETCH(QString, line);
        TxFakeNode node;
        const QString a = hashOf('a');
        if (!receipt.isEmpty())
            node.receipts.insert(a, QJsonObject{{"status", receipt}, {"blockNumber", "0x10"}});
        node.pending.insert(a, known);
        node.counts.insert(kSender, count);
        node.broken = broken;

        const priorTransactions::Check c = checkOn(node.url(), {sentTx('a', 5)});
        QCOMPARE(node.requests, 1); // one batch, whatever there is to ask
        QCOMPARE(c.clear, clear);
        if (clear)
            return;
        QCOMPARE(c.outcome, outcome);
        QVERIFY2(c.line.startsWith(line), qPrintable(c.line));
        if (broken) { // nothing known of it: no transaction is named
            QVERIFY(c.transaction.hash.isEmpty());
            return;
        }
        QCOMPARE(c.transaction.hash, a);
        const TxStatus seen = outcome == JobOutcome::success       ? TxStatus::success
                              : outcome == JobOutcome::unconfirmed ? TxStatus::pending
                                                                   : TxStatus::dropped; // its nonce went to another
        QCOMPARE(c.transaction.status, seen);
        if (outcome == JobOutcome::success)
            QCOMPARE(c.transaction.block, 16);
    }

    // Of several transactions, a mined one decides before a pending one, and that before a used nonce.
    void aMinedTransactionDecidesAmongSeveral()
    {
        TxFakeNode node;
        node.pending.insert(hashOf('b'), true);
        node.receipts.insert(hashOf('c'), QJsonObject{{"status", "0x1"}, {"blockNumber", "0x2"}});
        node.counts.insert(kSender, 9);
        const auto c = checkOn(node.url(), {sentTx('a', 5), sentTx('b', 6), sentTx('c', 7)});
        QCOMPARE(c.outcome, JobOutcome::success);
        QCOMPARE(c.transaction.hash, hashOf('c'));
        const auto p = checkOn(node.url(), {sentTx('a', 5), sentTx('b', 6)});
        QCOMPARE(p.outcome, JobOutcome::unconfirmed);
        QCOMPARE(p.transaction.hash, hashOf('b'));
    }

    // Nothing to look for asks nothing; no RPC keeps the row from running.
    void nothingToAskOrNowhereToAsk()
    {
        TxFakeNode node;
        QVERIFY(checkOn(node.url(), {}).clear);
        QCOMPARE(node.requests, 0);
        const auto c = checkOn(QString(), {sentTx('a', 5)});
        QVERIFY(!c.clear);
        QCOMPARE(c.outcome, JobOutcome::fail);
        QVERIFY(c.line.startsWith(priorTransactions::kUncheckedLine));
    }

    void whichTransactionsAreLookedFor()
    {
        JobTransaction other = sentTx('e', 1);
        other.sentByThisJob = false; // another job's, which this one replaced
        const QList<JobTransaction> sent{sentTx('a', 1, QStringLiteral("approval")), sentTx('b', 2),
                                         sentTx('c', 3, QStringLiteral("call"), TxStatus::dropped),
                                         sentTx('d', 4, QStringLiteral("call"), TxStatus::reverted),
                                         sentTx('b', 2), other, sentTx('f', 5, QString(), TxStatus::success),
                                         sentTx('g', 6, QStringLiteral("transfer"), TxStatus::unconfirmed)};
        QStringList looked;
        for (const JobTransaction& t : priorTransactions::worthChecking(sent))
            looked << t.hash;
        QCOMPARE(looked, (QStringList{hashOf('b'), hashOf('f'), hashOf('g')}));

        // The journal's form: statuses by name, an old row without one counts as sent.
        RunTransaction kept;
        kept.hash = hashOf('h');
        kept.kind = QStringLiteral("call");
        kept.nonce = 3;
        kept.from = kSender;
        RunTransaction gone = kept;
        gone.hash = hashOf('i');
        gone.status = QStringLiteral("dropped");
        const QList<JobTransaction> fromJournal = priorTransactions::fromJournal({kept, gone});
        QCOMPARE(fromJournal.size(), 1);
        QCOMPARE(fromJournal[0].hash, hashOf('h'));
        QCOMPARE(fromJournal[0].nonce, 3);
        QCOMPARE(fromJournal[0].status, TxStatus::pending);
    }
};

QTEST_GUILESS_MAIN(TestPriorTransactions)
#include "tst_prior_transactions.moc"
