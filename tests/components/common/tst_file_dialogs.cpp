// The program's file dialogs in the folder that holds the open database: listing it never opens the
// database's files (which would drop SQLite's locks on them), and those files cannot be chosen.
#include "components/common/file_dialogs.h"
#include "support/key_fixture.h"
#include "support/wallet_fixtures.h"
#include "utils/database.h"

#include <QApplication>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The record locks (SQLite's POSIX locks) this process holds on a file, as the kernel lists them.
int locksOn(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray pid = " " + QByteArray::number(qint64(::getpid())) + " ";
    const QByteArray inode = ":" + QByteArray::number(qulonglong(st.st_ino)) + " ";
    int n = 0;
    for (const QByteArray& line : locks.readAll().split('\n'))
        if (line.contains("POSIX") && line.contains(pid) && line.contains(inode))
            ++n;
    return n;
}

Wallet wallet()
{
    Wallet w;
    w.serialNum = 1;
    w.accountName = QStringLiteral("acct00001");
    w.address = QStringLiteral("0x0000000000000000000000000000000000000001");
    return w;
}

} // namespace

class TestFileDialogs : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_db;

private slots:
    void initTestCase()
    {
        m_db = m_dir.filePath(QStringLiteral("qor.db"));
        DatabaseHelper::instance().setSecretStore(std::make_shared<keyfix::FakeStore>());
        QVERIFY(DatabaseHelper::instance().initDatabase(m_db).isOk());
        QVERIFY(DatabaseHelper::instance().addWallet(wallet()).isOk()); // the write-ahead log is in use
        QVERIFY(QFile::exists(m_db + QStringLiteral("-wal")));
    }

    // Both dialogs, in both views, list the folder with qor.db, qor.db-wal and qor.db-shm: SQLite's
    // locks are all still held afterwards.
    void listingTheFolderKeepsTheDatabaseLocks_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("view");
        QTest::newRow("save, list") << int(QFileDialog::AcceptSave) << int(QFileDialog::List);
        QTest::newRow("save, details") << int(QFileDialog::AcceptSave) << int(QFileDialog::Detail);
        QTest::newRow("open, details") << int(QFileDialog::AcceptOpen) << int(QFileDialog::Detail);
    }
    void listingTheFolderKeepsTheDatabaseLocks()
    {
        QFETCH(int, mode);
        QFETCH(int, view);
        const int dbLocks = locksOn(m_db);
        const int shmLocks = locksOn(m_db + QStringLiteral("-shm"));
        QVERIFY2(dbLocks > 0 && shmLocks > 0, "SQLite holds its read locks while the database is open");

        QFileDialog* dialog = filedialogs::make(nullptr, QFileDialog::AcceptMode(mode), QStringLiteral("导出CSV"),
                                                m_dir.filePath(QStringLiteral("history.csv")),
                                                QStringLiteral("CSV (*.csv)"));
        dialog->setViewMode(QFileDialog::ViewMode(view));
        auto* model = dialog->findChild<QFileSystemModel*>();
        QVERIFY(model);
        dialog->show();
        // every file of the folder listed with its type, the database's included
        QTRY_VERIFY(model->index(m_db).isValid());
        QTRY_VERIFY(!model->type(model->index(m_db + QStringLiteral("-wal"))).isEmpty());
        QTRY_VERIFY(!model->type(model->index(m_db + QStringLiteral("-shm"))).isEmpty());
        QTest::qWait(500);
        dialog->reject();
        delete dialog;

        QCOMPARE(locksOn(m_db), dbLocks);
        QCOMPARE(locksOn(m_db + QStringLiteral("-shm")), shmLocks);
        QVERIFY(DatabaseHelper::instance().addWallet(wallet()).isOk());
    }

    // The database's files, under any name that leads to them, are refused as a choice.
    void databaseFilesAreTold_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("database");
        QTest::newRow("qor.db") << "qor.db" << true;
        QTest::newRow("write-ahead log") << "qor.db-wal" << true;
        QTest::newRow("shared memory") << "qor.db-shm" << true;
        QTest::newRow("rollback journal (absent)") << "qor.db-journal" << true;
        QTest::newRow("owner lock") << "qor.db.lock" << true;
        QTest::newRow("through ..") << "sub/../qor.db" << true;
        QTest::newRow("symbolic link") << "link.db" << true;
        QTest::newRow("hard link") << "hard.db" << true;
        QTest::newRow("a CSV file") << "wallets.csv" << false;
        QTest::newRow("a new file") << "history.csv" << false;
    }
    void databaseFilesAreTold()
    {
        QFETCH(QString, name);
        QFETCH(bool, database);
        QDir dir(m_dir.path());
        dir.mkpath(QStringLiteral("sub"));
        QFile::link(m_db, dir.filePath(QStringLiteral("link.db")));
        ::link(QFile::encodeName(m_db).constData(), QFile::encodeName(dir.filePath(QStringLiteral("hard.db"))).constData());
        QFile csv(dir.filePath(QStringLiteral("wallets.csv")));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.close();
        QCOMPARE(DatabaseHelper::instance().isDatabaseFile(dir.filePath(name)), database);
    }

    // Choosing one of them in the dialog gives no file and says why.
    void choosingTheDatabaseIsRefused()
    {
        walletfx::ToastRecorder toasts;
        QTimer answer; // the user types the name of the write-ahead log and presses Open
        answer.setInterval(100);
        connect(&answer, &QTimer::timeout, this, [this, &answer] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    if (!name)
                        return;
                    answer.stop();
                    name->setText(m_db + QStringLiteral("-wal"));
                    static_cast<QDialog*>(dialog)->accept();
                }
        });
        answer.start();
        const QString chosen = filedialogs::chooseFileToOpen(nullptr, QStringLiteral("导入钱包"), m_dir.path(),
                                                             QStringLiteral("All (*)"));
        QVERIFY(chosen.isEmpty());
        QCOMPARE(toasts.texts, QStringList{filedialogs::databaseFileRefusal()});
        QCOMPARE(locksOn(m_db + QStringLiteral("-shm")) > 0, true);
    }
};

QTEST_MAIN(TestFileDialogs)
#include "tst_file_dialogs.moc"
