/*
 * Drives the run journal through whole program lives: jobs report their start, transactions and
 * end, the journal writes them to an SQLite file, and a later open or a second journal reads them
 * back. The tests check what survives a close, a kill and an older table layout, what is hidden
 * before it reaches the disk, and how unconfirmed runs and cut-off batches are settled afterwards.
 * The program is also its own test child: with an environment variable set it writes a few events
 * and waits to be killed. Helpers build jobs and transactions whose ids, hashes and nonces tie the
 * expected results to the events.
 */
#include "utils/run_journal.h"

#include <QCoreApplication>
#include <sqlite3.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {
// Has 64 hex digits, as a transaction hash has after its 0x. Shape alone cannot tell the two
// apart, which is why the scrubber is given the hashes to keep.
const QString kKey = QStringLiteral("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
// The pair repeated 32 times gives 64 hex digits, the length of a real transaction hash.
const QString kHashA = QStringLiteral("0x") + QString(QStringLiteral("ab")).repeated(32);
const QString kHashB = QStringLiteral("0x") + QString(QStringLiteral("cd")).repeated(32);
const QString kHashC = QStringLiteral("0x") + QString(QStringLiteral("e1")).repeated(32);

// Fills in a job that differs from others by id, wallet name and kind. The end of the address
// comes from the id (job 7 ends in 17), so a test can rebuild the expected address by calling this
// again with the same id.
JobStart job(quint64 id, const QString& wallet, const QString& kind = QStringLiteral("zksync交互"))
{
    JobStart j;
    j.id = id;
    j.source = QStringLiteral("task");
    j.kind = kind;
    j.method = QStringLiteral("syncswap swap");
    j.chain = QStringLiteral("zkSync");
    j.walletName = wallet;
    j.walletAddress = QStringLiteral("0x00000000000000000000000000000000000000") + QString::number(10 + id);
    j.arguments = {QStringLiteral("amount=40%"), QStringLiteral("delay=10-100")};
    j.started = QDateTime::currentDateTime();
    return j;
}

// Carries a hash and a status without nonce, chain or sender. It serves for a plain announcement
// and also for a later status report on a hash already known.
JobTransaction tx(const QString& hash, TxStatus status = TxStatus::pending)
{
    JobTransaction t;
    t.hash = hash;
    t.status = status;
    return t;
}

// A transaction with its nonce: of wallet 0xf on chain 1.
JobTransaction sentTx(const QString& hash, qint64 nonce, const QString& kind = QStringLiteral("transfer"),
                      const QString& replaces = QString())
{
    JobTransaction t = tx(hash);
    // Sender and chain are the same for all transactions made here, so the nonce alone decides
    // which ones compete: two at nonce 5 exclude each other, one at nonce 6 is independent.
    t.nonce = nonce;
    t.chainId = 1;
    t.from = QStringLiteral("0x00000000000000000000000000000000000000Ff");
    t.kind = kind;
    t.replaces = replaces;
    return t;
}

// Finds a run by wallet name, so that a test does not depend on the order of the list. The pointer
// leads into the list passed in and is valid only while that list lives; it is null when no run
// has the name.
const RunRecord* runOf(const QList<RunRecord>& runs, const QString& wallet)
{
    for (const RunRecord& r : runs)
        if (r.walletName == wallet)
            return &r;
    return nullptr;
}

// Joins the database file with its write-ahead log and shared-memory file, because a committed row
// may still be in the log alone. A file that does not exist adds nothing, so this also works after
// a close.
QByteArray fileBytes(const QString& dbPath)
{
    QByteArray all;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile f(dbPath + QLatin1String(suffix));
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

// The child of crashLeavesRunsInterrupted: writes two runs, ends one, then waits to be killed.
int childMain(int argc, char** argv)
{
    // This object is needed by Qt, but its event loop is never started: nothing in the child can
    // be written by a timer.
    QCoreApplication app(argc, argv);
    RunJournal j;
    if (!j.open(qEnvironmentVariable("QOR_JOURNAL_CHILD")))
        return 2;
    // A batch of three rows: the first sends and waits, the second succeeds, the third never starts.
    BatchPlan plan;
    // Both jobs below carry this id; it is what joins them to the plan.
    plan.id = 50;
    plan.source = QStringLiteral("task");
    for (int i = 0; i < 3; ++i)
        plan.rows << PlannedRow{i, i + 1, QStringLiteral("w%1").arg(i + 1), QString(), QStringLiteral("row%1").arg(i + 1)};
    j.batchStarted(plan);
    // Rows count from 0 while the wallets count from 1: job 1 is row 0 with wallet w1, job 2 is
    // row 1 with w2. Row 2 gets no job and so stays merely planned.
    JobStart first = job(1, QStringLiteral("w1")), second = job(2, QStringLiteral("w2"));
    first.batchId = second.batchId = 50;
    first.batchRow = 0;
    second.batchRow = 1;
    j.jobStarted(first);
    j.jobStarted(second);
    j.jobEnded(2, JobOutcome::success, QStringLiteral("完成tx"));
    // Puts the plan and both runs on disk first, so that the transaction below is the one thing
    // whose writing depends on jobTransaction itself. A failed open or flush leaves before "ready"
    // is printed, and the parent's wait then times out.
    if (!j.flush())
        return 3;
    // Written ahead: once this returns the hash is on disk (the worker sends only then), with no flush
    // and no event loop turn after it.
    j.jobTransaction(1, tx(kHashA));
    // Printed after jobTransaction has returned, so the parent cannot kill the child too early.
    // Qt::endl also flushes, without which the word could stay in the buffer of the pipe.
    QTextStream(stdout) << "ready" << Qt::endl;
    for (;;)
        QThread::sleep(1);
}
} // namespace

// Tests that write a journal make their own temporary folder. The event sink is shared by the
// whole process, so a test that installs its journal there takes it out again before the journal
// is destroyed.
class TestRunJournal : public QObject {
    Q_OBJECT
private slots:
    void scrubbingHidesKeysButKeepsKnownHashes()
    {
        // The hash of the run's own transaction. It must come through unchanged, although it looks
        // just like a key with 0x in front.
        const QSet<QString> keep{kHashA};
        const QString reason = QStringLiteral("交易失败(reverted)，tx hash：") + kHashA;
        QCOMPARE(runjournal::scrubSecrets(reason, keep), reason);
        // The forms in which a key may turn up in an error text: with 0x, after Chinese text, in
        // capitals, bare, and cut to its first 40 digits.
        for (const QString& leak : {QStringLiteral("bad private key 0x") + kKey, QStringLiteral("私钥: ") + kKey,
                                    QStringLiteral("key=") + kKey.toUpper(), QStringLiteral("error ") + kKey,
                                    QStringLiteral("Pkey ") + kKey.left(40)}) {
            const QString out = runjournal::scrubSecrets(leak, keep);
            // Compares 40 digits, since the last text holds no more than that, and ignores case
            // because another one is in capitals.
            QVERIFY2(!out.contains(kKey.left(40), Qt::CaseInsensitive), qPrintable(out));
            QVERIFY2(out.contains(QLatin1String("[hidden]")), qPrintable(out));
        }
        // Arguments are also judged by their name: "abc" and "a;b;c" do not look like keys, yet
        // they are hidden. The name must fit closely, as token=USDC stays while dcToken is hidden,
        // and an ordinary address after to= stays readable.
        QCOMPARE(runjournal::scrubArgument(QStringLiteral("privateKey=") + kKey), QStringLiteral("privateKey=[hidden]"));
        QCOMPARE(runjournal::scrubArgument(QStringLiteral("okexApi=a;b;c")), QStringLiteral("okexApi=[hidden]"));
        QCOMPARE(runjournal::scrubArgument(QStringLiteral("dcToken=abc")), QStringLiteral("dcToken=[hidden]"));
        QCOMPARE(runjournal::scrubArgument(QStringLiteral("amount=0.5-0.8")), QStringLiteral("amount=0.5-0.8"));
        QCOMPARE(runjournal::scrubArgument(QStringLiteral("token=USDC")), QStringLiteral("token=USDC"));
        QCOMPARE(runjournal::scrubArgument(QStringLiteral("to=0x1111111111111111111111111111111111111111")),
                 QStringLiteral("to=0x1111111111111111111111111111111111111111"));
    }

    void roundTripKeepsRunsHashesAndOutcomes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.db");
        {
            RunJournal j;
            QVERIFY(j.open(path));
            QCOMPARE(j.cutOffCount(), 0);
            QSignalSpy changed(&j, &RunJournal::runsChanged);
            // Three jobs run at once and their events are mixed below, so each event has to find
            // its run by job id.
            j.jobStarted(job(7, QStringLiteral("alice")));
            j.jobStarted(job(8, QStringLiteral("bob"), QStringLiteral("批量转账")));
            j.jobStarted(job(9, QStringLiteral("carol")));
            j.jobLine(7, QStringLiteral("当前gas高于设定gas，请等待"));
            // Hash A is reported twice, pending and then success. The second report updates the
            // entry and must not add another.
            j.jobTransaction(7, tx(kHashA));
            j.jobLine(7, QStringLiteral("完成tx"));
            j.jobTransaction(7, tx(kHashA, TxStatus::success));
            j.jobTransaction(7, tx(kHashB));
            // Hash C belongs to the jobs of bob and carol. If lines were searched for hashes, it
            // would show up in alice's list as well.
            j.jobLine(7, QStringLiteral("txHash: ") + kHashC); // a line is never read for hashes
            j.jobTransaction(7, tx(kHashB, TxStatus::reverted)); // the same hash again
            j.jobEnded(7, JobOutcome::fail, QStringLiteral("交易失败(reverted)，tx hash：") + kHashB);
            j.jobTransaction(8, tx(kHashC));
            j.jobEnded(8, JobOutcome::stopped, QStringLiteral("stopped by the user"));
            j.jobTransaction(99, tx(kHashA)); // not a known job: ignored
            j.jobEnded(99, JobOutcome::success, QString());
            // Written by the timer, without anyone asking.
            QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, 5000);
            // These events come after the timer has written once and no flush follows, so close
            // has to save them.
            j.jobTransaction(9, tx(kHashC));
            j.jobEnded(9, JobOutcome::success, QStringLiteral("完成tx"));
            j.jobEnded(9, JobOutcome::fail, QStringLiteral("a second end is ignored"));
            j.close();
        }
        // A new object on the same file, so what is compared below comes from the disk and not
        // from the first journal's memory.
        RunJournal j;
        QVERIFY(j.open(path));
        QCOMPARE(j.cutOffCount(), 0);
        const QList<RunRecord> runs = j.loadRuns();
        QCOMPARE(runs.size(), 3);
        QCOMPARE(runs[0].walletName, QStringLiteral("carol")); // newest first
        QCOMPARE(runs[0].outcome, QStringLiteral("success"));
        QCOMPARE(runs[0].hashes, QStringList{kHashC});
        QCOMPARE(runs[1].walletName, QStringLiteral("bob"));
        QCOMPARE(runs[1].kind, QStringLiteral("批量转账"));
        QCOMPARE(runs[1].outcome, QStringLiteral("stopped"));
        QCOMPARE(runs[1].reason, QStringLiteral("stopped by the user"));
        const RunRecord& a = runs[2];
        QCOMPARE(a.walletName, QStringLiteral("alice"));
        QCOMPARE(a.source, QStringLiteral("task"));
        QCOMPARE(a.method, QStringLiteral("syncswap swap"));
        QCOMPARE(a.chain, QStringLiteral("zkSync"));
        QCOMPARE(a.walletAddress, job(7, {}).walletAddress);
        QCOMPARE(a.arguments, (QStringList{QStringLiteral("amount=40%"), QStringLiteral("delay=10-100")}));
        // Four transaction reports leave two hashes, in the order in which they were first seen.
        QCOMPARE(a.hashes, (QStringList{kHashA, kHashB}));
        QCOMPARE(a.outcome, QStringLiteral("fail"));
        // Hash B stays in the reason because the run itself reported it; an unknown value of that
        // shape would be hidden.
        QCOMPARE(a.reason, QStringLiteral("交易失败(reverted)，tx hash：") + kHashB);
        QVERIFY(a.startedMs > 0 && a.endedMs >= a.startedMs);
        // Only hashes are kept from the lines.
        QVERIFY(!fileBytes(path).contains(QStringLiteral("当前gas高于设定gas").toUtf8()));

        // Looks the run up by the id in the loaded record. Job ids would not do, since two program
        // runs may use the same one.
        const auto one = j.loadRun(a.id);
        QVERIFY(one.has_value());
        QCOMPARE(one->hashes, a.hashes);
    }

    void runsOpenAtQuitAreCutOffAtTheNextStart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.db");
        {
            // The inner block ends the first program life: the journal is closed before the next
            // one opens the file.
            RunJournal j;
            QVERIFY(j.open(path));
            j.jobStarted(job(1, QStringLiteral("a")));
            j.jobStarted(job(2, QStringLiteral("b")));
            j.jobEnded(2, JobOutcome::success, QString());
            j.close(); // one run still open
        }
        RunJournal j;
        QVERIFY(j.open(path));
        // Counted while opening: run a had no end, run b did, so one was cut off.
        QCOMPARE(j.cutOffCount(), 1);
        QVERIFY(RunJournal::cutOffNotice(1).contains(QStringLiteral("1 个任务")));
        const QList<RunRecord> runs = j.loadRuns();
        // Run a had sent nothing, so it is simply interrupted and gets an end time. A run with a
        // transaction still open would become unconfirmed instead.
        QCOMPARE(runs[1].outcome, QStringLiteral("interrupted"));
        QVERIFY(runs[1].endedMs > 0);
        QCOMPARE(runs[0].outcome, QStringLiteral("success"));
        j.close();
        // The cut-off run has been given its outcome by the open before, so it is not found open a
        // second time.
        RunJournal again; // said once only
        QVERIFY(again.open(path));
        QCOMPARE(again.cutOffCount(), 0);
    }

    void aSecondProgramRunKeepsTheRunsOfTheFirst()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.db");
        RunJournal first;
        QVERIFY(first.open(path));
        first.jobStarted(job(1, QStringLiteral("a")));
        // Puts the run on disk, so that the second journal finds an unfinished run when it opens
        // the file.
        QVERIFY(first.flush());
        {
            RunJournal second; // another window of the program, started while the first runs a job
            QVERIFY(second.open(path));
            // The run is open, but the journal that writes it is still alive, so it must not be
            // taken for a cut-off one.
            QCOMPARE(second.cutOffCount(), 0);
            QVERIFY(second.loadRuns().at(0).running());
            second.jobStarted(job(1, QStringLiteral("b"))); // the same job id in another program run
            second.jobTransaction(1, tx(kHashB));
            // Both journals now report on a job with id 1 in the same file. Each must reach its
            // own run: hash A goes to a, hash B to b.
            first.jobTransaction(1, tx(kHashA));
            first.jobEnded(1, JobOutcome::success, QString());
            QVERIFY(first.flush());
            QVERIFY(second.flush());
            const QList<RunRecord> runs = second.loadRuns();
            QCOMPARE(runs.size(), 2);
            QCOMPARE(runs[0].walletName, QStringLiteral("b"));
            QCOMPARE(runs[0].hashes, QStringList{kHashB});
            QVERIFY(runs[0].running());
            QCOMPARE(runs[1].hashes, QStringList{kHashA});
            QCOMPARE(runs[1].outcome, QStringLiteral("success"));
        }
        // The second closed with its job open: only that one is cut off (unconfirmed: its transaction was
        // sent and not seen mined).
        const QList<RunRecord> runs = first.loadRuns();
        // Read through the first journal, which stayed open all the time, so the cut-off run shows
        // without opening the file again.
        QCOMPARE(runs[0].outcome, QStringLiteral("unconfirmed"));
        QCOMPARE(runs[1].outcome, QStringLiteral("success"));
        first.close();
        // Once both journals are closed, no lock file may remain in the folder.
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.lock")}).isEmpty());
    }

    void crashLeavesRunsInterrupted()
    {
#ifndef Q_OS_UNIX
        QSKIP("SIGKILL");
#endif
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.db");
        // The child is this same test program; the variable set below makes its main take the
        // other path. A separate process is needed because a kill would end the tests too.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QOR_JOURNAL_CHILD"), path);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(10000));
        QByteArray out;
        // The condition is evaluated again and again, so it appends to the output collected so
        // far; the word may arrive in pieces.
        QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).contains("ready"), 20000);
        child.kill(); // SIGKILL: no close, the log file holds the last commits
        QVERIFY(child.waitForFinished(10000));
        // SQLite removes the log when the last connection closes normally. That it is still there
        // shows that the child did not get to close, so the open below has to recover from the
        // log.
        QVERIFY(QFileInfo::exists(path + QStringLiteral("-wal")));

        RunJournal j;
        QVERIFY(j.open(path));
        QCOMPARE(j.cutOffCount(), 1);
        const QList<RunRecord> runs = j.loadRuns();
        // Two runs for three planned rows: a row becomes a run when its job starts.
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs[1].walletName, QStringLiteral("w1"));
        // Its transaction was sent and never seen mined: it may still land, so the run is unconfirmed
        // (watched), not merely interrupted.
        QCOMPARE(runs[1].outcome, QStringLiteral("unconfirmed"));
        QVERIFY2(runs[1].reason.contains(kHashA), qPrintable(runs[1].reason));
        QCOMPARE(runs[1].hashes, QStringList{kHashA});
        // No end time yet, as the chain has still to decide. An interrupted run, by contrast, has
        // one.
        QCOMPARE(runs[1].endedMs, qint64(0));
        QCOMPARE(runs[0].outcome, QStringLiteral("success"));
        // The killed run's batch is cut off: only the row that never started is left to do (the first
        // row's transaction is unconfirmed, the second succeeded).
        const QList<CutOffBatch> batches = j.cutOffBatches();
        QCOMPARE(batches.size(), 1);
        QCOMPARE(batches[0].total, 3);
        QCOMPARE(batches[0].left.size(), 1);
        // The text stored with the plan comes back unchanged, so the row can be started again from
        // it.
        QCOMPARE(batches[0].left[0].row, QStringLiteral("row3"));
        QCOMPARE(batches[0].left[0].state, QStringLiteral("planned"));
        j.close();
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.lock")}).isEmpty()); // the dead run's lock is gone
    }

    void filesAreReadableByTheUserOnly()
    {
#ifndef Q_OS_UNIX
        QSKIP("POSIX modes");
#endif
        QTemporaryDir dir;
        // With this mask a new file would normally get mode 0644. The 0600 found below must
        // therefore come from the journal and not from the user's settings.
        const mode_t old = ::umask(022);
        // The folder "sub" does not exist yet; open has to create it.
        const QString path = dir.filePath("sub/journal.db");
        {
            RunJournal j;
            QVERIFY(j.open(path));
            j.jobStarted(job(1, QStringLiteral("a")));
            QVERIFY(j.flush());
            // Checked while the journal is open, because the two side files normally disappear
            // when it closes. They hold the same rows as the main file and need the same mode.
            for (const char* suffix : {"", "-wal", "-shm"}) {
                struct stat st {};
                QCOMPARE(::stat(QFile::encodeName(path + QLatin1String(suffix)).constData(), &st), 0);
                // The mask drops the file type bits, which st_mode holds besides the permissions.
                QCOMPARE(st.st_mode & 0777, mode_t(0600));
            }
        }
        // A file left readable by others is closed up at the next open.
        ::chmod(QFile::encodeName(path).constData(), 0644);
        {
            RunJournal j;
            QVERIFY(j.open(path));
            struct stat st {};
            ::stat(QFile::encodeName(path).constData(), &st);
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
        }
        ::umask(old);
    }

    void noPrivateKeyEverReachesTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.db");
        RunJournal j;
        QVERIFY(j.open(path));
        JobStart s = job(1, QStringLiteral("a"));
        // The first argument is hidden for its name, the second can be recognised by its value
        // alone.
        s.arguments << QStringLiteral("privateKey=") + kKey << QStringLiteral("note=") + kKey;
        j.jobStarted(s);
        j.jobTransaction(1, tx(kHashA));
        j.jobLine(1, QStringLiteral("Traceback: bad key 0x") + kKey); // lines are never kept
        // The key and the run's own hash stand in one text: the first has to go and the second has
        // to stay.
        j.jobEnded(1, JobOutcome::fail, QStringLiteral("ValueError: private key 0x") + kKey + QStringLiteral(" after ") + kHashA);
        j.jobStarted(job(2, QStringLiteral("b")));
        // The reason is nothing but the key, in capitals, so all that may be left of it is the
        // placeholder.
        j.jobEnded(2, JobOutcome::fail, kKey.toUpper());
        QVERIFY(j.flush());
        const QList<RunRecord> runs = j.loadRuns();
        QVERIFY(runs[1].reason.contains(kHashA)); // the run's own hash stays in its reason
        QVERIFY(runs[1].arguments.contains(QStringLiteral("privateKey=[hidden]")));
        QCOMPARE(runs[0].reason, QStringLiteral("[hidden]"));
        for (const QByteArray& bytes : {fileBytes(path)}) {
            // Shows that the bytes were really read and hold this run; with an empty result the
            // checks below would pass for nothing.
            QVERIFY(bytes.contains(kHashA.toUtf8()));
            QVERIFY(!bytes.contains(kKey.toUtf8()));
            QVERIFY(!bytes.contains(kKey.toUpper().toUtf8()));
            // Half of the key is looked for too, so a shortened copy is noticed as well.
            QVERIFY(!bytes.contains(kKey.left(32).toUtf8()));
        }
        j.close();
        // Closing moves the rows from the log into the main file, so that file is searched once
        // more.
        QVERIFY(!fileBytes(path).contains(kKey.left(32).toUtf8()));
    }

    void aFileThatIsNoDatabaseIsReported()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.db");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Without SQLite's header at the start, the content cannot be opened as a database.
        f.write(QByteArray(4096, 'x'));
        f.close();
        RunJournal j;
        const auto r = j.open(path);
        QVERIFY(!r);
        // A failed open leaves the journal closed but usable: events are dropped, lists are empty,
        // and the same object can be installed below.
        QVERIFY(!j.isOpen());
        j.jobStarted(job(1, QStringLiteral("a"))); // a closed journal drops events quietly
        QVERIFY(j.loadRuns().isEmpty());

        // Installed at start-up: the damaged file is kept aside and a new journal begins.
        QVERIFY(j.install(dir.path()));
        j.jobStarted(job(2, QStringLiteral("b")));
        QCOMPARE(j.loadRuns().size(), 1);
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("journal.db.broken-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The damaged file was renamed and not altered: its 4096 bytes are all still there.
        QCOMPARE(kept.readAll(), QByteArray(4096, 'x'));
        // install made this local journal the sink of the whole process. Without this line the
        // sink would point to a destroyed object after the test.
        jobEvents::setSink(nullptr);
    }

    // An unconfirmed run is settled by what becomes of its transaction, and of the transactions that
    // replace it (same sender, chain and nonce): the one mined decides.
    void unconfirmedRunsSettleByTheChain_data()
    {
        QTest::addColumn<QString>("replacement"); // kind of run B's transaction (replacing A's), or "" for none
        QTest::addColumn<QString>("mined");       // "A" or "B", or "" when none was mined
        QTest::addColumn<QString>("status");      // what became of the mined one, or of A when none was
        QTest::addColumn<QString>("outcomeA");
        QTest::addColumn<QString>("reasonA");     // a part of it
        QTest::addColumn<QString>("outcomeB");
        QTest::newRow("mined") << "" << "A" << "success" << "success" << "" << "";
        QTest::newRow("reverted") << "" << "A" << "reverted" << "fail" << "交易失败(reverted)" << "";
        QTest::newRow("dropped") << "" << "" << "dropped" << "fail" << "丢弃" << "";
        // The speed-up does the same work as its original, so when it is mined both runs count as
        // successful.
        QTest::newRow("sped up, the speed-up mined") << "speedUp" << "B" << "success" << "success" << ""
                                                     << "success";
        QTest::newRow("sped up, the speed-up reverted") << "speedUp" << "B" << "reverted" << "fail"
                                                        << "交易失败(reverted)，tx hash：" + kHashB << "fail";
        // A cancel that is mined reached its own aim, so B succeeds, while the work of A was not
        // done and A fails.
        QTest::newRow("cancelled") << "cancel" << "B" << "success" << "fail" << "已取消（替换交易 " + kHashB + "）"
                                   << "success";
        // One nonce can be used once. With A mined, the speed-up can no longer land and its run
        // fails.
        QTest::newRow("the original won over its speed-up") << "speedUp" << "A" << "success" << "success" << ""
                                                             << "fail";
    }
    void unconfirmedRunsSettleByTheChain()
    {
        QFETCH(QString, replacement);
        QFETCH(QString, mined);
        QFETCH(QString, status);
        QFETCH(QString, outcomeA);
        QFETCH(QString, reasonA);
        QFETCH(QString, outcomeB);
        QTemporaryDir dir;
        RunJournal j;
        QVERIFY(j.open(dir.filePath("journal.db")));
        // The announcer is shared by the process, so the spy is created before the first job and
        // sees just the settlements of this data row.
        QSignalSpy settled(&JobSettlements::instance(), &JobSettlements::settled);
        j.jobStarted(job(1, QStringLiteral("A")));
        j.jobTransaction(1, sentTx(kHashA, 5));
        // Changes the status of a hash already known. This report has no nonce, and the run must
        // still be matched with its replacement by the nonce 5 given before.
        j.jobTransaction(1, tx(kHashA, TxStatus::unconfirmed));
        j.jobEnded(1, JobOutcome::unconfirmed, QStringLiteral("交易已发送但未确认，txHash:") + kHashA);
        if (!replacement.isEmpty()) {
            j.jobStarted(job(2, QStringLiteral("B")));
            // Same nonce as A and naming A's hash, so at most one of the two can be mined.
            j.jobTransaction(2, sentTx(kHashB, 5, replacement, kHashA));
            j.jobEnded(2, JobOutcome::unconfirmed, QStringLiteral("交易已发送但未确认，txHash:") + kHashB);
        }
        j.jobStarted(job(3, QStringLiteral("other"))); // another nonce: never touched
        j.jobTransaction(3, sentTx(kHashC, 6));
        j.jobEnded(3, JobOutcome::unconfirmed, QStringLiteral("交易已发送但未确认，txHash:") + kHashC);
        QVERIFY(j.flush());

        // All three are watched, the replacement with its original.
        QStringList watched;
        for (const WatchedTransaction& w : j.watchedTransactions())
            watched << w.hash;
        // Without a replacement A and C are watched; with one, B makes three.
        QCOMPARE(watched.size(), replacement.isEmpty() ? 2 : 3);
        QVERIFY(watched.contains(kHashA) && watched.contains(kHashC));

        // Dereferenced unchecked: the names in the data table have to be valid ones.
        const TxStatus s = *txStatusFromName(status);
        if (mined.isEmpty()) {
            j.settleTransaction(kHashA, s);
        } else {
            const QString minedHash = mined == QLatin1String("A") ? kHashA : kHashB;
            // The mined transaction is settled first and its rival is reported dropped afterwards.
            // That later report must not undo the result: in the cancelled case A keeps the reason
            // that names B.
            j.settleTransaction(minedHash, s, 12);
            if (!replacement.isEmpty())
                j.settleTransaction(mined == QLatin1String("A") ? kHashB : kHashA, TxStatus::dropped);
        }
        const QList<RunRecord> runs = j.loadRuns();
        const RunRecord* a = runOf(runs, QStringLiteral("A"));
        QCOMPARE(a->outcome, outcomeA);
        QVERIFY2(a->reason.contains(reasonA), qPrintable(a->reason));
        // Any text contains an empty part, so the check above says nothing for a success. Here the
        // old "unconfirmed" reason must really be gone.
        if (outcomeA == QLatin1String("success"))
            QVERIFY(a->reason.isEmpty());
        if (!replacement.isEmpty()) {
            QCOMPARE(runOf(runs, QStringLiteral("B"))->outcome, outcomeB);
            // The link is stored on B, as the hash it replaces; A's list of replacements is the
            // same link seen from the other side.
            QCOMPARE(a->replacedBy, QStringList{kHashB}); // History shows the chain
            QCOMPARE(a->chainText(), kHashA + QStringLiteral(" → ") + kHashB);
            QCOMPARE(runOf(runs, QStringLiteral("B"))->transactions.at(0).replaces, kHashA);
            QCOMPARE(runOf(runs, QStringLiteral("B"))->transactions.at(0).kind, replacement);
        }
        QCOMPARE(runOf(runs, QStringLiteral("other"))->outcome, QStringLiteral("unconfirmed"));
        // Jobs of this program run are told (their rows follow); the settled ones no longer watched.
        QVERIFY(settled.count() >= 1);
        // The first announcement is for job 1 in every data row, also where it was B's transaction
        // that was mined.
        QCOMPARE(settled.at(0).at(0).value<quint64>(), quint64(1));
        // Hash C at nonce 6 is the one left; everything at nonce 5 is settled.
        QCOMPARE(j.watchedTransactions().size(), 1);
    }

    // A job that reports what became of another run's transaction (a speed-up tells of its original)
    // settles that run as soon as the report is written.
    void aReplacementsReportSettlesTheOriginal()
    {
        QTemporaryDir dir;
        RunJournal j;
        QVERIFY(j.open(dir.filePath("journal.db")));
        j.jobStarted(job(1, QStringLiteral("A")));
        // Nonce 0 is a real nonce, the first of an account, and must not be taken for a missing
        // one.
        j.jobTransaction(1, sentTx(kHashA, 0));
        j.jobEnded(1, JobOutcome::unconfirmed, QStringLiteral("unconfirmed ") + kHashA);
        j.jobStarted(job(2, QStringLiteral("B")));
        j.jobTransaction(2, sentTx(kHashB, 0, QStringLiteral("cancel"), kHashA));
        j.jobTransaction(2, tx(kHashB, TxStatus::success));
        JobTransaction original = tx(kHashA, TxStatus::dropped);
        // Marks the report as being about another run's transaction. It changes the status of hash
        // A but does not add it to B's hashes.
        original.sentByThisJob = false;
        j.jobTransaction(2, original);
        j.jobEnded(2, JobOutcome::success, QString());
        QVERIFY(j.flush());
        const QList<RunRecord> runs = j.loadRuns();
        QCOMPARE(runOf(runs, QStringLiteral("A"))->outcome, QStringLiteral("fail"));
        // The report said "dropped", yet the reason is the one for a cancelled run, since the
        // transaction that took its place was a successful cancel.
        QCOMPARE(runOf(runs, QStringLiteral("A"))->reason, QStringLiteral("已取消（替换交易 %1）").arg(kHashB));
        QCOMPARE(runOf(runs, QStringLiteral("A"))->transactions.at(0).status, QStringLiteral("dropped"));
        QCOMPARE(runOf(runs, QStringLiteral("B"))->hashes, QStringList{kHashB}); // the original stays A's
        // Both transactions have a final status, and settleTransaction was not called at all: the
        // job's own reports were enough.
        QVERIFY(j.watchedTransactions().isEmpty());
    }

    // A journal written before transactions had statuses (and before batches) keeps every run.
    void anOldJournalIsMigratedWithoutLosingRuns()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.db");
        {
            // The old file is built with SQLite directly, as the journal would create its present
            // tables.
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
            // In this layout a hash is just a run and a text: no status, nonce, sender or batch.
            // Both runs have ended, so opening the file must not count them as cut off.
            const char* old =
                "CREATE TABLE runs(id INTEGER PRIMARY KEY, source TEXT NOT NULL, kind TEXT NOT NULL, method TEXT NOT NULL,"
                " chain TEXT NOT NULL, walletName TEXT NOT NULL, walletAddress TEXT NOT NULL, arguments TEXT NOT NULL,"
                " started INTEGER NOT NULL, ended INTEGER, outcome TEXT, reason TEXT NOT NULL DEFAULT '',"
                " session TEXT NOT NULL DEFAULT '');"
                "CREATE TABLE hashes(run INTEGER NOT NULL, hash TEXT NOT NULL);"
                "CREATE INDEX hashes_run ON hashes(run);"
                "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
                "INSERT INTO runs VALUES(1,'task','zksync交互','syncswap swap','zkSync','old','0x01','amount=1',1000,2000,"
                "'fail','交易失败','');"
                "INSERT INTO runs VALUES(2,'transfer','批量转账','sendGastoken','ETH','old2','0x02','',3000,4000,'success','','');";
            QCOMPARE(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK);
            const QByteArray hashes = "INSERT INTO hashes VALUES(1,'" + kHashA.toUtf8() + "'),(2,'" + kHashB.toUtf8() + "');";
            QCOMPARE(sqlite3_exec(db, hashes.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
            // The file is let go before the journal opens it and changes its tables.
            sqlite3_close(db);
        }
        for (int pass = 0; pass < 2; ++pass) { // migrated once, then opened as it is
            RunJournal j;
            QVERIFY(j.open(path));
            QCOMPARE(j.cutOffCount(), 0);
            // The run is added in the first pass only. The second must find it again with its
            // nonce, which shows that the new columns are kept and the migration is not repeated
            // over them.
            if (pass == 0) {
                j.jobStarted(job(1, QStringLiteral("new")));
                j.jobTransaction(1, sentTx(kHashC, 3));
                j.jobEnded(1, JobOutcome::unconfirmed, QStringLiteral("txHash:") + kHashC);
            }
            const QList<RunRecord> runs = j.loadRuns();
            QCOMPARE(runs.size(), 3);
            QCOMPARE(runs[2].walletName, QStringLiteral("old"));
            QCOMPARE(runs[2].outcome, QStringLiteral("fail"));
            QCOMPARE(runs[2].hashes, QStringList{kHashA});
            QCOMPARE(runs[2].transactions.at(0).status, QString()); // not known then: never watched
            QCOMPARE(runs[1].hashes, QStringList{kHashB});
            QCOMPARE(runs[0].outcome, QStringLiteral("unconfirmed"));
            QCOMPARE(runs[0].transactions.at(0).nonce, 3);
            // Hash C, added in the first pass, is the single one watched in both passes. The
            // migrated hashes have an empty status and are left alone.
            QCOMPARE(j.watchedTransactions().size(), 1);
            QVERIFY(j.cutOffBatches().isEmpty());
        }
    }

    // Every row of a batch is written when it starts; after the batch is cut off, the rows never
    // started, interrupted and failed are offered again, never one that succeeded or is unconfirmed.
    void aCutOffBatchOffersExactlyWhatIsLeft()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.db");
        // The position in this list is the row number, and the serial is 10 more: row 1 fails with
        // serial 11, row 4 stays planned with serial 14.
        const QStringList outcomes{"success", "fail", "unconfirmed", "running", "planned", "stopped"};
        {
            RunJournal j;
            QVERIFY(j.open(path));
            BatchPlan plan;
            plan.id = 900;
            plan.source = QStringLiteral("task");
            plan.family = 1;
            for (int i = 0; i < outcomes.size(); ++i)
                plan.rows << PlannedRow{i, 10 + i, QStringLiteral("w%1").arg(i), QStringLiteral("0x%1").arg(i),
                                        QStringLiteral("{\"row\":%1}").arg(i)};
            j.batchStarted(plan);
            BatchPlan finished = plan; // a batch that ended is never offered
            finished.id = 901;
            j.batchStarted(finished);
            j.batchEnded(901, false);
            for (int i = 0; i < outcomes.size(); ++i) {
                // A planned row has no job at all; its state comes from the plan alone.
                if (outcomes[i] == QLatin1String("planned"))
                    continue;
                JobStart s = job(100 + i, QStringLiteral("w%1").arg(i));
                s.batchId = 900;
                s.batchRow = i;
                j.jobStarted(s);
                // This job starts and gets no end, so closing the journal cuts it off and it is
                // found as interrupted.
                if (outcomes[i] == QLatin1String("running"))
                    continue;
                if (outcomes[i] == QLatin1String("unconfirmed"))
                    j.jobTransaction(100 + i, sentTx(kHashA, 1));
                if (outcomes[i] == QLatin1String("fail")) // a job that failed after its send went out
                    j.jobTransaction(100 + i, sentTx(kHashB, 2, QStringLiteral("call")));
                j.jobEnded(100 + i, *jobOutcomeFromName(outcomes[i]), QString());
            }
            // A batch without an end is not enough to be offered; the program run that started it
            // must be over too.
            QVERIFY(j.cutOffBatches().isEmpty()); // still running in this program run
            j.close();
        }
        RunJournal j;
        QVERIFY(j.open(path));
        const QList<CutOffBatch> batches = j.cutOffBatches();
        QCOMPARE(batches.size(), 1);
        QCOMPARE(batches[0].family, 1);
        // The total counts all six planned rows, not just those left to do.
        QCOMPARE(batches[0].total, outcomes.size());
        QStringList left;
        // Turns each row into serial, state and text, so one comparison covers all three. State
        // and text are filled in by a single call, which keeps a percent sign in one from being
        // read as a place for the other.
        for (const ResumableRow& r : batches[0].left)
            left << QStringLiteral("%1:%2:%3").arg(r.serialNum).arg(r.state, r.row);
        // Rows 0 (succeeded), 2 (unconfirmed) and 5 (stopped by the user) are missing: running
        // them again could repeat work that was done or may still land, or that was deliberately
        // ended.
        QCOMPARE(left, (QStringList{"11:fail:{\"row\":1}", "13:interrupted:{\"row\":3}", "14:planned:{\"row\":4}"}));
        // What the failed row's run sent comes with it, to be looked for on the chain before it runs again.
        QCOMPARE(batches[0].left[0].transactions.size(), 1);
        QCOMPARE(batches[0].left[0].transactions[0].hash, kHashB);
        QCOMPARE(batches[0].left[0].transactions[0].nonce, 2);
        QCOMPARE(batches[0].left[0].transactions[0].kind, QStringLiteral("call"));
        QVERIFY(batches[0].left[1].transactions.isEmpty() && batches[0].left[2].transactions.isEmpty());
        // Closing the batch by its id withdraws the offer, so the same rows are not proposed
        // again.
        j.closeBatch(batches[0].id);
        QVERIFY(j.cutOffBatches().isEmpty());
    }

    void installedJournalListensToJobEvents()
    {
        QTemporaryDir dir;
        RunJournal j;
        QVERIFY(j.install(dir.path()));
        // The cast gives the address of the sink part of the journal, in the pointer type that the
        // comparison needs.
        QCOMPARE(jobEvents::sink(), static_cast<JobEventSink*>(&j));
        // The id comes from the shared counter, as the events below reach the journal through the
        // sink and not by calls on it.
        const quint64 id = jobEvents::nextJobId();
        JobStart s = job(id, QStringLiteral("evt"));
        jobEvents::started(s);
        jobEvents::transaction(id, tx(kHashC));
        jobEvents::ended(id, JobOutcome::success, QStringLiteral("完成tx"));
        // There is no flush before this: loadRuns has to show events that were reported just now.
        const QList<RunRecord> runs = j.loadRuns();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].hashes, QStringList{kHashC});
        QVERIFY(QFileInfo::exists(dir.filePath(RunJournal::fileName())));
        jobEvents::setSink(nullptr);
    }
};

int main(int argc, char** argv)
{
    // Asked before the application object is made, because childMain makes its own and a process
    // may have only one.
    if (qEnvironmentVariableIsSet("QOR_JOURNAL_CHILD"))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestRunJournal t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_run_journal.moc"
