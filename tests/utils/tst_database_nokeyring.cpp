// Storage when no Secret Service can be reached: secrets are refused, never written in clear.
#include "support/db_fixture.h"
#include "support/key_fixture.h"
#include "support/wallet_fixtures.h"
#include "provider/import_wallet_data_provider.h"
#include "utils/database.h"
#include "utils/notices.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestDatabaseNoKeyring : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
private slots:
    void initTestCase()
    {
        // No session bus at all: the secret store cannot answer.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qor-no-bus");
    }

    void secretsRefusedEverythingElseWorks()
    {
        const QString path = m_dir.filePath("nokey.db");
        DatabaseHelper db(std::make_shared<KeychainSecretStore>(QStringLiteral("QOR-test-nobus")));
        QVERIFY(db.initDatabase(path).isOk());
        QSignalSpy toasts(&Notices::instance(), &Notices::toastRequested);

        Wallet w;
        w.accountName = "acct";
        w.serialNum = 1;
        w.address = "0xabc";
        w.privateKey = "0xsupersecret";
        auto r = db.addWallet(w);
        QVERIFY(!r.isOk());
        QCOMPARE(dbraw::scalar(path, "SELECT count(*) FROM wallet").toInt(), 0);

        // A record without secrets is stored; reads work.
        Wallet plain = w;
        plain.privateKey.clear();
        QVERIFY(db.addWallet(plain).isOk());
        RPC chain;
        chain.rpcName = "ETH";
        chain.rpcUrl = "http://127.0.0.1:8545";
        QVERIFY(db.addRPC(chain).isOk());
        QCOMPARE(db.getRPCs().value().size(), 1);

        QVERIFY(r.error().contains(QStringLiteral("未保存")));
        QCOMPARE(toasts.count(), 0); // the caller shows the refusal (a toast of its own)
    }

    // A file with encrypted values, and no secret service at all this time.
    void encryptedFileWithoutService()
    {
        const QString path = m_dir.filePath("enc.db");
        keyfix::seed(path, std::make_shared<keyfix::FakeStore>());
        DatabaseHelper db(std::make_shared<KeychainSecretStore>(QStringLiteral("QOR-test-nobus")));
        QVERIFY(db.initDatabase(path).isOk());
        keyfix::checkKeyUnusable(db, path);
    }

    // A 10,000-row import with no secret service: it stops at the first row, with one toast, and lists
    // nothing that is not stored.
    void importStopsAtTheFirstRow()
    {
        const QString dir = m_dir.filePath("imp");
        walletfx::usePrefs(dir);
        DatabaseHelper::instance().setSecretStore(std::make_shared<KeychainSecretStore>(QStringLiteral("QOR-test-nobus")));
        QVERIFY(walletfx::openDatabase(dir).isOk());
        ImportWalletDataNotifier n;
        walletfx::ToastRecorder toasts;
        QVERIFY(!n.importFile(walletfx::writeFile(dir, "big.csv", walletfx::csvFile(10000))));
        QCOMPARE(toasts.texts.size(), 1);
        QVERIFY2(toasts.last().startsWith(QStringLiteral("文件导入失败：第2行：")), qPrintable(toasts.last()));
        QVERIFY(n.state().wallets.isEmpty());
        QVERIFY(!n.state().isLoading);
        QCOMPARE(dbraw::scalar(dir + "/qor.db", "SELECT count(*) FROM wallet").toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDatabaseNoKeyring)
#include "tst_database_nokeyring.moc"
