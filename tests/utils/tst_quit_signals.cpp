// A termination signal quits the event loop normally, and the database closed after the loop holds
// every row in its main file (the write-ahead log folded in and removed).
#include "support/db_fixture.h"
#include "support/key_fixture.h"
#include "utils/database.h"
#include "utils/quit_signals.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>

class TestQuitSignals : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
private slots:
    void sigtermQuitsTheLoopAndTheDatabaseIsClosed_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void sigtermQuitsTheLoopAndTheDatabaseIsClosed()
    {
        QFETCH(int, sig);
        quitsignals::install();
        const QString path = m_dir.filePath(QStringLiteral("q%1.db").arg(sig));
        DatabaseHelper db(std::make_shared<keyfix::FakeStore>());
        QVERIFY(db.initDatabase(path).isOk());
        for (int n = 1; n <= 50; ++n)
            QVERIFY(db.addWallet(keyfix::wallet(n)).isOk());
        QVERIFY(QFile::exists(path + "-wal"));

        bool quit = false;
        QTimer::singleShot(50, [sig] { ::raise(sig); });
        QTimer::singleShot(20000, [] { QCoreApplication::exit(2); }); // not reached when the signal works
        const int rc = QCoreApplication::exec();
        quit = rc == 0;
        QVERIFY(quit);
        db.close();

        QVERIFY(!QFile::exists(path + "-wal"));
        const QString copy = m_dir.filePath(QStringLiteral("copy%1.db").arg(sig));
        QVERIFY(QFile::copy(path, copy));
        QCOMPARE(dbraw::scalar(copy, "SELECT count(*) FROM wallet").toInt(), 50);
    }

    void filesAreReadableByTheUserOnly()
    {
        const QString path = m_dir.filePath("modes.db");
        DatabaseHelper db(std::make_shared<keyfix::FakeStore>());
        QVERIFY(db.initDatabase(path).isOk());
        QVERIFY(db.addWallet(keyfix::wallet(1)).isOk());
        const auto userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        for (const QString& f : {path, path + "-wal", path + "-shm"}) {
            QVERIFY2(QFile::exists(f), qPrintable(f));
            QCOMPARE(QFile::permissions(f) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), userOnly);
        }
        db.close();
        // A file left readable by others by an earlier version is narrowed at the next opening.
        QVERIFY(QFile::setPermissions(path, userOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QVERIFY(db.initDatabase(path).isOk());
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), userOnly);
    }
};

QTEST_GUILESS_MAIN(TestQuitSignals)
#include "tst_quit_signals.moc"
