// A job's outcome and its journal hashes come from the worker's report channel, not from its lines:
// the stand-in worker prints and reports at will, spawned or forked by the worker host.
#include "config/script_runtime.h"
#include "config/worker_host.h"
#include "provider/job_run.h"
#include "support/task_support.h"
#include "support/test_env.h"
#include "utils/run_journal.h"
#include "utils/preferences.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

using namespace tasktest;

namespace {
const QString kHashA = QStringLiteral("0x") + QString(QStringLiteral("a1")).repeated(32);
const QString kHashB = QStringLiteral("0x") + QString(QStringLiteral("b2")).repeated(32);
const QString kPrinted = QStringLiteral("0x") + QString(QStringLiteral("c3")).repeated(32);

struct Ended {
    bool done = false;
    JobVerdict verdict;
    QStringList lines;
};
} // namespace

class TestJobReports : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    ScriptRuntime m_spawning;
    ScriptRuntime m_forking;
    RunJournal m_journal;

    ScriptRuntime& runtime(bool forked) { return forked ? m_forking : m_spawning; }

    std::shared_ptr<Ended> runJob(bool forked, const QString& job, OutcomeRule rule = OutcomeRule::transaction,
                                  const QString& marker = {})
    {
        JobSpec spec;
        spec.method = QStringLiteral("syncswap");
        spec.args = {ScriptArg(QStringLiteral("job:") + job), ScriptArg(QStringLiteral("addr-1")),
                     secretArg(QStringLiteral("0xsecretkey1"))};
        spec.rule = rule;
        spec.marker = marker;
        spec.runtime = &runtime(forked);
        spec.info.source = QStringLiteral("task");
        spec.info.kind = QStringLiteral("zksync交互");
        spec.info.method = QStringLiteral("ETH与WETH互换");
        auto out = std::make_shared<Ended>();
        JobRun::Ptr run = JobRun::create(spec);
        run->onLine = [out](const QString& l) { out->lines << l; };
        run->onEnded = [out](const JobVerdict& v) {
            out->verdict = v;
            out->done = true;
        };
        run->start();
        return out;
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        SharedPreferencesManager::sharedInstance().useFile(m_tmp.filePath(QStringLiteral("prefs.ini")));
        useFixture(m_spawning);
        useFixture(m_forking);
        QVERIFY(m_journal.install(m_tmp.path()));
        // The fixture directory's host runs the stand-in worker in its forked children.
        QVERIFY(m_forking.startWorkerHost());
        QTRY_VERIFY_WITH_TIMEOUT(m_forking.workerHost()->isReady(), 60000);
    }
    void cleanupTestCase() { jobEvents::setSink(nullptr); }

    void outcomeAndHashesComeFromTheReports_data()
    {
        QTest::addColumn<bool>("forked");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("hashes");
        const QString sentA = QStringLiteral("report=tx:") + kHashA;
        for (bool forked : {false, true}) {
            const char* how = forked ? "forked" : "spawned";
            QTest::addRow("%s: marker printed, reported fail", how)
                << forked
                << sentA + QStringLiteral(";line=txHash: ") + kHashA + QStringLiteral(";marker;report=reverted:") + kHashA
                       + QStringLiteral(";report=verdict:fail:交易失败(reverted)")
                << "fail" << QStringLiteral("交易失败(reverted)") << QStringList{kHashA};
            QTest::addRow("%s: no marker, reported success", how)
                << forked
                << sentA + QStringLiteral(";report=ok:") + kHashA + QStringLiteral(";line=done;report=verdict:success")
                << "success" << QString() << QStringList{kHashA};
            // A hash that is only printed is not one of the job's transactions; a reported one is,
            // though no line names it.
            QTest::addRow("%s: printed hash is not taken", how)
                << forked
                << QStringLiteral("line=txHash: ") + kPrinted + QStringLiteral(";report=tx:") + kHashB
                       + QStringLiteral(";report=ok:") + kHashB + QStringLiteral(";marker;report=verdict:success")
                << "success" << QString() << QStringList{kHashB};
            // Ended without a verdict (killed, crashed) with its transaction pending: it may still land, so
            // unconfirmed, naming the transaction.
            QTest::addRow("%s: no verdict", how)
                << forked << sentA + QStringLiteral(";marker") << "unconfirmed"
                << QStringLiteral("交易已发送但未确认，txHash:") + kHashA << QStringList{kHashA};
        }
    }
    void outcomeAndHashesComeFromTheReports()
    {
        QFETCH(bool, forked);
        QFETCH(QString, job);
        QFETCH(QString, outcome);
        QFETCH(QString, reason);
        QFETCH(QStringList, hashes);
        QSignalSpy forks(m_forking.workerHost(), &WorkerHost::jobStarted);
        auto out = runJob(forked, job);
        QTRY_VERIFY_WITH_TIMEOUT(out->done, 60000);
        QCOMPARE(forks.count(), forked ? 1 : 0);
        QCOMPARE(jobOutcomeName(out->verdict.outcome), outcome);
        QCOMPARE(out->verdict.reason, reason);
        QCOMPARE(out->verdict.txHashes, hashes);
        // The journal holds exactly the reported hashes.
        (void)m_journal.flush();
        const auto runs = m_journal.loadRuns();
        QVERIFY(!runs.isEmpty());
        QCOMPARE(runs.first().hashes, hashes);
        QCOMPARE(runs.first().outcome, outcome);
        // The visible lines are unchanged, and nothing of the channel is among them.
        for (const QString& l : std::as_const(out->lines))
            QVERIFY2(!l.contains(QLatin1String("\"event\"")), qPrintable(l));
        if (job.contains(QLatin1String("marker")))
            QVERIFY(out->lines.contains(QStringLiteral("完成tx")));
    }

    // Written ahead: the worker hears "ok" for a transaction it reported only once the journal file holds
    // its hash (read by the worker itself, from the file, at that moment).
    void aReportedTransactionIsInTheJournalBeforeTheWorkerMaySend_data()
    {
        QTest::addColumn<bool>("forked");
        QTest::newRow("spawned") << false;
        QTest::newRow("forked") << true;
    }
    void aReportedTransactionIsInTheJournalBeforeTheWorkerMaySend()
    {
        QFETCH(bool, forked);
        const QString hash = QStringLiteral("0x") + QString(forked ? QStringLiteral("d4") : QStringLiteral("e5")).repeated(32);
        auto out = runJob(forked, QStringLiteral("ahead=%1|%2;report=ok:%1;report=verdict:success").arg(hash, m_journal.path()));
        QTRY_VERIFY_WITH_TIMEOUT(out->done, 60000);
        QVERIFY2(out->lines.contains(QStringLiteral("kept:1")), qPrintable(out->lines.join(QLatin1Char('\n'))));
        QCOMPARE(out->verdict.outcome, JobOutcome::success);
    }

    // A script that reports nothing (the StarkNet script, a script without the channel) is judged by
    // its lines, with its kind's text rule.
    void aRunThatReportsNothingIsJudgedByItsLines_data()
    {
        QTest::addColumn<bool>("forked");
        QTest::newRow("spawned") << false;
        QTest::newRow("forked") << true;
    }
    void aRunThatReportsNothingIsJudgedByItsLines()
    {
        QFETCH(bool, forked);
        auto ok = runJob(forked, QStringLiteral("line=txHash: ") + kPrinted + QStringLiteral(";marker"));
        auto bad = runJob(forked, QStringLiteral("line=nothing here"));
        QTRY_VERIFY_WITH_TIMEOUT(ok->done && bad->done, 60000);
        QCOMPARE(ok->verdict.outcome, JobOutcome::success);
        QCOMPARE(ok->verdict.txHashes, QStringList{kPrinted});
        QCOMPARE(bad->verdict.outcome, JobOutcome::fail);
        QCOMPARE(bad->verdict.reason, QStringLiteral("nothing here"));
    }

    // A transaction the journal cannot write is answered "no": the worker never sends it.
    void aTransactionTheJournalCannotKeepIsNotSent()
    {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(m_journal.path()).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        auto sql = [db](const char* text) { return sqlite3_exec(db, text, nullptr, nullptr, nullptr) == SQLITE_OK; };
        QVERIFY(sql("CREATE TRIGGER no_room BEFORE INSERT ON hashes BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
        const QString hash = QStringLiteral("0x") + QString(QStringLiteral("f6")).repeated(32);
        auto out = runJob(false, QStringLiteral("ahead=%1|%2;report=verdict:fail:not sent").arg(hash, m_journal.path()));
        QTRY_VERIFY_WITH_TIMEOUT(out->done, 60000);
        QVERIFY(sql("DROP TRIGGER no_room"));
        sqlite3_close(db);
        QVERIFY2(out->lines.contains(QStringLiteral("not kept")), qPrintable(out->lines.join(QLatin1Char('\n'))));
        QVERIFY(!m_journal.keptAhead());
        // The next one is written and answered "ok" again.
        const QString next = QStringLiteral("0x") + QString(QStringLiteral("a7")).repeated(32);
        auto again = runJob(false, QStringLiteral("ahead=%1|%2;report=ok:%1;report=verdict:success").arg(next, m_journal.path()));
        QTRY_VERIFY_WITH_TIMEOUT(again->done, 60000);
        QVERIFY2(again->lines.contains(QStringLiteral("kept:1")), qPrintable(again->lines.join(QLatin1Char('\n'))));
        QVERIFY(m_journal.keptAhead());
    }
};

QTEST_GUILESS_MAIN(TestJobReports)
#include "tst_job_reports.moc"
