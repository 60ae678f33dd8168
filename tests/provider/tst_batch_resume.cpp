// A batch of task rows cut off by the end of the program, and its rest run again at the next start:
// the journal holds every row from the start of the batch; after the cut-off exactly the rows never
// started, interrupted or failed run again (through the one batch runner), never a row that succeeded
// or whose transaction is still unconfirmed. Rows run the stand-in worker (tests/task_fixtures).
#include "provider/provider_container.h"
#include "provider/prior_transactions.h"
#include "provider/task_list_provider.h"
#include "support/task_support.h"
#include "support/task_wallets.h"
#include "support/test_env.h"
#include "support/tx_fake_node.h"
#include "utils/run_journal.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tasktest;

namespace {
const QString kHashOk = QStringLiteral("0x") + QString(QStringLiteral("a1")).repeated(32);
const QString kHashOut = QStringLiteral("0x") + QString(QStringLiteral("b2")).repeated(32);

bool idle(TaskListNotifier& n)
{
    for (const auto& r : n.state().data)
        if (r->isRunning())
            return false;
    return n.pendingCount() == 0 && !n.startInProgress();
}
} // namespace

class TestBatchResume : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    ScriptRuntime m_rt;

    TaskListNotifier& list(ProviderContainer& ref)
    {
        TaskListNotifier& n = taskListProvider(ref, 0);
        n.runtime = &m_rt;
        n.rpcSource = [] {
            RPC r;
            r.rpcName = QStringLiteral("zkSync");
            r.rpcUrl = QStringLiteral("http://127.0.0.1:9");
            return QList<RPC>{r};
        };
        return n;
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        SharedPreferencesManager::sharedInstance().useFile(m_tmp.filePath(QStringLiteral("prefs.ini")));
        useFixture(m_rt);
    }
    void cleanupTestCase() { jobEvents::setSink(nullptr); }

    void theRestOfACutOffBatchRunsAndNothingElse()
    {
        const QString path = m_tmp.filePath(QStringLiteral("journal.db"));
        // Rows 1-6: success, fail, unconfirmed, still running at the cut-off, and two that never start.
        const QStringList jobs{
            QStringLiteral("report=tx:%1;report=ok:%1;report=verdict:success").arg(kHashOk),
            QStringLiteral("line=boom;report=verdict:fail:boom"),
            QStringLiteral("report=tx:%1;report=unconfirmed:%1;report=verdict:fail:not mined").arg(kHashOut),
            QStringLiteral("sleep=2;report=verdict:success"),
            QStringLiteral("report=verdict:success"),
            QStringLiteral("report=verdict:success"),
        };
        SharedPreferencesManager::sharedInstance().setTaskMaxNum(1); // one row at a time: 5 and 6 wait
        {
            auto ref = std::make_unique<ProviderContainer>();
            QVERIFY(importWallets(*ref, m_tmp.path(), 6));
            RunJournal journal;
            QVERIFY(journal.open(path));
            jobEvents::setSink(&journal);
            TaskListNotifier& n = list(*ref);
            for (int i = 0; i < jobs.size(); ++i)
                n.addTask(jobRow(i + 1, jobs[i]));
            n.selectedAll(false);
            n.startTask();
            // Rows 1-3 end, row 4 runs, rows 5 and 6 wait for a slot: cut off now.
            QTRY_VERIFY_WITH_TIMEOUT(n.find(1)->status == TaskStatus::success && n.find(2)->status == TaskStatus::fail
                                         && n.find(3)->status == TaskStatus::unconfirmed,
                                     30000);
            QCOMPARE(n.find(3)->statusName(), std::optional<QString>(QStringLiteral("unconfirmed")));
            QVERIFY(n.find(3)->log->contains(kHashOut)); // the row names the hash
            QVERIFY(n.find(4)->isRunning());
            QVERIFY(!n.find(5)->job && !n.find(6)->job);
            // The program ends here: the journal hears nothing more of this batch.
            QVERIFY(journal.flush());
            jobEvents::setSink(nullptr);
            journal.close();
            n.stopTask();
            QTRY_VERIFY_WITH_TIMEOUT(idle(n), 20000);
        }

        // The next start.
        auto ref = std::make_unique<ProviderContainer>();
        QVERIFY(importWallets(*ref, m_tmp.path(), 6));
        RunJournal journal;
        QVERIFY(journal.open(path));
        jobEvents::setSink(&journal);
        const QList<CutOffBatch> batches = journal.cutOffBatches();
        QCOMPARE(batches.size(), 1);
        QCOMPARE(batches[0].total, 6);
        QStringList left;
        for (const ResumableRow& r : batches[0].left)
            left << r.walletName + QLatin1Char(':') + r.state;
        QCOMPARE(left, (QStringList{"acc2:fail", "acc4:interrupted", "acc5:planned", "acc6:planned"}));
        const int runsBefore = int(journal.loadRuns().size());

        TaskListNotifier& n = list(*ref);
        QCOMPARE(n.resumeCutOffBatch(batches[0]), 4);
        journal.closeBatch(batches[0].id);
        QCOMPARE(n.state().data.size(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(idle(n) && n.state().data.size() == 4, 30000);
        QStringList ran;
        for (const auto& r : n.state().data)
            ran << r->model.accountName + QLatin1Char(':') + r->statusName().value_or(QStringLiteral("idle"));
        QCOMPARE(ran, (QStringList{"acc2:fail", "acc4:success", "acc5:success", "acc6:success"}));
        // The journal: exactly four new runs, none for the wallets whose rows were done.
        QVERIFY(journal.flush());
        const QList<RunRecord> runs = journal.loadRuns();
        QStringList fresh;
        for (int i = 0; i < runs.size() - runsBefore; ++i)
            fresh.prepend(runs[i].walletName);
        QCOMPARE(fresh, (QStringList{"acc2", "acc4", "acc5", "acc6"}));
        QVERIFY(journal.cutOffBatches().isEmpty()); // offered once
        jobEvents::setSink(nullptr);
    }

    // Start runs only the rows the list shows: a resumed batch of two kinds, resumed while the list
    // shows one kind, switches the filter off, so both rows are shown and both run.
    void aResumeOfSeveralKindsShowsEveryRowItRuns()
    {
        auto ref = std::make_unique<ProviderContainer>();
        QVERIFY(importWallets(*ref, m_tmp.path(), 2));
        TaskListNotifier& n = list(*ref);
        CutOffBatch batch;
        batch.source = QStringLiteral("task");
        batch.total = 2;
        const QStringList kinds{QStringLiteral("zksync交互"), QStringLiteral("EVM链合约交互")};
        for (int i = 0; i < kinds.size(); ++i) {
            TaskItem row = jobRow(i + 1, QStringLiteral("report=verdict:success"));
            setKey(row, QStringLiteral("category"), kinds[i]);
            row.model.accountName = QStringLiteral("acc%1").arg(i + 1);
            batch.left << ResumableRow{i, i + 1, row.model.accountName, row.model.address, plannedRowText(row),
                                       QStringLiteral("planned")};
        }
        n.filter(kinds[0], kinds[0]);
        QCOMPARE(n.resumeCutOffBatch(batch), 2);
        QVERIFY(!n.state().isFilter);
        QCOMPARE(n.state().data.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(idle(n), 20000);
        for (const auto& r : n.state().data)
            QVERIFY2(r->runId != 0, qPrintable(r->category)); // it ran
    }

    // A row whose last run's transaction landed although the run did not succeed is never run again: it
    // ends "success" naming that hash and its job does not start. So for the rest of a cut-off batch and
    // for Retry of a failed row; a row whose run sent nothing runs as before.
    void aRowWhoseTransactionLandedIsNotRunAgain()
    {
        const QString path = m_tmp.filePath(QStringLiteral("landed.db"));
        const QString landed = QStringLiteral("0x") + QString(QStringLiteral("c3")).repeated(32);
        TxFakeNode node;
        node.receipts.insert(landed, QJsonObject{{"status", "0x1"}, {"blockNumber", "0x9"}});
        const QStringList jobs{
            QStringLiteral("report=tx:%1;report=ok:%1;report=verdict:fail:later step").arg(landed),
            QStringLiteral("line=boom;report=verdict:fail:boom"),
            QStringLiteral("sleep=3;report=verdict:success"),
        };
        auto nodeRpc = [&node] {
            RPC r;
            r.rpcName = QStringLiteral("zkSync");
            r.rpcUrl = node.url();
            return QList<RPC>{r};
        };
        SharedPreferencesManager::sharedInstance().setTaskMaxNum(3);
        {
            auto ref = std::make_unique<ProviderContainer>();
            QVERIFY(importWallets(*ref, m_tmp.path(), 3));
            RunJournal journal;
            QVERIFY(journal.open(path));
            jobEvents::setSink(&journal);
            TaskListNotifier& n = list(*ref);
            n.rpcSource = nodeRpc;
            for (int i = 0; i < jobs.size(); ++i)
                n.addTask(jobRow(i + 1, jobs[i]));
            n.selectedAll(false);
            n.startTask();
            QTRY_VERIFY_WITH_TIMEOUT(n.find(1)->status == TaskStatus::fail && n.find(2)->status == TaskStatus::fail, 30000);
            QCOMPARE(node.requests, 0); // a first run looks for nothing
            QVERIFY(n.find(3)->isRunning());
            QVERIFY(journal.flush());
            jobEvents::setSink(nullptr);
            journal.close(); // cut off with row 3 running
            n.stopTask();
            QTRY_VERIFY_WITH_TIMEOUT(idle(n), 20000);
        }
        auto ref = std::make_unique<ProviderContainer>();
        QVERIFY(importWallets(*ref, m_tmp.path(), 3));
        RunJournal journal;
        QVERIFY(journal.open(path));
        jobEvents::setSink(&journal);
        const QList<CutOffBatch> batches = journal.cutOffBatches();
        QCOMPARE(batches.size(), 1);
        QCOMPARE(batches[0].left.size(), 3);
        TaskListNotifier& n = list(*ref);
        n.rpcSource = nodeRpc;
        QCOMPARE(n.resumeCutOffBatch(batches[0]), 3);
        journal.closeBatch(batches[0].id);
        QTRY_VERIFY_WITH_TIMEOUT(idle(n) && n.state().data.size() == 3, 30000);
        QCOMPARE(node.requests, 1); // only the row that had sent something was looked for
        auto row = [&n](const QString& wallet) {
            for (const auto& r : n.state().data)
                if (r->model.accountName == wallet)
                    return r;
            return TaskItemPtr();
        };
        QCOMPARE(row(QStringLiteral("acc1"))->status, TaskStatus::success);
        QCOMPARE(row(QStringLiteral("acc1"))->log.value_or(QString()), priorTransactions::kMinedLine + landed);
        QCOMPARE(row(QStringLiteral("acc2"))->status, TaskStatus::fail); // ran again: it sent nothing before
        QVERIFY(row(QStringLiteral("acc2"))->log->contains(QStringLiteral("boom")));
        QCOMPARE(row(QStringLiteral("acc3"))->status, TaskStatus::success);
        QVERIFY(journal.flush());
        const QList<RunRecord> runs = journal.loadRuns(); // newest first
        const auto resumed = std::find_if(runs.begin(), runs.end(),
                                          [](const RunRecord& r) { return r.walletName == QLatin1String("acc1"); });
        QVERIFY(resumed != runs.end());
        QCOMPARE(resumed->outcome, QStringLiteral("success"));
        QCOMPARE(resumed->hashes, QStringList{landed});

        // Retry of a failed row (the same program run) looks too; a row that succeeded runs again as asked.
        const int rowOfAcc1 = *row(QStringLiteral("acc1"))->serialNum;
        n.addTask(jobRow(1, jobs[0]));
        const int fresh = n.state().data.last()->serialNum.value();
        n.startSingleTask(fresh);
        QTRY_VERIFY_WITH_TIMEOUT(n.find(fresh)->status == TaskStatus::fail, 30000);
        QCOMPARE(node.requests, 1);
        n.startSingleTask(fresh);
        QTRY_VERIFY_WITH_TIMEOUT(n.find(fresh)->status == TaskStatus::success, 30000);
        QCOMPARE(node.requests, 2);
        QCOMPARE(n.find(fresh)->log.value_or(QString()), priorTransactions::kMinedLine + landed);
        n.startSingleTask(rowOfAcc1); // succeeded: run as the user asks, nothing looked for
        QTRY_VERIFY_WITH_TIMEOUT(n.find(rowOfAcc1)->status == TaskStatus::fail, 30000);
        QCOMPARE(node.requests, 2);
        jobEvents::setSink(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestBatchResume)
#include "tst_batch_resume.moc"
