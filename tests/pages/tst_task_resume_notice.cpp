// The Task page's offer to run what a cut-off batch left: shown at start when the journal holds such a
// batch, with its counts in Chinese and named controls; "继续执行剩余任务" makes exactly those rows again
// and runs them; offered once. Rows run the stand-in worker.
#include "app/theme.h"
#include "components/common/common_button.h"
#include "components/task/resume_batch_notice.h"
#include "pages/task_page.h"
#include "provider/provider_container.h"
#include "support/gui_fixture.h"
#include "support/task_support.h"
#include "support/task_wallets.h"
#include "support/test_env.h"
#include "utils/preferences.h"
#include "utils/run_journal.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace tasktest;

class TestTaskResumeNotice : public QObject, guitest::GuiFixture {
    Q_OBJECT
    QTemporaryDir m_tmp;

private slots:
    void initTestCase()
    {
        startGui();
        SharedPreferencesManager::sharedInstance().useFile(m_tmp.filePath("prefs.ini"));
        useFixture(ScriptRuntime::instance());
    }

    void offeredOnceAndRunsTheRest()
    {
        ProviderContainer& ref = newProviders();
        QVERIFY(importWallets(ref, m_tmp.path(), 3));
        const QString dir = m_tmp.filePath("data");
        // The last program run planned three rows and ended after the first one succeeded.
        {
            RunJournal j;
            QVERIFY(j.open(dir + QLatin1Char('/') + RunJournal::fileName()));
            BatchPlan plan;
            plan.id = 1;
            plan.source = QStringLiteral("task");
            for (int i = 0; i < 3; ++i) {
                TaskItem row = jobRow(i + 1, QStringLiteral("report=verdict:success"));
                row.model.accountName = QStringLiteral("acc%1").arg(i + 1);
                plan.rows << PlannedRow{i, i + 1, row.model.accountName, row.model.address, plannedRowText(row)};
            }
            j.batchStarted(plan);
            JobStart s;
            s.id = 2;
            s.source = QStringLiteral("task");
            s.walletName = QStringLiteral("acc1");
            s.batchId = 1;
            s.batchRow = 0;
            j.jobStarted(s);
            j.jobEnded(2, JobOutcome::success, QString());
            QVERIFY(j.flush());
            j.close();
        }
        QVERIFY(RunJournal::instance().install(dir));

        auto page = std::make_unique<TaskPage>(&ref);
        page->resize(1400, 900);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        ResumeBatchNotice* notice = page->resumeNotice();
        QVERIFY(notice && notice->isVisible());
        QCOMPARE(notice->leftCount(), 2);
        QVERIFY2(notice->text().contains(QStringLiteral("还有 2 个未完成（未开始 2 个")), qPrintable(notice->text()));
        QCOMPARE(notice->resumeButton()->accessibleName(), QStringLiteral("继续执行剩余任务"));
        QCOMPARE(notice->dismissButton()->accessibleName(), QStringLiteral("忽略"));
        QVERIFY(!notice->accessibleName().isEmpty());
        if (const QString shots = qEnvironmentVariable("QOR_SCREENSHOT_DIR"); !shots.isEmpty()) {
            theme::apply(*qApp);
            QDir().mkpath(shots);
            page->grab().save(shots + QStringLiteral("/task_page_resume_notice.png"));
        }

        TaskListNotifier& n = taskListProvider(ref, 0);
        n.rpcSource = [] { return zkRpc(); };
        QTest::mouseClick(notice->resumeButton(), Qt::LeftButton);
        QCOMPARE(n.state().data.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(n.state().data.at(0)->status == TaskStatus::success
                                     && n.state().data.at(1)->status == TaskStatus::success,
                                 30000);
        QCOMPARE(n.state().data.at(0)->model.accountName, QStringLiteral("acc2"));
        QCOMPARE(n.state().data.at(1)->model.accountName, QStringLiteral("acc3"));
        QVERIFY(!notice->isVisible());
        // Offered once: a page made now has nothing to offer.
        TaskPage again(&ref);
        QVERIFY(!again.resumeNotice());
        page.reset();
        jobEvents::setSink(nullptr);
        RunJournal::instance().close();
        dropProviders();
    }

    // The program ended while a batch ran (not stopped by the user): the Task page says so in one
    // banner, which offers the rows left when a batch has any, and otherwise only says how many runs
    // were cut off.
    void oneBannerForACutOffBatch_data()
    {
        QTest::addColumn<bool>("inBatch");
        QTest::addColumn<QString>("says");
        QTest::newRow("a batch with rows left") << true << QStringLiteral("还有 2 个未完成（未开始 1 个，中断 1 个");
        QTest::newRow("runs outside a batch") << false << QStringLiteral("1 个任务在程序退出时未结束");
    }
    void oneBannerForACutOffBatch()
    {
        QFETCH(bool, inBatch);
        QFETCH(QString, says);
        ProviderContainer& ref = newProviders();
        QTemporaryDir home;
        const QString dir = home.filePath("data");
        // Three rows planned: the first succeeded, the second ran when the program ended, the third
        // never started.
        {
            RunJournal j;
            QVERIFY(j.open(dir + QLatin1Char('/') + RunJournal::fileName()));
            if (inBatch) {
                BatchPlan plan;
                plan.id = 1;
                plan.source = QStringLiteral("task");
                for (int i = 0; i < 3; ++i) {
                    TaskItem row = jobRow(i + 1, QStringLiteral("report=verdict:success"));
                    plan.rows << PlannedRow{i, i + 1, row.model.accountName, row.model.address, plannedRowText(row)};
                }
                j.batchStarted(plan);
            }
            for (int i = 0; i < 2; ++i) {
                JobStart s;
                s.id = 2 + i;
                s.source = QStringLiteral("task");
                s.walletName = QStringLiteral("acc%1").arg(i + 1);
                s.batchId = inBatch ? 1 : 0;
                s.batchRow = inBatch ? i : -1;
                j.jobStarted(s);
            }
            j.jobEnded(2, JobOutcome::success, QString());
            QVERIFY(j.flush());
            j.close();
        }
        QVERIFY(RunJournal::instance().install(dir));
        QCOMPARE(RunJournal::instance().cutOffCount(), 1);

        TaskPage page(&ref);
        page.resize(1400, 900);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QStringList banners;
        for (QLabel* l : page.findChildren<QLabel*>())
            if (l->isVisible() && l->text().startsWith(QStringLiteral("上一批任务被中断")))
                banners << l->text();
        QCOMPARE(banners.size(), 1);
        QVERIFY2(banners[0].contains(says), qPrintable(banners[0]));
        ResumeBatchNotice* notice = page.resumeNotice();
        QVERIFY(notice && notice->isVisible());
        QCOMPARE(notice->resumeButton()->isVisible(), inBatch);
        QTest::mouseClick(notice->dismissButton(), Qt::LeftButton);
        QVERIFY(!notice->isVisible());
        jobEvents::setSink(nullptr);
        RunJournal::instance().close();
        dropProviders();
    }
};

QTEST_MAIN(TestTaskResumeNotice)
#include "tst_task_resume_notice.moc"
