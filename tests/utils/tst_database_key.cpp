// The database key: created only for a file without encrypted values when the store has no entry;
// read at most once; never replaced; a key that cannot be used is reported once and blocks every
// encrypted write. Scripted store for the edge cases, the real gnome-keyring for the rest.
#include "support/key_fixture.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace keyfix;

namespace secretservice {
QDBusMessage call(const QString& path, const QString& iface, const QString& method, const QVariantList& args)
{
    QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.secrets", path, iface, method);
    m.setArguments(args);
    return QDBusConnection::sessionBus().call(m, QDBus::Block, 20000);
}
QList<QDBusObjectPath> paths(const QVariant& v)
{
    QList<QDBusObjectPath> out;
    v.value<QDBusArgument>() >> out;
    return out;
}
// Items stored under this service name: unlocked and locked.
QList<QDBusObjectPath> items(const QString& service)
{
    QMap<QString, QString> attrs{{"server", service}, {"user", DatabaseHelper::kKeyName}};
    const QDBusMessage r = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                                {QVariant::fromValue(attrs)});
    if (r.type() != QDBusMessage::ReplyMessage)
        return {};
    return paths(r.arguments().at(0)) + paths(r.arguments().at(1));
}
quint64 modified(const QDBusObjectPath& item)
{
    const QDBusMessage r = call(item.path(), "org.freedesktop.DBus.Properties", "Get",
                                {"org.freedesktop.Secret.Item", "Modified"});
    return r.type() == QDBusMessage::ReplyMessage ? r.arguments().at(0).value<QDBusVariant>().variant().toULongLong() : 0;
}
bool lockDefaultCollection()
{
    const QDBusMessage alias = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias", {"default"});
    if (alias.type() != QDBusMessage::ReplyMessage)
        return false;
    const auto collection = alias.arguments().at(0).value<QDBusObjectPath>();
    const QDBusMessage r = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                                {QVariant::fromValue(QList<QDBusObjectPath>{collection})});
    return r.type() == QDBusMessage::ReplyMessage && !paths(r.arguments().at(0)).isEmpty();
}
}

class TestDatabaseKey : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_service = QStringLiteral("QOR-keytest-%1").arg(QCoreApplication::applicationPid());
    int m_n = 0;
    QString freshPath() { return m_dir.filePath(QStringLiteral("k%1.db").arg(++m_n)); }

private slots:
    void initTestCase()
    {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    }

    // ---- scripted store

    void failedReadIsAskedOnceAndBlocksWrites_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("cancelled or locked") << 0;
        QTest::newRow("no entry, file holds encrypted values") << 1;
        QTest::newRow("a key that opens none of the values") << 2;
        QTest::newRow("a damaged key") << 3;
    }
    void failedReadIsAskedOnceAndBlocksWrites()
    {
        QFETCH(int, how);
        const QString path = freshPath();
        auto original = std::make_shared<FakeStore>();
        seed(path, original);
        auto store = std::make_shared<FakeStore>();
        if (how == 0)
            store->mode = FakeStore::Mode::Fail;
        else if (how == 2)
            store->entry = crypto::randomBytes(32).value();
        else if (how == 3)
            store->entry = original->entry->left(16);
        DatabaseHelper db(store);
        QVERIFY(db.initDatabase(path).isOk());
        checkKeyUnusable(db, path);
        // The reported sequence: a later answer would have been "no entry" (the second prompt unlocked an
        // empty or another keyring): it is never asked, so no key is ever created over the old one.
        store->mode = FakeStore::Mode::Hold;
        store->entry.reset();
        QVERIFY(!db.addWallet(wallet(7)).isOk());
        QCOMPARE(store->reads, 1);
        QCOMPARE(store->writes, 0);
        // The original key still opens every stored value.
        DatabaseHelper again(original);
        QVERIFY(again.initDatabase(path).isOk());
        const auto ws = again.getWallets().value();
        QCOMPARE(ws.size(), 3);
        for (const Wallet& w : ws) {
            QCOMPARE(w.privateKey, wallet(w.serialNum).privateKey);
            QVERIFY(w.secretError.isEmpty());
        }
    }

    void keyIsCreatedOnlyForAFileWithoutEncryptedValues()
    {
        const QString path = freshPath();
        auto store = std::make_shared<FakeStore>();
        DatabaseHelper db(store);
        QVERIFY(db.initDatabase(path).isOk());
        // Nothing secret read or written: the store is not asked at all.
        QVERIFY(db.getWallets().isOk());
        Wallet plain = wallet(1);
        plain.privateKey.clear();
        plain.dcToken.clear();
        QVERIFY(db.addWallet(plain).isOk());
        QCOMPARE(store->reads, 0);
        // The first secret creates the key, once.
        QVERIFY(db.addWallet(wallet(2)).isOk());
        QVERIFY(db.addWallet(wallet(3)).isOk());
        QCOMPARE(store->reads, 1);
        QCOMPARE(store->writes, 1);
        QCOMPARE(db.getWallets().value().at(1).privateKey, wallet(2).privateKey);
    }

    void storeThatCannotSaveANewKeyStoresNothing()
    {
        const QString path = freshPath();
        auto store = std::make_shared<FakeStore>();
        store->failWrites = true; // "no entry", then saving the new key is cancelled
        DatabaseHelper db(store);
        QVERIFY(db.initDatabase(path).isOk());
        QVERIFY(db.addRPC(RPC{"ETH", "http://127.0.0.1:1"}).isOk()); // nothing secret: stored
        QVERIFY(!db.addWallet(wallet(1)).isOk());
        QVERIFY(!db.addWallet(wallet(2)).isOk());
        QCOMPARE(store->reads, 1);
        QCOMPARE(store->writes, 1); // one attempt, remembered
        QCOMPARE(dbraw::scalar(path, "SELECT count(*) FROM wallet").toInt(), 0);
        QCOMPARE(db.keyStatus(), DatabaseHelper::KeyStatus::Unavailable);
    }

    void damagedValueIsMarkedAndKeptWithAGoodKey()
    {
        const QString path = freshPath();
        auto store = std::make_shared<FakeStore>();
        seed(path, store);
        QVERIFY(dbraw::exec(path, "UPDATE wallet SET privateKey = 'qenc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' WHERE accountName = 'acct2'"));
        DatabaseHelper db(store);
        QVERIFY(db.initDatabase(path).isOk());
        QSignalSpy toasts(&Notices::instance(), &Notices::toastRequested);
        const auto ws = db.getWallets().value();
        QCOMPARE(toasts.count(), 1);
        QVERIFY(ws[0].secretError.isEmpty());
        QVERIFY(!ws[1].secretError.isEmpty());
        QCOMPARE(ws[1].privateKey, QString());
        QCOMPARE(ws[1].dcToken, wallet(2).dcToken); // the other column was readable
        QVERIFY(db.hasUnreadableSecrets("acct2"));
        QCOMPARE(db.updateWallet(ws[1]).value(), 1); // written back: the damaged value stays
        QCOMPARE(dbraw::scalar(path, "SELECT privateKey FROM wallet WHERE accountName = 'acct2'").toString(),
                 QStringLiteral("qenc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
        // A new key for that wallet (the user re-imports it) replaces the damaged value.
        Wallet fixed = ws[1];
        fixed.privateKey = "0xfresh";
        QCOMPARE(db.updateWallet(fixed).value(), 1);
        QVERIFY(!db.hasUnreadableSecrets("acct2"));
        QCOMPARE(db.getWallets().value().at(1).privateKey, QStringLiteral("0xfresh"));
    }

    void tenThousandWalletsWithAnUnreadableKeyAskOnce()
    {
        const QString path = freshPath();
        auto original = std::make_shared<FakeStore>();
        {
            DatabaseHelper db(original);
            QVERIFY(db.initDatabase(path).isOk());
            QVERIFY(db.beginTransaction().isOk());
            for (int n = 1; n <= 10000; ++n)
                QVERIFY(db.addWallet(wallet(n)).isOk());
            QVERIFY(db.commitTransaction().isOk());
        }
        auto store = std::make_shared<FakeStore>();
        store->mode = FakeStore::Mode::Fail;
        DatabaseHelper db(store);
        QVERIFY(db.initDatabase(path).isOk());
        auto ws = db.getWallets();
        QVERIFY(ws.isOk());
        QCOMPARE(ws.value().size(), 10000);
        QCOMPARE(store->reads, 1);
    }

    // ---- the real gnome-keyring of the test's D-Bus session

    void realKeyringWithoutTheKeyWhileTheFileHoldsEncryptedValues()
    {
        const QString path = freshPath();
        seed(path, std::make_shared<KeychainSecretStore>(m_service + "-a"));
        auto other = std::make_shared<KeychainSecretStore>(m_service + "-b"); // a keyring without the key
        DatabaseHelper db(other);
        QVERIFY(db.initDatabase(path).isOk());
        checkKeyUnusable(db, path);
        QVERIFY2(db.keyProblem().contains(QLatin1String(DatabaseHelper::kKeyName)), qPrintable(db.keyProblem()));
        QVERIFY(secretservice::items(m_service + "-b").isEmpty()); // no key was created
        auto r = other->read(DatabaseHelper::kKeyName);
        QVERIFY(r.isOk() && !r.value());
    }

    // Locking would leave the keyring of the session locked for every later test, so this case runs in
    // a D-Bus session and keyring of its own: the test starts itself again there for this one case.
    void realKeyringLockedWithNoPrompter()
    {
        if (qEnvironmentVariableIsEmpty("QOR_KEYTEST_OWN_SESSION")) {
            if (QStandardPaths::findExecutable("dbus-run-session").isEmpty())
                QSKIP("dbus-run-session is not installed");
            QTemporaryDir keyringHome;
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QOR_KEYTEST_OWN_SESSION", "1");
            env.insert("QOR_KEYRING_HOME", keyringHome.path());
            env.insert("XDG_RUNTIME_DIR", keyringHome.path()); // the daemon's control socket (a 0700 folder)
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start("dbus-run-session", {"--", "bash", QStringLiteral(QOR_SOURCE_DIR) + "/scripts/with-keyring.sh",
                                             QCoreApplication::applicationFilePath(), "realKeyringLockedWithNoPrompter"});
            QVERIFY(child.waitForFinished(180000));
            const QByteArray out = child.readAll();
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
            QVERIFY2(out.contains("PASS   : TestDatabaseKey::realKeyringLockedWithNoPrompter()"), out.constData());
            return;
        }
        const QString path = freshPath();
        const QString service = m_service + "-locked";
        auto store = std::make_shared<KeychainSecretStore>(service);
        seed(path, store);
        const auto before = secretservice::items(service);
        QCOMPARE(before.size(), 1);
        const quint64 stamp = secretservice::modified(before[0]);
        const QByteArray key = store->read(DatabaseHelper::kKeyName).value().value();
        QVERIFY(secretservice::lockDefaultCollection());

        DatabaseHelper db(store);
        QVERIFY(db.initDatabase(path).isOk());
        QElapsedTimer t;
        t.start();
        checkKeyUnusable(db, path);
        qInfo("locked keyring: start-up reads and refused writes took %lld ms", t.elapsed());
        QVERIFY2(db.keyProblem().contains(QStringLiteral("重启")), qPrintable(db.keyProblem()));

        const auto after = secretservice::items(service);
        QCOMPARE(after.size(), 1); // no second key
        QCOMPARE(after[0].path(), before[0].path());
        QCOMPARE(secretservice::modified(after[0]), stamp);
        // The stored values are still those of the original key.
        crypto::Aes256Gcm original(key);
        QCOMPARE(original.decrypt(dbraw::scalar(path, "SELECT privateKey FROM wallet WHERE accountName='acct1'").toString()).value(),
                 wallet(1).privateKey);
    }
};

QTEST_GUILESS_MAIN(TestDatabaseKey)
#include "tst_database_key.moc"
