// Storage against a real file and the real Secret Service (gnome-keyring in the test's D-Bus session).
#include "support/db_fixture.h"
#include "support/test_env.h"
#include "utils/crypto.h"
#include "utils/database.h"
#include "utils/notices.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
Wallet wallet(int n, const QString& name, const QString& key = QStringLiteral("0xkey"))
{
    Wallet w;
    w.serialNum = n;
    w.accountName = name;
    w.address = QStringLiteral("0x%1").arg(n, 40, 10, QLatin1Char('0'));
    w.privateKey = key;
    w.tw = QStringLiteral("tw%1").arg(n);
    w.dcToken = QStringLiteral("dc-token-%1").arg(n);
    w.email = QStringLiteral("a%1@example.org").arg(n);
    w.ip = QStringLiteral("10.0.0.%1").arg(n);
    w.toAdd = QStringLiteral("0xdest%1").arg(n);
    return w;
}
QStringList names(const QList<Wallet>& ws)
{
    QStringList out;
    for (const auto& w : ws) out << w.accountName;
    return out;
}
}

class TestDatabase : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // A service name of its own, so parallel tests never share or replace this test's key.
    QString m_service = QStringLiteral("QOR-test-%1").arg(QCoreApplication::applicationPid());
    std::shared_ptr<KeychainSecretStore> m_store = std::make_shared<KeychainSecretStore>(m_service);

    QString freshPath(const char* name) { return m_dir.filePath(QLatin1String(name)); }

private slots:
    void firstStartCreatesSchemaVersion1()
    {
        const QString path = freshPath("first.db");
        DatabaseHelper db(m_store);
        QVERIFY(db.initDatabase(path).isOk());
        QVERIFY(!db.existedAtStart());
        QCOMPARE(dbraw::scalar(path, "PRAGMA user_version").toInt(), 1);
        QCOMPARE(dbraw::scalar(path, "PRAGMA journal_mode").toString(), QStringLiteral("wal"));
        QCOMPARE(dbraw::scalar(path, "SELECT group_concat(name || ':' || type || ':' || pk, ',') FROM pragma_table_info('wallet')").toString(),
                 QStringLiteral("accountName:TEXT:1,serialNum:INTEGER:0,address:TEXT:0,privateKey:TEXT:0,tw:TEXT:0,"
                                "dcToken:TEXT:0,email:TEXT:0,ip:TEXT:0,toAdd:TEXT:0"));
        QCOMPARE(dbraw::scalar(path, "SELECT group_concat(name || ':' || type || ':' || pk, ',') FROM pragma_table_info('rpc')").toString(),
                 QStringLiteral("rpcName:TEXT:1,rpcUrl:TEXT:0,capmonsterApi:TEXT:0,cap2Api:TEXT:0,anticapApi:TEXT:0,"
                                "yescapApi:TEXT:0,okexApi:TEXT:0,bnApi:TEXT:0,browserName:TEXT:0,"
                                "clearCacheStatus:INTEGER:0,closeStatus:INTEGER:0"));
        QCOMPARE(dbraw::scalar(path, "SELECT count(*) FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE 'sqlite_autoindex%'").toInt(), 2);
        QVERIFY(db.getWallets().value().isEmpty());
        QVERIFY(db.getRPCs().value().isEmpty());
        db.close();

        DatabaseHelper again(m_store);
        QVERIFY(again.initDatabase(path).isOk());
        QVERIFY(again.existedAtStart());
    }

    void replaceOnConflictMovesRowLast()
    {
        DatabaseHelper db(m_store);
        QVERIFY(db.initDatabase(freshPath("order.db")).isOk());
        for (auto w : {wallet(1, "a"), wallet(2, "b"), wallet(3, "c")})
            QVERIFY(db.addWallet(w).isOk());
        Wallet changed = wallet(9, "a", "0xnew");
        QVERIFY(db.addWallet(changed).isOk());
        auto ws = db.getWallets();
        QVERIFY(ws.isOk());
        QCOMPARE(names(ws.value()), QStringList({"b", "c", "a"}));
        QCOMPARE(ws.value().last(), changed);

        Wallet upd = wallet(2, "b", "0xupdated");
        upd.toAdd = "0xother";
        QCOMPARE(db.updateWallet(upd).value(), 1);
        QCOMPARE(db.updateWallet(wallet(7, "nobody")).value(), 0);
        QCOMPARE(db.getWallets().value().at(0), upd);
        QCOMPARE(db.deleteWallet("c").value(), 1);
        QCOMPARE(db.deleteWallet("c").value(), 0);
        QCOMPARE(names(db.getWallets().value()), QStringList({"b", "a"}));
    }

    void secretsAreEncryptedOnDisk()
    {
        const QString path = freshPath("secret.db");
        DatabaseHelper db(m_store);
        QVERIFY(db.initDatabase(path).isOk());
        Wallet w = wallet(1, "acct", "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
        w.ip = QStringLiteral("socks5://proxyuser:proxy-pass-77@10.0.0.1:1080"); // a proxy's password is a secret too
        QVERIFY(db.addWallet(w).isOk());
        Wallet noDc = wallet(2, "acct2");
        noDc.dcToken.clear();
        QVERIFY(db.addWallet(noDc).isOk());
        RPC shared;
        shared.rpcName = "rpc";
        shared.rpcUrl = "rpc";
        shared.okexApi = "okkey;pass;secret";
        shared.bnApi = "bnkey;bnsecret";
        shared.capmonsterApi = "cap";
        shared.browserName = "adspower";
        shared.clearCacheStatus = 1;
        QVERIFY(db.addRPC(shared).isOk());

        const QString storedKey = dbraw::scalar(path, "SELECT privateKey FROM wallet WHERE accountName='acct'").toString();
        QVERIFY(storedKey.startsWith("qenc1:"));
        QVERIFY(!storedKey.contains("4c0883a6"));
        QVERIFY(dbraw::scalar(path, "SELECT dcToken FROM wallet WHERE accountName='acct'").toString().startsWith("qenc1:"));
        QCOMPARE(dbraw::scalar(path, "SELECT dcToken FROM wallet WHERE accountName='acct2'").toString(), QString());
        QVERIFY(dbraw::scalar(path, "SELECT ip FROM wallet WHERE accountName='acct'").toString().startsWith("qenc1:"));
        QCOMPARE(dbraw::scalar(path, "SELECT address FROM wallet WHERE accountName='acct'").toString(), w.address);
        for (const char* col : {"okexApi", "bnApi", "capmonsterApi"})
            QVERIFY(dbraw::scalar(path, QStringLiteral("SELECT %1 FROM rpc").arg(col)).toString().startsWith("qenc1:"));
        QCOMPARE(dbraw::scalar(path, "SELECT browserName FROM rpc").toString(), QStringLiteral("adspower"));
        QVERIFY(dbraw::scalar(path, "SELECT cap2Api FROM rpc").isNull());

        // The key is in the secret store, not in the file.
        QFile f(path + "-wal");
        QByteArray all;
        if (f.open(QIODevice::ReadOnly)) all += f.readAll();
        QFile main(path);
        QVERIFY(main.open(QIODevice::ReadOnly));
        all += main.readAll();
        QVERIFY(!all.contains("4c0883a69102937d"));
        QVERIFY(!all.contains("okkey;pass"));
        QVERIFY(!all.contains("proxy-pass-77") && !all.contains("proxyuser"));

        QCOMPARE(db.getWallets().value().at(0), w);
        QCOMPARE(db.getRPCs().value().at(0), shared);
        DatabaseHelper reopened(m_store); // a new start reads with the stored key
        QVERIFY(reopened.initDatabase(path).isOk());
        QCOMPARE(reopened.getWallets().value().at(0), w);
    }

    void legacyPlainValuesReadAndEncryptedOnNextWrite()
    {
        const QString path = freshPath("legacy.db");
        {
            DatabaseHelper db(m_store);
            QVERIFY(db.initDatabase(path).isOk());
        }
        QVERIFY(dbraw::exec(path, "INSERT INTO wallet VALUES ('old', 4, '0xabc', '0xplainkey', 't', 'plaindc', 'e', 'i', '0xto')"));
        QVERIFY(dbraw::exec(path, "INSERT INTO rpc (rpcName, rpcUrl, okexApi) VALUES ('ETH', 'http://127.0.0.1:8545', 'plain;ok;x')"));
        DatabaseHelper db(m_store);
        QVERIFY(db.initDatabase(path).isOk());
        auto ws = db.getWallets().value();
        QCOMPARE(ws.size(), 1);
        QCOMPARE(ws[0].privateKey, QStringLiteral("0xplainkey"));
        QCOMPARE(ws[0].ip, QStringLiteral("i"));
        QCOMPARE(ws[0].serialNum, 4);
        auto rpcs = db.getRPCs().value();
        QCOMPARE(rpcs[0].okexApi, std::optional<QString>("plain;ok;x"));
        QVERIFY(!rpcs[0].bnApi.has_value()); // NULL key columns read as none
        QVERIFY(!rpcs[0].clearCacheStatus.has_value());

        QCOMPARE(db.updateWallet(ws[0]).value(), 1);
        QVERIFY(db.addRPC(rpcs[0]).isOk());
        QVERIFY(dbraw::scalar(path, "SELECT privateKey FROM wallet").toString().startsWith("qenc1:"));
        QVERIFY(dbraw::scalar(path, "SELECT ip FROM wallet").toString().startsWith("qenc1:"));
        QVERIFY(dbraw::scalar(path, "SELECT okexApi FROM rpc").toString().startsWith("qenc1:"));
        QVERIFY(dbraw::scalar(path, "SELECT bnApi FROM rpc").isNull());
        QCOMPARE(db.getWallets().value().at(0).privateKey, QStringLiteral("0xplainkey"));
        QCOMPARE(db.getWallets().value().at(0).ip, QStringLiteral("i"));

        // A row with NULL columns (never written by the program) is read with empty texts, not dropped.
        QVERIFY(dbraw::exec(path, "INSERT INTO wallet (accountName, serialNum) VALUES ('bare', 9)"));
        auto all = db.getWallets().value();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[1].accountName, QStringLiteral("bare"));
        QCOMPARE(all[1].privateKey, QString());
        QCOMPARE(all[1].address, QString());
    }

    void undecryptableValueIsReportedAndNeverOverwritten_data()
    {
        QTest::addColumn<bool>("replaceKey"); // true: key replaced in the store; false: value damaged
        QTest::newRow("key replaced") << true;
        QTest::newRow("value damaged") << false;
    }
    void undecryptableValueIsReportedAndNeverOverwritten()
    {
        QFETCH(bool, replaceKey);
        const QString path = freshPath(replaceKey ? "wrongkey.db" : "damaged.db");
        const QString service = m_service + (replaceKey ? "-wk" : "-dm");
        auto store = std::make_shared<KeychainSecretStore>(service);
        DatabaseHelper db(store);
        QVERIFY(db.initDatabase(path).isOk());
        QVERIFY(db.addWallet(wallet(1, "acct", "0xsecret")).isOk());
        if (replaceKey) {
            QVERIFY(store->write(DatabaseHelper::kKeyName, crypto::randomBytes(32).value()).isOk());
            db.forgetKey();
        } else {
            QVERIFY(dbraw::exec(path, "UPDATE wallet SET privateKey = 'qenc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'"));
        }
        const QString before = dbraw::scalar(path, "SELECT privateKey FROM wallet").toString();

        QSignalSpy toasts(&Notices::instance(), &Notices::toastRequested);
        auto ws = db.getWallets();
        QVERIFY(ws.isOk()); // the rest of the program keeps working
        QCOMPARE(ws.value().size(), 1);
        QCOMPARE(ws.value()[0].address, wallet(1, "acct").address);
        QCOMPARE(ws.value()[0].privateKey, QString()); // never the stored text, never guessed
        QVERIFY(!ws.value()[0].secretError.isEmpty());
        QCOMPARE(toasts.count(), 1);

        // Writing the record back (an import update) keeps the stored value as it was.
        QCOMPARE(db.updateWallet(ws.value()[0]).value(), 1);
        QCOMPARE(dbraw::scalar(path, "SELECT privateKey FROM wallet").toString(), before);
        if (replaceKey) // a key that opens none of the stored values is never used to write
            QVERIFY(!db.addWallet(wallet(2, "other", "0xother")).isOk());
    }

    void nonDatabaseFileIsLeftUntouched()
    {
        const QString path = freshPath("notadb.db");
        const QByteArray content = QByteArray("this is a text file, not a database\n").repeated(50);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        DatabaseHelper db(m_store);
        auto r = db.initDatabase(path);
        QVERIFY(!r.isOk());
        QVERIFY2(r.error().contains("not a database"), qPrintable(r.error()));
        QVERIFY(!db.isOpen());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
        QVERIFY(!QFile::exists(path + "-wal"));
    }

    void transactionBatchesWrites()
    {
        const QString path = freshPath("batch.db");
        DatabaseHelper db(m_store);
        QVERIFY(db.initDatabase(path).isOk());
        QVERIFY(db.beginTransaction().isOk());
        QVERIFY(db.addWallet(wallet(1, "x")).isOk());
        QVERIFY(db.addWallet(wallet(2, "y")).isOk());
        QVERIFY(db.commitTransaction().isOk());
        QVERIFY(db.beginTransaction().isOk());
        QVERIFY(db.addWallet(wallet(3, "z")).isOk());
        db.rollbackTransaction();
        QCOMPARE(names(db.getWallets().value()), QStringList({"x", "y"}));
    }
};

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
