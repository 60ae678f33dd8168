// The wallet list state: start-up load, ticks, select-all with a filter, filtering and deletions.
#include "provider/import_wallet_data_provider.h"
#include "support/test_env.h"
#include "support/wallet_fixtures.h"

#include <QtTest>

// Checks the wallet list notifier through its published state: the full list, the filtered list,
// the ticked names and the all-ticked flag. Each test makes its own notifier and fills it with
// load(), which imports a generated CSV into a new numbered database, so wallets from one test
// don't reach the next. DatabaseHelper is shared by the whole process, and the last test closes
// it, so a test added after it has to open a database first.
class TstWalletListState : public QObject {
    Q_OBJECT
    QString m_dir;
    // Raised before use, so after load() it still names the directory just filled: the first load
    // uses db1 and leaves 1 here.
    int m_run = 0;

    // A notifier holding wallets w1..wn (imported into a fresh database).
    void load(ImportWalletDataNotifier& n, int count)
    {
        const QString dir = m_dir + QStringLiteral("/db%1").arg(++m_run);
        // A QVERIFY here would return only from this helper and the test would go on with an empty
        // notifier; qFatal ends the program instead.
        if (auto r = walletfx::openDatabase(dir); !r)
            qFatal("database: %s", qPrintable(r.error()));
        if (!n.importFile(walletfx::writeFile(dir, QStringLiteral("w.csv"), walletfx::csvFile(count))))
            qFatal("import failed");
    }
    static QStringList names(const QList<Wallet>& ws)
    {
        QStringList out;
        for (const Wallet& w : ws)
            out.append(w.accountName);
        return out;
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        m_dir = QDir::homePath() + QStringLiteral("/state");
        walletfx::usePrefs(m_dir);
    }

    void initWalletsOnlyWhenFileExisted()
    {
        ImportWalletDataNotifier a;
        load(a, 3);
        const QString dir = m_dir + QStringLiteral("/db%1").arg(m_run);
        ImportWalletDataNotifier fresh;
        fresh.initWallets(); // the database was created in this run: nothing loaded
        QVERIFY(fresh.state().wallets.isEmpty());
        // The same path is opened a second time, and now the file is already there, which is what
        // lets initWallets() load it.
        QVERIFY(walletfx::openDatabase(dir).isOk()); // reopened: the file existed
        ImportWalletDataNotifier again;
        again.initWallets();
        QCOMPARE(names(again.state().wallets), (QStringList{"w1", "w2", "w3"}));
        QCOMPARE(again.state().filterWallets, again.state().wallets);
    }

    void ticks()
    {
        ImportWalletDataNotifier n;
        load(n, 4);
        n.setActive("w3");
        n.setActive("w1");
        // Ticks keep the order they were made in, not list order; a second setActive() on a ticked
        // name removes it.
        QCOMPARE(n.state().selectAccounts, (QStringList{"w3", "w1"}));
        n.setActive("w3");
        QCOMPARE(n.state().selectAccounts, QStringList{"w1"});
        QVERIFY(!n.state().isAllActive);
        n.clearActive();
        QVERIFY(n.state().selectAccounts.isEmpty());
        // Attached after the first clearActive(), whose change would otherwise be counted.
        QSignalSpy spy(&n, &NotifierBase::changed);
        n.clearActive(); // nothing ticked: nothing published
        QCOMPARE(spy.count(), 0);
    }

    void selectAllWithFilter()
    {
        ImportWalletDataNotifier n;
        load(n, 12);
        n.setActive("w2"); // hidden by the filter below: dropped by select-all
        n.filterWallet("w1");
        QCOMPARE(names(n.state().filterWallets), (QStringList{"w1", "w10", "w11", "w12"}));
        n.setAllActive();
        QVERIFY(n.state().isAllActive);
        QCOMPARE(n.state().selectAccounts, (QStringList{"w1", "w10", "w11", "w12"}));
        n.setAllActive();
        QVERIFY(!n.state().isAllActive);
        QVERIFY(n.state().selectAccounts.isEmpty());
    }

    void filterByNameOrAddress()
    {
        ImportWalletDataNotifier n;
        load(n, 20);
        n.setActive("w5");
        // The last six characters of an address match one wallet, so the filter searches addresses
        // as well as names.
        n.filterWallet(walletfx::address(17).right(6));
        QCOMPARE(names(n.state().filterWallets), QStringList{"w17"});
        n.filterWallet("W1"); // case-sensitive
        QVERIFY(n.state().filterWallets.isEmpty());
        n.filterWallet(QString());
        QCOMPARE(n.state().filterWallets.size(), 20);
        QVERIFY(n.state().selectAccounts.isEmpty()); // the filters hid w5: its tick went with it
    }

    void deleteOneAndTicked()
    {
        ImportWalletDataNotifier n;
        load(n, 6);
        n.setActive("w2");
        n.setActive("w4");
        QVERIFY(n.clearWallet("w2").isOk());
        QCOMPARE(names(n.state().wallets), (QStringList{"w1", "w3", "w4", "w5", "w6"}));
        QCOMPARE(n.state().selectAccounts, QStringList{"w4"}); // other ticks stay
        // "w" matches all five wallets left, so select-all ticks them even though w4 was ticked
        // already; unticking w6 then leaves w1, w3, w4 and w5 to delete.
        n.filterWallet("w");
        n.setAllActive();
        n.setActive("w6");
        QVERIFY(n.clearAnyWallet().isOk());
        QCOMPARE(names(n.state().wallets), QStringList{"w6"});
        QCOMPARE(names(n.state().filterWallets), QStringList{"w6"});
        QVERIFY(n.state().selectAccounts.isEmpty());
        QVERIFY(!n.state().isAllActive);
        // Read back from the database, to show the deletion was stored and not just published.
        QCOMPARE(names(DatabaseHelper::instance().getWallets().value()), QStringList{"w6"});
    }

    void deleteFailureReachesCaller()
    {
        ImportWalletDataNotifier n;
        load(n, 2);
        n.setActive("w1");
        // With the database closed both deletions must return an error and leave list and ticks as
        // they were.
        DatabaseHelper::instance().close();
        QVERIFY(!n.clearWallet("w1").isOk());
        QVERIFY(!n.clearAnyWallet().isOk());
        QCOMPARE(n.state().wallets.size(), 2); // not published
        QCOMPARE(n.state().selectAccounts, QStringList{"w1"});
    }
};

QTEST_GUILESS_MAIN(TstWalletListState)
#include "tst_wallet_list_state.moc"
