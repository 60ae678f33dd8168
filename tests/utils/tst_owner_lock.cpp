// The owner lock: one holder at a time, which a refused process can name, and which goes with its
// holder however that ends. The database opened as its owner refuses a second opener without touching
// the file.
#include "support/key_fixture.h"
#include "support/proc_stat.h"
#include "utils/database.h"
#include "utils/owner_lock.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
const char* kHoldVariable = "QOR_TEST_HOLD_OWNER_LOCK";

// Another process holding the lock: this test program started again with the lock's path.
class Holder {
public:
    explicit Holder(const QString& lockPath)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kHoldVariable), lockPath);
        m_proc.setProcessEnvironment(env);
        m_proc.start(QCoreApplication::applicationFilePath(), {});
    }
    ~Holder() { kill(); }
    bool waitHeld() { return m_proc.waitForReadyRead(10000) && m_proc.readLine().trimmed() == "held"; }
    qint64 pid() const { return m_proc.processId(); }
    void kill()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_proc.processId()), SIGKILL);
        m_proc.waitForFinished(10000);
    }

private:
    QProcess m_proc;
};
} // namespace

class TestOwnerLock : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void refusedWhileAnotherProcessHoldsItAndFreeWhenItDies()
    {
        const QString path = m_dir.filePath(QStringLiteral("a.lock"));
        Holder other(path);
        QVERIFY(other.waitHeld());
        QCOMPARE(OwnerLock::holderOf(path), std::optional<qint64>(other.pid()));

        OwnerLock mine(path);
        QCOMPARE(mine.acquire(), OwnerLock::Outcome::HeldElsewhere);
        QCOMPARE(mine.holder(), other.pid());
        QVERIFY(!mine.isHeld());

        other.kill(); // kill -9: nothing cleans up, the lock file keeps the dead process's id
        QVERIFY(!procstat::alive(other.pid()));
        QCOMPARE(OwnerLock::holderOf(path), std::nullopt);
        QCOMPARE(mine.acquire(), OwnerLock::Outcome::Acquired);
        QCOMPARE(OwnerLock::holderOf(path), std::optional<qint64>(::getpid()));
        mine.release();
        QCOMPARE(OwnerLock::holderOf(path), std::nullopt);
    }

    // Within one process too, a second owner is refused; closing any other descriptor of the lock file
    // does not let go of the lock (a POSIX record lock would be gone).
    void heldAgainstTheSameProcessAndOtherDescriptors()
    {
        const QString path = m_dir.filePath(QStringLiteral("b.lock"));
        OwnerLock first(path);
        QCOMPARE(first.acquire(), OwnerLock::Outcome::Acquired);
        {
            QFile reader(path);
            QVERIFY(reader.open(QIODevice::ReadOnly));
            QCOMPARE(reader.readAll().trimmed().toLongLong(), qint64(::getpid()));
        } // closed
        OwnerLock second(path);
        QCOMPARE(second.acquire(), OwnerLock::Outcome::HeldElsewhere);
        QCOMPARE(second.holder(), qint64(::getpid()));
        Holder other(path);
        QVERIFY(!other.waitHeld()); // the other process is refused as well
    }

    void unusableLockFileFails()
    {
        OwnerLock lock(m_dir.filePath(QStringLiteral("no/such/folder/c.lock")));
        QCOMPARE(lock.acquire(), OwnerLock::Outcome::Failed);
        QVERIFY(!lock.error().isEmpty());
    }

    // The database opened as its owner: a second opener fails, names the holder and neither creates
    // nor opens the database file; once the owner closes, it opens.
    void databaseHasOneOwner()
    {
        const QString path = m_dir.filePath(QStringLiteral("docs/qor.db"));
        auto store = std::make_shared<keyfix::FakeStore>();
        Holder other(OwnerLock::lockPathFor(path));
        QDir().mkpath(m_dir.filePath(QStringLiteral("docs")));
        QVERIFY(other.waitHeld());

        DatabaseHelper second(store);
        const auto refused = second.openAsOwner(path);
        QVERIFY(!refused.isOk());
        QCOMPARE(second.heldBy(), std::optional<qint64>(other.pid()));
        QVERIFY2(refused.error().contains(QString::number(other.pid())), qPrintable(refused.error()));
        QVERIFY(!second.isOpen());
        QVERIFY(!QFile::exists(path));

        other.kill();
        QVERIFY(second.openAsOwner(path).isOk());
        QCOMPARE(second.heldBy(), std::nullopt);
        QCOMPARE(OwnerLock::holderOf(OwnerLock::lockPathFor(path)), std::optional<qint64>(::getpid()));
        DatabaseHelper third(store);
        QVERIFY(!third.openAsOwner(path).isOk());
        QCOMPARE(third.heldBy(), std::optional<qint64>(::getpid()));
        second.close(); // closing gives the database up
        QVERIFY(third.openAsOwner(path).isOk());
    }
};

int main(int argc, char** argv)
{
    if (const QByteArray hold = qgetenv(kHoldVariable); !hold.isEmpty()) {
        OwnerLock lock(QString::fromLocal8Bit(hold));
        if (lock.acquire() != OwnerLock::Outcome::Acquired)
            return 3;
        std::printf("held\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    QCoreApplication app(argc, argv);
    TestOwnerLock test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_owner_lock.moc"
