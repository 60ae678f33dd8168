// A termination signal quits the event loop normally, and the database closed after the loop holds
// every row in its main file (the write-ahead log folded in and removed).
#include "support/db_fixture.h"
#include "support/key_fixture.h"
#include "utils/database.h"
#include "utils/quit_signals.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>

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

    // kill -9 in the middle of a stream of writes: every write that had reported success is in the file.
    void killedWriterLosesNothingCommitted()
    {
        const QString path = m_dir.filePath("killed.db");
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--writer", path});
        QVERIFY(child.waitForStarted());
        QByteArray out;
        int committed = 0;
        QElapsedTimer t;
        t.start();
        while (committed < 300 && t.elapsed() < 120000) {
            child.waitForReadyRead(1000);
            out += child.readAllStandardOutput();
            const QList<QByteArray> lines = out.split('\n');
            for (int i = lines.size() - 2; i >= 0; --i)
                if (!lines.at(i).isEmpty()) {
                    committed = lines.at(i).toInt();
                    break;
                }
        }
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(30000));
        out += child.readAllStandardOutput();
        const QList<QByteArray> lines = out.trimmed().split('\n');
        committed = lines.last().toInt();
        QVERIFY(committed >= 300);
        const int stored = dbraw::scalar(path, "SELECT count(*) FROM wallet").toInt();
        QVERIFY2(stored >= committed && stored <= committed + 1, qPrintable(QStringLiteral("%1 reported, %2 stored").arg(committed).arg(stored)));
        QCOMPARE(dbraw::scalar(path, "PRAGMA quick_check").toString(), QStringLiteral("ok"));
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

// Child mode of killedWriterLosesNothingCommitted: stores wallets one by one, each its own commit, and
// prints the serial of every committed one, until it is killed.
static int writer(const QString& path)
{
    DatabaseHelper db(std::make_shared<keyfix::FakeStore>());
    if (!db.initDatabase(path))
        return 3;
    for (int n = 1;; ++n) {
        Wallet w = keyfix::wallet(n);
        w.privateKey.clear();
        w.dcToken.clear();
        if (!db.addWallet(w))
            return 4;
        std::printf("%d\n", n);
        std::fflush(stdout);
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--writer") == 0)
        return writer(QString::fromLocal8Bit(argv[2]));
    TestQuitSignals t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_quit_signals.moc"
