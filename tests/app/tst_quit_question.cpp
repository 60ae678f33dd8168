// Closing the window while jobs run: the question, Cancel keeping everything, and stopping on quit.
#include "app/main_window.h"
#include "config/init_py.h"
#include "provider/provider_container.h"
#include "provider/task_list_provider.h"
#include "support/task_support.h"
#include "support/test_env.h"
#include "utils/sp.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace tasktest;

class TestQuitQuestion : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    InitPy m_rt;

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        SharedPreferencesManager::sharedInstance().useFile(m_tmp.filePath(QStringLiteral("prefs.ini")));
        InitPy::instance().setPythonOverride(testenv::python());
        useFixture(m_rt);
    }

    void askedOnlyWhileJobsRun()
    {
        ProviderContainer ref;
        MainWindow w(&ref);
        w.showCentered();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        TaskListNotifier& n = taskListProvider(ref, 0);
        n.runtime = &m_rt;
        n.rpcSource = [] { return zkRpc(); };
        n.addTask(jobRow(1, QStringLiteral("sleep=60")));
        n.addTask(jobRow(2, QStringLiteral("sleep=60")));
        n.startSingleTask(1);
        n.startSingleTask(2);
        QTRY_VERIFY_WITH_TIMEOUT(n.find(1)->process && n.find(2)->process, 10000);
        const auto h1 = n.find(1)->process;

        // Asked; Cancel keeps the window and the jobs.
        QVERIFY(!w.close());
        QMessageBox* box = w.quitQuestion();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("2 jobs are running. Stop them and quit?"));
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
        QTRY_VERIFY(!w.quitQuestion());
        QTest::qWait(500);
        QVERIFY(w.isVisible());
        QVERIFY(h1->isRunning());
        QVERIFY(n.find(1)->isRunning() && n.find(2)->isRunning());

        // Asked again; stopping quits and ends every job.
        QVERIFY(!w.close());
        box = w.quitQuestion();
        QVERIFY(box);
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        QTRY_VERIFY(!w.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!n.find(1)->isRunning() && !n.find(2)->isRunning(), 5000);
        QVERIFY(!h1->isRunning());
        QCOMPARE(n.find(1)->statusName().value_or(""), QStringLiteral("stopped"));
        QCOMPARE(JobRun::activeCount(), 0);
    }

    void notAskedWithoutJobs()
    {
        ProviderContainer ref;
        MainWindow w(&ref);
        w.showCentered();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(JobRun::activeCount(), 0);
        QVERIFY(w.close());
        QVERIFY(!w.quitQuestion());
        QVERIFY(!w.isVisible());
    }
};

QTEST_MAIN(TestQuitQuestion)
#include "tst_quit_question.moc"
