// A second start with the same database: the owner's window is brought forward on request, a socket
// left behind by a killed owner is replaced, and without an owner the request fails at once.
#include "app/running_instance.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <QWidget>

class TestRunningInstance : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // The request comes from another thread standing in for the second program, while this one's event
    // loop answers.
    bool askFromOutside(const QString& db)
    {
        bool answered = false;
        QThread* asker = QThread::create([&] { answered = runninginstance::askToShowWindow(db, 3000); });
        asker->start();
        QElapsedTimer t;
        t.start();
        while (!asker->isFinished() && t.elapsed() < 10000)
            QTest::qWait(20);
        asker->wait();
        delete asker;
        return answered;
    }

private slots:
    void initTestCase() { qputenv("XDG_RUNTIME_DIR", m_dir.path().toUtf8()); }

    void ownersWindowIsBroughtForward()
    {
        const QString db = m_dir.filePath(QStringLiteral("qor.db"));
        QWidget window;
        window.showMinimized();
        QVERIFY(runninginstance::listen(db, &window));
        QVERIFY(askFromOutside(db));
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        // another database's owner is not asked
        QVERIFY(runninginstance::socketPath(db) != runninginstance::socketPath(m_dir.filePath(QStringLiteral("other.db"))));
        QVERIFY(!askFromOutside(m_dir.filePath(QStringLiteral("other.db"))));
    }

    void socketOfAKilledOwnerIsReplaced()
    {
        const QString db = m_dir.filePath(QStringLiteral("killed.db"));
        const QString path = runninginstance::socketPath(db);
        QFile stale(path); // what a killed owner leaves
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        QElapsedTimer t;
        t.start();
        QVERIFY(!askFromOutside(db));
        QVERIFY2(t.elapsed() < 2000, "nobody listening is told at once");
        QWidget window;
        QVERIFY(runninginstance::listen(db, &window));
        QVERIFY(askFromOutside(db));
    }

    void saysWhichProcessRuns()
    {
        QVERIFY(runninginstance::alreadyRunningText(4242).startsWith(QStringLiteral("QOR 已在运行（进程 4242）")));
        QVERIFY(runninginstance::alreadyRunningText(0).startsWith(QStringLiteral("QOR 已在运行，")));
    }
};

QTEST_MAIN(TestRunningInstance)
#include "tst_running_instance.moc"
