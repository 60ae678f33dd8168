// The batch transfer runner against a local anvil chain through the real worker (task.py): gas-token and
// ERC-20 transfers in the three modes, counting by the worker's marker lines, and the order of the runs.
#include "provider/logging_provider.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "provider/wallet_info_provider.h"
#include "provider/wallet_transfer_provider.h"
#include "support/test_env.h"
#include "support/transfer_services.h"
#include "utils/global_ref.h"
#include "utils/job_events.h"
#include "provider/wallet_lock.h"

#include <QTemporaryDir>
#include <QTest>

using transfertest::Services;

namespace {
// Account and serial are independent: account picks the chain address and key, while serial sets
// serialNum and the name, so wallet(s, 1, 2) is chain account 1 shown as "acc2". Tests look up
// balances and transactions by address but expect serials in errorList and names in errorDetails.
// toAdd stays empty unless given, and only the many-to-many test gives it.
Wallet wallet(const Services& s, int account, int serial, const QString& toAdd = {})
{
    Wallet w;
    w.serialNum = serial;
    w.accountName = QStringLiteral("acc%1").arg(serial);
    w.address = s.address(account);
    w.privateKey = s.key(account);
    w.toAdd = toAdd;
    return w;
}

// The name is the key by which a test picks its endpoint: the chain argument of a transfer call
// must match a name registered in init().
RPC chainRecord(const QString& name, const QString& url)
{
    RPC r;
    r.rpcName = name;
    r.rpcUrl = url;
    return r;
}

// (a - b) in ether with 9 decimals (balances here stay far below 2^53 gwei)
QString minus(const QString& a, const QString& b)
{
    // Cutting the last nine digits turns a wei string into whole gwei and drops the remainder.
    // Both strings need at least nine digits, because left() returns the entire string for a
    // negative count.
    const qint64 ga = qint64(a.left(a.size() - 9).toLongLong());
    const qint64 gb = qint64(b.left(b.size() - 9).toLongLong());
    // The subtraction is done in integers, and only the difference becomes a double. For
    // 1500000000000000000 and 1000000000000000000 wei, 1500000000 - 1000000000 = 500000000 gwei,
    // printed as "0.500000000".
    return QString::number(double(ga - gb) / 1e9, 'f', 9);
}
}

// Each test starts from the same chain state and a new provider container, starts batches through
// runner(), spins the event loop until they end, then compares the runner's state with what the
// chain reports. The services are started once and shared, so the snapshot handling in init() is
// what keeps tests independent. Nonces counted from 0 and transaction lists of exact size rely on
// it.
class TestTransferRunner : public QObject {
    Q_OBJECT
    Services s;
    QTemporaryDir tmp;
    // Owned here and replaced before each test. GlobalRef holds the same pointer, so the two have
    // to change together.
    ProviderContainer* ref = nullptr;
    // Id of the snapshot that the next init() reverts to.
    QString snap;

    // Looks the runner up in the current container on each call, so a reference to it must not be
    // kept from one test to the next.
    WalletTransferNotifier& runner() { return walletTransferProvider(*ref); }
    // Call this only after a transfer call has returned true: a default state already has isDone
    // set, so without a started batch the wait would end at once. The macro keeps the event loop
    // running while it polls. On a timeout it marks the test as failed but returns only from this
    // helper.
    void waitDone(int timeoutMs = 120000)
    {
        QTRY_VERIFY_WITH_TIMEOUT(runner().state().isDone, timeoutMs);
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        QVERIFY2(s.start(), qPrintable(s.errorText()));
        s.configureRuntime(tmp.filePath(QStringLiteral("prefs.ini")));
        // Taken after start(), so that reverting brings back the chain as start() left it. init()
        // needs an id already on its first call.
        snap = s.command("snapshot").value("id").toString();
    }

    // Qt Test calls this before every test function and again for each data row, so the rows of
    // shortBalance() never see each other's balance records.
    void init()
    {
        s.command("revert", {{"id", snap}});
        // In anvil a snapshot is used up by reverting to it, so each revert has to be followed by
        // a new one for the next test.
        snap = s.command("snapshot").value("id").toString();
        delete ref;
        ref = new ProviderContainer;
        // The container that the global pointer referred to was just deleted, so it is redirected
        // before any provider is used.
        GlobalRef::instance().ref = ref;
        // Two chain names give two routes: "ETH" goes straight to the node and "ARB" through the
        // proxy. "BSC" is not registered here, and refusedWithoutUrlOrWithBadGas() expects a
        // refusal for it.
        rpcSettingProvider(*ref).updateSetting(chainRecord(QStringLiteral("ETH"), s.rpc()));
        rpcSettingProvider(*ref).updateSetting(chainRecord(QStringLiteral("ARB"), s.proxy()));
    }

    void cleanupTestCase()
    {
        // Cleared before the delete, so that nothing can reach a destroyed container through the
        // global pointer.
        GlobalRef::instance().ref = nullptr;
        delete ref;
    }

    void gasText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("arg"); // "x": refused
        QTest::newRow("default") << "默认Gas" << "0";
        QTest::newRow("empty") << "" << "0";
        QTest::newRow("number") << "12" << "12";
        QTest::newRow("blanks and zeros") << " 007 " << "7";
        QTest::newRow("decimal") << "1.5" << "x";
        QTest::newRow("negative") << "-3" << "x";
        QTest::newRow("text") << "abc" << "x";
    }
    void gasText()
    {
        QFETCH(QString, text);
        QFETCH(QString, arg);
        const auto got = WalletTransferNotifier::gasArg(text);
        // A refused text gives an empty optional, which becomes "x". Accepted texts in the table
        // yield plain digits, as " 007 " yields "7", so the marker cannot be mistaken for a
        // result.
        QCOMPARE(got.value_or(QStringLiteral("x")), arg);
    }

    void copyWithClearsTheLog()
    {
        TransferBatchState st;
        QVERIFY(st.isDone && !st.isOpen);
        st = st.copyWith({.log = QStringLiteral("line")});
        QCOMPARE(st.log, QStringLiteral("line"));
        // The log lasts for one copy only: a copyWith() that does not name it yields an empty log
        // instead of carrying over "line".
        st = st.copyWith({.successLength = 1});
        QCOMPARE(st.log, QString());
        QCOMPARE(st.successLength, 1);
        // 42 is the length of "0x" plus 40 hex digits. The accepted string has no such prefix, and
        // dropping one character is enough to be refused.
        QVERIFY(WalletTransferNotifier::isContractToken(QString(42, QLatin1Char('a'))));
        QVERIFY(!WalletTransferNotifier::isContractToken(QString(41, QLatin1Char('a'))));
    }

    // A batch is refused before it starts only when a balance known for sure cannot cover it.
    void shortBalance_data()
    {
        QTest::addColumn<QString>("exact");   // the balance read; "" for no record at all
        QTest::addColumn<QString>("readOn");  // chain it was read on
        QTest::addColumn<QString>("readFor"); // token contract it was read for; "" for the gas token
        QTest::addColumn<QString>("later");   // "stale", "failed", "job ended during the read", "read after a job" or ""
        QTest::addColumn<QString>("token");   // what the batch sends
        QTest::addColumn<QString>("amount");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("toast");   // "" when the batch may start
        const QString usdc = QStringLiteral("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
        // The balance is recorded under the lower-case address while the batch sends the
        // mixed-case one, so "token short" is refused only if the two are matched without regard
        // to case.
        const QString lower = usdc.toLower();
        QTest::newRow("below") << "0.5" << "ETH" << "" << "" << "ETH" << "200" << 1
                               << "余额不足：acc1 的余额 0.5 ETH 少于 200 ETH";
        // The gap to 200 is 10^-18, far below what a double can resolve near 200, so this row
        // needs an exact decimal comparison.
        QTest::newRow("a wei short") << "199.999999999999999999" << "ETH" << "" << "" << "ETH" << "200" << 1
                                     << "余额不足：acc1 的余额 199.999999999999999999 ETH 少于 200 ETH";
        // The message shows the amount in normal form: ".5" is reported as 0.5.
        QTest::newRow("leading point") << "0.25" << "ETH" << "" << "" << "ETH" << ".5" << 1
                                       << "余额不足：acc1 的余额 0.25 ETH 少于 0.5 ETH";
        QTest::newRow("equal") << "200" << "ETH" << "" << "" << "ETH" << "200.000" << 1 << "";
        // 3 x 0.1 must equal 0.3 exactly. In doubles the product is slightly above 0.3, and the
        // batch would be refused by mistake.
        QTest::newRow("three transfers, exactly enough") << "0.3" << "ETH" << "" << "" << "ETH" << "0.1" << 3 << "";
        // With more than one transfer the total is what counts, 0.29 against 0.3, and the message
        // adds the number of transfers and the amount of each.
        QTest::newRow("three transfers, short") << "0.29" << "ETH" << "" << "" << "ETH" << "0.1" << 3
                                                << "余额不足：acc1 的余额 0.29 ETH 少于 0.3 ETH（3 笔，每笔 0.1 ETH）";
        QTest::newRow("token short") << "5" << "ETH" << lower << "" << usdc << "10" << 1
                                     << "余额不足：acc1 的余额 5 USDC 少于 10 USDC";
        // A percentage or a range names no fixed amount to compare, so even a zero balance does
        // not block the batch.
        QTest::newRow("percentage") << "0" << "ETH" << "" << "" << "ETH" << "40%" << 1 << "";
        QTest::newRow("range") << "0" << "ETH" << "" << "" << "ETH" << "1-2" << 1 << "";
        QTest::newRow("stale") << "0.5" << "ETH" << "" << "stale" << "ETH" << "200" << 1 << "";
        QTest::newRow("job ended during the read") << "0.5" << "ETH" << "" << "job ended during the read" << "ETH" << "200" << 1 << "";
        QTest::newRow("read after a job") << "0.5" << "ETH" << "" << "read after a job" << "ETH" << "200" << 1
                                          << "余额不足：acc1 的余额 0.5 ETH 少于 200 ETH";
        QTest::newRow("last query failed") << "0.5" << "ETH" << "" << "failed" << "ETH" << "200" << 1 << "";
        // A balance counts only for the chain and the token it was read for. This row and the next
        // two each break one of those matches, and the batch may start although 0.5 is less than
        // 200.
        QTest::newRow("read on another chain") << "0.5" << "ARB" << "" << "" << "ETH" << "200" << 1 << "";
        QTest::newRow("token read, gas sent") << "0.5" << "ETH" << lower << "" << "ETH" << "200" << 1 << "";
        QTest::newRow("gas read, token sent") << "0.5" << "ETH" << "" << "" << usdc << "200" << 1 << "";
        QTest::newRow("never read") << "" << "ETH" << "" << "" << "ETH" << "200" << 1 << "";
    }
    void shortBalance()
    {
        QFETCH(QString, exact);
        QFETCH(QString, readOn);
        QFETCH(QString, readFor);
        QFETCH(QString, later);
        QFETCH(QString, token);
        QFETCH(QString, amount);
        QFETCH(int, count);
        QFETCH(QString, toast);
        const Wallet from = wallet(s, 1, 1);
        // The "never read" row skips this block, so the check meets a wallet whose balance was
        // never recorded.
        if (!exact.isEmpty()) {
            WalletInfoNotifier& record = walletInfoProvider(*ref, from.address);
            const std::optional<QString> readToken = readFor.isEmpty() ? std::nullopt : std::optional<QString>(readFor);
            // The ticket marks when the read began. If markStale() comes between begin() and
            // succeed(), a result delivered with the old ticket must not count as known: 0.5
            // against 200 is then let through. With a ticket taken after markStale() the same
            // numbers are refused.
            const quint64 ticket = record.begin();
            if (later == QLatin1String("job ended during the read") || later == QLatin1String("read after a job"))
                record.markStale();
            record.succeed(readOn, exact, exact, readToken,
                           later == QLatin1String("read after a job") ? record.begin() : ticket);
            // Both this and the failure below come after succeed(), so a balance has been recorded
            // and must nevertheless no longer be relied on.
            if (later == QLatin1String("stale"))
                record.markStale();
            if (later == QLatin1String("failed"))
                record.fail(QStringLiteral("timeout"));
        }
        // The unit is only the text shown in the message. The asset itself is identified by token.
        const QString unit = WalletTransferNotifier::isContractToken(token) ? QStringLiteral("USDC") : QStringLiteral("ETH");
        // The check is called directly, so no batch starts and nothing is sent in any row.
        QCOMPARE(runner().shortBalance(from, QStringLiteral("ETH"), token, unit, amount, count), toast);
    }

    void oneToManyRunsInSequence()
    {
        const Wallet sender = wallet(s, 0, 1);
        const QList<Wallet> receivers{wallet(s, 1, 2), wallet(s, 2, 3), wallet(s, 3, 4)};
        QStringList before;
        for (const Wallet& r : receivers)
            before << s.balance(r.address);
        QVERIFY(runner().transferOneMore(QStringLiteral("0.5"), QStringLiteral("ETH"), QStringLiteral("0"), sender,
                                         QStringLiteral("默认Gas"), receivers, QStringLiteral("ETH")));
        // Read before waitDone() spins the event loop, so these three checks cover the state that
        // the call itself leaves behind.
        QCOMPARE(runner().state().isOpen, true);
        QCOMPARE(runner().state().allLength, 3);
        QCOMPARE(runner().state().isDone, false);
        waitDone();
        QCOMPARE(runner().state().successLength, 3);
        QCOMPARE(runner().state().errorList, QStringList());
        const QJsonArray txs = s.txs(sender.address);
        QCOMPARE(txs.size(), 3);
        // Nonces start at 0 after the revert in init(). Nonce i going to receiver i proves the
        // order of the runs, not just their number.
        for (int i = 0; i < 3; ++i) {
            const QJsonObject tx = txs[i].toObject();
            QCOMPARE(tx.value("nonce").toInt(), i);
            QCOMPARE(tx.value("status").toInt(), 1);
            QCOMPARE(tx.value("to").toString().toLower(), receivers[i].address.toLower()); // in list order
            QCOMPARE(minus(s.balance(receivers[i].address), before[i]), QStringLiteral("0.500000000"));
        }
        // private keys never reach the log
        for (const LoggingModel& e : loggingProvider(*ref).state().entries)
            QVERIFY2(!e.message.contains(sender.privateKey.mid(2)), qPrintable(e.message));
    }

    void manyToOne()
    {
        const QList<Wallet> senders{wallet(s, 1, 2), wallet(s, 2, 3), wallet(s, 3, 4)};
        const Wallet receiver = wallet(s, 4, 5);
        const QString before = s.balance(receiver.address);
        QVERIFY(runner().transferMoreOne(QStringLiteral("1"), QStringLiteral("ETH"), QStringLiteral("0"), senders,
                                         QStringLiteral("默认Gas"), QStringLiteral("ETH"), receiver));
        waitDone();
        QCOMPARE(runner().state().successLength, 3);
        QCOMPARE(runner().state().errorList, QStringList());
        // The receiver pays no fees, so its gain is exactly 3 x 1 ether.
        QCOMPARE(minus(s.balance(receiver.address), before), QStringLiteral("3.000000000"));
    }

    void manyToManyUsesToAdd()
    {
        const QString target = s.address(4);
        const QString before = s.balance(target);
        // the second wallet has no toAdd: its run fails in the worker
        const QList<Wallet> ws{wallet(s, 0, 7, target), wallet(s, 1, 8)};
        QVERIFY(runner().transferMoreMore(QStringLiteral("0.25"), QStringLiteral("0"), ws, QStringLiteral("默认Gas")));
        waitDone();
        QCOMPARE(runner().state().successLength, 1);
        // The failed wallet is listed by its serial 8, not by its account index 1. The other
        // wallet's transfer still counts as a success.
        QCOMPARE(runner().state().errorList, QStringList{QStringLiteral("8")});
        QCOMPARE(minus(s.balance(target), before), QStringLiteral("0.250000000"));
    }

    void tokenTransferCountedByTxLine()
    {
        const Wallet sender = wallet(s, 0, 1);
        const Wallet receiver = wallet(s, 1, 2);
        // The minted amount is in the token's smallest unit. With six decimals this is 5 tokens,
        // and the 1.5 sent below arrives as 1500000.
        s.command("mint", {{"to", sender.address}, {"amount", "5000000"}});
        QVERIFY(runner().transferMoreOne(QStringLiteral("1.5"), QStringLiteral("ETH"), QStringLiteral("0"), {sender},
                                         QStringLiteral("默认Gas"), s.usdc(), receiver));
        waitDone();
        QCOMPARE(runner().state().successLength, 1);
        QCOMPARE(s.tokenBalance(receiver.address), QStringLiteral("1500000"));
    }

    void revertedTokenTransferFails()
    {
        const Wallet sender = wallet(s, 2, 3);
        // 10 units are only 0.00001 token, far less than the 1 token sent, so the contract
        // reverts. No balance was read in this test, so the runner has nothing known for sure on
        // which to refuse the batch beforehand.
        s.command("mint", {{"to", sender.address}, {"amount", "10"}});
        // over the proxy ("ARB"), gas estimation passes and the transfer is mined reverted
        QVERIFY(runner().transferMoreOne(QStringLiteral("1"), QStringLiteral("ARB"), QStringLiteral("0"), {sender},
                                         QStringLiteral("默认Gas"), s.usdc(), wallet(s, 1, 2)));
        waitDone();
        QCOMPARE(runner().state().successLength, 0);
        QCOMPARE(runner().state().errorList, QStringList{QStringLiteral("3")});
        const QJsonArray txs = s.txs(sender.address);
        // One mined transaction with status 0 shows that the run failed on chain and not before
        // sending.
        QCOMPARE(txs.size(), 1);
        QCOMPARE(txs[0].toObject().value("status").toInt(), 0);
    }

    void maxSendsTheBalanceMinusTheReserve()
    {
        const Wallet sender = wallet(s, 3, 4);
        // The fee comes out of the same balance, so "100%" cannot mean the whole of it. The
        // success count shows that the transfer went through, and the check on the rest shows that
        // little was held back.
        QVERIFY(runner().transferOneMore(QStringLiteral("100%"), QStringLiteral("ETH"), QStringLiteral("0"), sender,
                                         QStringLiteral("默认Gas"), {wallet(s, 4, 5)}, QStringLiteral("ETH")));
        waitDone();
        QCOMPARE(runner().state().successLength, 1);
        // what stays: at most the reserve 0.0001 plus the fee allowance
        QVERIFY2(s.balance(sender.address).toDouble() / 1e18 < 0.01, qPrintable(s.balance(sender.address)));
    }

    void refusedWithoutUrlOrWithBadGas()
    {
        // A copy, not a reference, so the comparison at the end shows that a refused call leaves
        // the state untouched.
        const TransferBatchState before = runner().state();
        QVERIFY(!runner().transferMoreOne(QStringLiteral("1"), QStringLiteral("BSC"), QStringLiteral("0"),
                                          {wallet(s, 0, 1)}, QStringLiteral("默认Gas"), QStringLiteral("BNB"),
                                          wallet(s, 1, 2)));
        // The chain is registered here, so the gas text "1.5" is the reason for the refusal, as in
        // the "decimal" row of gasText().
        QVERIFY(!runner().transferOneMore(QStringLiteral("1"), QStringLiteral("ETH"), QStringLiteral("0"),
                                          wallet(s, 0, 1), QStringLiteral("1.5"), {wallet(s, 1, 2)},
                                          QStringLiteral("ETH")));
        QCOMPARE(runner().state(), before);
    }

    void oneSenderTwoBatchesTakeTurns()
    {
        // Two batches from the same sender started together (here: two many-to-one batches): the
        // second waits for the first; both transfers are mined with consecutive nonces.
        const Wallet sender = wallet(s, 0, 1);
        // Counts the completion callbacks of both batches. The state describes only the later
        // batch, so waiting on isDone would not show that both had ended.
        int done = 0;
        QVERIFY(runner().transferMoreOne(QStringLiteral("0.1"), QStringLiteral("ETH"), QStringLiteral("0"), {sender},
                                         QStringLiteral("默认Gas"), QStringLiteral("ETH"), wallet(s, 1, 2),
                                         [&] { ++done; }));
        // The wallet's entry in the queue exists as soon as the call returns, and the running
        // batch is counted too: 1 now, 2 after the second call, 0 when both have ended.
        QCOMPARE(WalletLocks::instance().queued(sender.address), 1);
        QVERIFY(runner().transferMoreOne(QStringLiteral("0.2"), QStringLiteral("ETH"), QStringLiteral("0"), {sender},
                                         QStringLiteral("默认Gas"), QStringLiteral("ETH"), wallet(s, 2, 3),
                                         [&] { ++done; }));
        QCOMPARE(WalletLocks::instance().queued(sender.address), 2);
        QTRY_COMPARE_WITH_TIMEOUT(done, 2, 120000);
        const QJsonArray txs = s.txs(sender.address);
        QCOMPARE(txs.size(), 2);
        // Both transfers being mined with nonces 0 and 1 shows the turns were kept. Two runs at
        // the same time could both pick nonce 0, and only one of them could be mined.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(txs[i].toObject().value("nonce").toInt(), i);
            QCOMPARE(txs[i].toObject().value("status").toInt(), 1);
        }
        // The banner is the second batch's: the first batch's run, ended meanwhile, is not counted in it.
        QCOMPARE(runner().state().allLength, 1);
        QCOMPARE(runner().state().successLength, 1);
        QVERIFY(runner().state().errorList.isEmpty());
        QCOMPARE(WalletLocks::instance().queued(sender.address), 0);
    }

    void mixedBatchDetailsAndEvents()
    {
        // A success, a worker error, a wallet whose key did not decrypt and a stopped run: the state names
        // each failed wallet with its reason, and every run is reported with its outcome.
        struct Sink : JobEventSink {
            // Starts and ends are stored under the same job id, which is how of() links an address
            // to its outcome.
            QMap<quint64, JobStart> starts;
            QMap<quint64, std::pair<JobOutcome, QString>> ends;
            void jobStarted(const JobStart& j) override { starts.insert(j.id, j); }
            void jobLine(quint64, const QString&) override {}
            void jobEnded(quint64 id, JobOutcome o, const QString& r) override { ends.insert(id, {o, r}); }
            std::pair<JobOutcome, QString> of(const QString& address) const
            {
                // Returns the first job found for the address. That is enough because each wallet
                // here runs once.
                for (auto it = starts.begin(); it != starts.end(); ++it)
                    if (it->walletAddress == address)
                        return ends.value(it.key());
                // Reached when no job was started for the address. None of the outcomes expected
                // below is interrupted, so a missing start makes the comparison fail.
                return {JobOutcome::interrupted, QString()};
            }
        } sink;
        // The sink lives on this function's stack and is registered by address. It has to stay
        // registered through both batches and be removed before the function returns.
        jobEvents::setSink(&sink);
        const Wallet good = wallet(s, 1, 2);
        Wallet noKey = wallet(s, 2, 3);
        // The private key itself stays valid, so it is secretError alone that must stop the run.
        // The empty transaction list below confirms that nothing was sent.
        noKey.secretError = QStringLiteral("keyring locked");
        Wallet broken = wallet(s, 3, 4);
        // Only the address is damaged, so this run gets past the key check and fails with the
        // worker's own "error info: " text.
        broken.address = QStringLiteral("not-an-address");
        const Wallet receiver = wallet(s, 4, 5);
        QVERIFY(runner().transferMoreOne(QStringLiteral("0.1"), QStringLiteral("ETH"), QStringLiteral("0"),
                                         {good, noKey, broken}, QStringLiteral("默认Gas"), QStringLiteral("ETH"),
                                         receiver));
        waitDone();
        const QDateTime firstDone = runner().state().updated;
        QVERIFY(firstDone.isValid());
        QCOMPARE(runner().state().successLength, 1);
        // errorList holds serials and errorDetails holds names with reasons, both in the order of
        // the senders.
        QCOMPARE(runner().state().errorList, QStringList({QStringLiteral("3"), QStringLiteral("4")}));
        const QStringList details = runner().state().errorDetails;
        QCOMPARE(details.size(), 2);
        QCOMPARE(details[0], QStringLiteral("acc3: 私钥无法解密: keyring locked"));
        QVERIFY2(details[1].startsWith(QStringLiteral("acc4: error info: ")), qPrintable(details[1]));
        QCOMPARE(s.txs(noKey.address).size(), 0);

        // A stopped run (still in its delay): nothing is sent.
        const Wallet slow = wallet(s, 0, 1);
        // The delay of "60" keeps the run waiting well past the pause below, so stop() reaches it
        // before anything is sent.
        QVERIFY(runner().transferMoreOne(QStringLiteral("0.1"), QStringLiteral("ETH"), QStringLiteral("60"), {slow},
                                         QStringLiteral("默认Gas"), QStringLiteral("ETH"), receiver));
        QTest::qWait(1500);
        runner().stop();
        waitDone(15000);
        // Only the stopped wallet is listed, so a new batch does not inherit the failures of the
        // previous one.
        QCOMPARE(runner().state().errorDetails, QStringList{QStringLiteral("acc1: 已被用户停止")});
        QCOMPARE(s.txs(slow.address).size(), 0);
        jobEvents::setSink(nullptr);

        // The state lists failed and stopped runs alike as errors. The events keep them apart as
        // fail and stopped.
        QCOMPARE(sink.of(good.address).first, JobOutcome::success);
        QCOMPARE(sink.of(noKey.address), std::make_pair(JobOutcome::fail, QStringLiteral("私钥无法解密: keyring locked")));
        QCOMPARE(sink.of(broken.address).first, JobOutcome::fail);
        QCOMPARE(sink.of(slow.address).first, JobOutcome::stopped);
        // Covers the jobs of both batches, including the one whose key could not be decrypted.
        for (const JobStart& j : sink.starts) {
            QCOMPARE(j.source, QStringLiteral("transfer"));
            QCOMPARE(j.chain, QStringLiteral("ETH"));
            // Looks for the keys of all accounts used in these tests, not only the job's own. The
            // first two characters are left off, so a key passed without a 0x prefix would be
            // found as well.
            for (int i = 0; i < 5; ++i)
                QVERIFY(!j.arguments.join(' ').contains(s.key(i).mid(2)));
        }
    }

    void failedRunsAndClear()
    {
        // a receiver without an address: the worker ends with "error info: " and the run counts as failed
        Wallet bad = wallet(s, 1, 9);
        bad.address.clear();
        QVERIFY(runner().transferOneMore(QStringLiteral("0.1"), QStringLiteral("ETH"), QStringLiteral("0"),
                                         wallet(s, 0, 1), QStringLiteral("0"), {bad}, QStringLiteral("ETH")));
        waitDone();
        // In a one-to-many batch the failure is listed under the receiver's serial 9, not the
        // sender's 1. In the many-to-one tests it is the sender's serial, so the entry names the
        // wallet that varies within the batch.
        QCOMPARE(runner().state().errorList, QStringList{QStringLiteral("9")});
        QCOMPARE(runner().state().successLength, 0);
        // Called after a failed batch, so the check below shows that the error list and the batch
        // length are reset and that the state is closed and done again.
        runner().clear();
        const TransferBatchState& st = runner().state();
        QVERIFY(!st.isOpen && st.isDone && st.errorList.isEmpty() && st.allLength == 0 && st.successLength == 0);
    }
};

// Provides a core application without a GUI: the waits need an event loop but no display. The moc
// file is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestTransferRunner)
#include "tst_transfer_runner.moc"
