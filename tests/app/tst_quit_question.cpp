// Closing the window while jobs run: the question, Cancel keeping everything, and stopping on quit.
#include "app/main_window.h"
#include "components/task/resume_batch_notice.h"
#include "config/script_runtime.h"
#include "provider/provider_container.h"
#include "provider/task_list_provider.h"
#include "support/gui_fixture.h"
#include "support/task_support.h"
#include "support/test_env.h"
#include "utils/preferences.h"
#include "utils/run_journal.h"

#include <QMessageBox>
#include <functional>
#include <utility>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace tasktest;

namespace {
// Runs fn once, when the watched window hides (inside its close, before any event is handled).
struct OnHide : QObject {
    std::function<void()> fn;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Hide && fn)
            std::exchange(fn, {})();
        return false;
    }
};
QPushButton* stopButton(QMessageBox* box) { return box->findChild<QPushButton*>(QStringLiteral("confirmYes")); }
QPushButton* cancelButton(QMessageBox* box) { return box->findChild<QPushButton*>(QStringLiteral("confirmNo")); }
} // namespace

class TestQuitQuestion : public QObject, guitest::GuiFixture {
    Q_OBJECT
    QTemporaryDir m_tmp;
    ScriptRuntime m_rt;

private slots:
    void initTestCase()
    {
        startGui();
        SharedPreferencesManager::sharedInstance().useFile(m_tmp.filePath(QStringLiteral("prefs.ini")));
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
        QCOMPARE(box->text(), QStringLiteral("有 2 个任务正在运行，停止它们并退出？"));
        // in the program's language, like its other questions
        QStringList buttons;
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        buttons.sort();
        QCOMPARE(buttons, (QStringList{QStringLiteral("停止并退出"), QStringLiteral("取消")}));
        QCOMPARE(box->windowTitle(), QStringLiteral("确认"));
        QCOMPARE(box->defaultButton(), cancelButton(box)); // Enter keeps the jobs running
        QTest::mouseClick(cancelButton(box), Qt::LeftButton);
        QTRY_VERIFY(!w.quitQuestion());
        QTest::qWait(500);
        QVERIFY(w.isVisible());
        QVERIFY(h1->isRunning());
        QVERIFY(n.find(1)->isRunning() && n.find(2)->isRunning());

        // Asked again; stopping quits and ends every job.
        QVERIFY(!w.close());
        box = w.quitQuestion();
        QVERIFY(box);
        QTest::mouseClick(stopButton(box), Qt::LeftButton);
        QTRY_VERIFY(!w.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!n.find(1)->isRunning() && !n.find(2)->isRunning(), 5000);
        QVERIFY(!h1->isRunning());
        QCOMPARE(n.find(1)->statusName().value_or(""), QStringLiteral("stopped"));
        QCOMPARE(JobRun::activeCount(), 0);
    }

    // "停止并退出" records the jobs the user stopped as stopped, and their batch as stopped: the next start
    // reports nothing cut off and offers nothing to resume; whether the program ends before or after
    // the stopped jobs have told their end.
    void stopAndQuitRecordsStopped_data()
    {
        QTest::addColumn<bool>("waitForTheEnds");
        QTest::newRow("the program ends at once") << false;
        QTest::newRow("after the jobs ended") << true;
    }
    void stopAndQuitRecordsStopped()
    {
        QFETCH(bool, waitForTheEnds);
        QTemporaryDir dir;
        const QString path = dir.filePath(RunJournal::fileName());
        {
            RunJournal& journal = RunJournal::instance(); // the one the window tells
            QVERIFY(journal.open(path));
            jobEvents::setSink(&journal);
            ProviderContainer ref;
            MainWindow w(&ref);
            w.showCentered();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            TaskListNotifier& n = taskListProvider(ref, 0);
            n.runtime = &m_rt;
            n.rpcSource = [] { return zkRpc(); };
            SharedPreferencesManager::sharedInstance().setTaskMaxNum(2); // the third row waits for a slot
            for (int i = 1; i <= 3; ++i)
                n.addTask(jobRow(i, QStringLiteral("sleep=60")));
            n.selectedAll(false);
            n.startTask();
            QTRY_VERIFY_WITH_TIMEOUT(n.find(1)->process && n.find(2)->process, 10000);
            QVERIFY(journal.flush());

            // What the end of the program does: the journal is closed, at once or once the jobs ended.
            auto endOfProgram = [&journal] {
                jobEvents::setSink(nullptr);
                journal.close();
            };
            OnHide atOnce;
            if (!waitForTheEnds) {
                atOnce.fn = endOfProgram;
                w.installEventFilter(&atOnce);
            }
            QVERIFY(!w.close());
            QMessageBox* box = w.quitQuestion();
            QVERIFY(box);
            QTest::mouseClick(stopButton(box), Qt::LeftButton);
            QTRY_VERIFY(!w.isVisible());
            QVERIFY(!atOnce.fn); // called, if it was set
            if (waitForTheEnds) {
                QTRY_COMPARE_WITH_TIMEOUT(JobRun::activeCount(), 0, 5000);
                endOfProgram();
            }
            w.removeEventFilter(&atOnce);
            QTRY_COMPARE_WITH_TIMEOUT(JobRun::activeCount(), 0, 5000);
            SharedPreferencesManager::sharedInstance().setTaskMaxNum(10);
        }
        RunJournal next;
        QVERIFY(next.open(path));
        QStringList outcomes;
        for (const RunRecord& r : next.loadRuns())
            outcomes << r.outcome;
        QCOMPARE(outcomes, (QStringList{"stopped", "stopped"}));
        QCOMPARE(next.cutOffCount(), 0);
        QVERIFY(next.cutOffBatches().isEmpty());
        ProviderContainer ref;
        QVERIFY(!ResumeBatchNotice::makeIfNeeded(&ref, next, nullptr));
    }

    // One job is "它", more are "它们".
    void textCountsTheJobs_data()
    {
        QTest::addColumn<int>("jobs");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1 << QStringLiteral("有 1 个任务正在运行，停止它并退出？");
        QTest::newRow("two") << 2 << QStringLiteral("有 2 个任务正在运行，停止它们并退出？");
        QTest::newRow("many") << 100 << QStringLiteral("有 100 个任务正在运行，停止它们并退出？");
    }
    void textCountsTheJobs()
    {
        QFETCH(int, jobs);
        QFETCH(QString, text);
        QCOMPARE(MainWindow::quitQuestionText(jobs), text);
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
