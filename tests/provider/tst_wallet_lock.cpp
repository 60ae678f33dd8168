// One wallet, one job at a time: the order in which waiters get a wallet, and giving up a wait.
#include "provider/wallet_lock.h"

#include <QTest>

class TestWalletLock : public QObject {
    Q_OBJECT
private slots:
    void waitersServedInOrder()
    {
        WalletLocks& l = WalletLocks::instance();
        QStringList granted;
        bool now = false;
        const quint64 a = l.acquire("0xAbC", [&] { granted << "a"; }, &now);
        QVERIFY(now); // free: held at once, without a call
        const quint64 b = l.acquire("0xabc", [&] { granted << "b"; }, &now); // case does not matter
        QVERIFY(!now && l.waiting(b));
        const quint64 c = l.acquire("0xABC", [&] { granted << "c"; }, &now);
        QVERIFY(!now);
        const quint64 other = l.acquire("0xdef", [&] { granted << "other"; }, &now);
        QVERIFY(now); // another wallet does not wait
        QCOMPARE(l.queued("0xabc"), 3);
        l.release(a);
        QVERIFY(granted.isEmpty()); // the next one goes from the event loop
        QTRY_COMPARE(granted, QStringList{"b"});
        QVERIFY(!l.waiting(b) && l.waiting(c));
        l.release(b);
        QTRY_COMPARE(granted, QStringList({"b", "c"}));
        l.release(c);
        l.release(other);
        l.release(c); // twice: ignored
        QCOMPARE(l.queued("0xabc"), 0);
    }

    void givingUpAWait()
    {
        WalletLocks& l = WalletLocks::instance();
        QStringList granted;
        bool now = false;
        const quint64 a = l.acquire("w", [&] { granted << "a"; }, &now);
        const quint64 b = l.acquire("w", [&] { granted << "b"; }, &now);
        const quint64 c = l.acquire("w", [&] { granted << "c"; }, &now);
        l.release(b); // a waiter gives up: nothing changes for the holder
        QTest::qWait(20);
        QVERIFY(granted.isEmpty());
        l.release(a);
        // The next in line gives up before its turn came through the event loop: the one after it gets it.
        const quint64 d = l.acquire("w", [&] { granted << "d"; }, &now);
        l.release(c);
        QTRY_COMPARE(granted, QStringList{"d"});
        l.release(d);
        QCOMPARE(l.queued("w"), 0);
        // No wallet: nothing to wait for.
        QCOMPARE(l.acquire("", [&] { granted << "x"; }, &now), 0u);
        QVERIFY(now);
    }
};

QTEST_GUILESS_MAIN(TestWalletLock)
#include "tst_wallet_lock.moc"
