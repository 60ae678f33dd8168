// A database file with a damaged page: the user is told on screen, and nothing is written into it.
#include "provider/import_wallet_data_provider.h"
#include "support/db_fixture.h"
#include "support/key_fixture.h"
#include "support/test_env.h"
#include "support/wallet_fixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
QByteArray fileHash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// 300 wallets over many pages, then one page in the middle overwritten.
void makeDamaged(const QString& path)
{
    {
        DatabaseHelper db(std::make_shared<keyfix::FakeStore>());
        QVERIFY(db.initDatabase(path).isOk());
        QVERIFY(db.beginTransaction().isOk());
        for (int n = 1; n <= 300; ++n)
            QVERIFY(db.addWallet(keyfix::wallet(n)).isOk());
        QVERIFY(db.commitTransaction().isOk());
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.size() > 10 * 4096);
    QVERIFY(f.seek(5 * 4096));
    f.write(QByteArray(4096, char(0x5a)));
}
}

class TestDatabaseDamage : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    QString home() const { return m_tmp.path(); }
private slots:
    void initTestCase() { testenv::resetHome(); }

    void damagedFileIsReportedAndNotWritten()
    {
        const QString dir = home() + QStringLiteral("/dmg1");
        QDir().mkpath(dir);
        const QString path = dir + "/qor.db";
        makeDamaged(path);
        const QByteArray before = fileHash(path);

        DatabaseHelper db(std::make_shared<keyfix::FakeStore>());
        QVERIFY(db.initDatabase(path).isOk());
        QVERIFY2(db.damage().contains(QStringLiteral("已损坏")), qPrintable(db.damage()));
        QSignalSpy toasts(&Notices::instance(), &Notices::toastRequested);
        (void)db.getWallets(); // may read part of the rows or fail; either way the user is told
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), db.damage());
        auto w = db.addWallet(keyfix::wallet(999));
        QVERIFY(!w.isOk());
        QCOMPARE(w.error(), db.damage());
        QVERIFY(!db.deleteWallet("acct1").isOk());
        QVERIFY(!db.addRPC(RPC{"ETH", "http://127.0.0.1:1"}).isOk());
        QCOMPARE(toasts.count(), 1);
        db.close();
        QCOMPARE(fileHash(path), before);
    }

    void importIntoADamagedFileFails()
    {
        const QString dir = home() + QStringLiteral("/dmg2");
        QDir().mkpath(dir);
        makeDamaged(dir + "/qor.db");
        const QByteArray before = fileHash(dir + "/qor.db");
        walletfx::usePrefs(dir);
        QVERIFY(walletfx::openDatabase(dir).isOk());
        walletfx::ToastRecorder toasts;
        ImportWalletDataNotifier n;
        n.initWallets();
        QCOMPARE(toasts.texts.size(), 1);
        QVERIFY(toasts.last().contains(QStringLiteral("已损坏")));
        // Whatever the list holds, an import writes nothing and says why.
        const QByteArray csv = n.state().wallets.isEmpty() ? walletfx::csvFile(2)
            : walletfx::csvHeader() + "\r\n" + QStringLiteral("1,x,%1,k,t,d,e,ip,to\r\n").arg(n.state().wallets.first().address).toUtf8();
        QVERIFY(!n.importFile(walletfx::writeFile(dir, "w.csv", csv)));
        QVERIFY2(toasts.last().startsWith(QStringLiteral("文件导入失败：第2行：数据库文件 qor.db 已损坏")), qPrintable(toasts.last()));
        DatabaseHelper::instance().close();
        QCOMPARE(fileHash(dir + "/qor.db"), before);
    }

    void healthyFilePassesTheCheck()
    {
        const QString path = home() + QStringLiteral("/ok.db");
        {
            DatabaseHelper db(std::make_shared<keyfix::FakeStore>());
            QVERIFY(db.initDatabase(path).isOk());
            QVERIFY(db.addWallet(keyfix::wallet(1)).isOk());
        }
        DatabaseHelper db(std::make_shared<keyfix::FakeStore>());
        QVERIFY(db.initDatabase(path).isOk());
        QVERIFY(db.damage().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDatabaseDamage)
#include "tst_database_damage.moc"
