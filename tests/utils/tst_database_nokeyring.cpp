// Storage when no Secret Service can be reached: secrets are refused, never written in clear.
#include "support/db_fixture.h"
#include "support/key_fixture.h"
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
};

QTEST_GUILESS_MAIN(TestDatabaseNoKeyring)
#include "tst_database_nokeyring.moc"
