#include "utils/run_journal.h"

#include <QCoreApplication>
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
const QString kKey = QStringLiteral("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
const QString kHashA = QStringLiteral("0x") + QString(QStringLiteral("ab")).repeated(32);
const QString kHashB = QStringLiteral("0x") + QString(QStringLiteral("cd")).repeated(32);
const QString kHashC = QStringLiteral("0x") + QString(QStringLiteral("e1")).repeated(32);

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

JobTransaction tx(const QString& hash, TxStatus status = TxStatus::pending)
{
    JobTransaction t;
    t.hash = hash;
    t.status = status;
    return t;
}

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
    QCoreApplication app(argc, argv);
    RunJournal j;
    if (!j.open(qEnvironmentVariable("QOR_JOURNAL_CHILD")))
        return 2;
    j.jobStarted(job(1, QStringLiteral("w1")));
    j.jobStarted(job(2, QStringLiteral("w2")));
    j.jobTransaction(1, tx(kHashA));
    j.jobEnded(2, JobOutcome::success, QStringLiteral("完成tx"));
    if (!j.flush())
        return 3;
    QTextStream(stdout) << "ready" << Qt::endl;
    for (;;)
        QThread::sleep(1);
}
} // namespace

class TestRunJournal : public QObject {
    Q_OBJECT
private slots:
    void scrubbingHidesKeysButKeepsKnownHashes()
    {
        const QSet<QString> keep{kHashA};
        const QString reason = QStringLiteral("交易失败(reverted)，tx hash：") + kHashA;
        QCOMPARE(runjournal::scrubSecrets(reason, keep), reason);
        for (const QString& leak : {QStringLiteral("bad private key 0x") + kKey, QStringLiteral("私钥: ") + kKey,
                                    QStringLiteral("key=") + kKey.toUpper(), QStringLiteral("error ") + kKey,
                                    QStringLiteral("Pkey ") + kKey.left(40)}) {
            const QString out = runjournal::scrubSecrets(leak, keep);
            QVERIFY2(!out.contains(kKey.left(40), Qt::CaseInsensitive), qPrintable(out));
            QVERIFY2(out.contains(QLatin1String("[hidden]")), qPrintable(out));
        }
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
            j.jobStarted(job(7, QStringLiteral("alice")));
            j.jobStarted(job(8, QStringLiteral("bob"), QStringLiteral("批量转账")));
            j.jobStarted(job(9, QStringLiteral("carol")));
            j.jobLine(7, QStringLiteral("当前gas高于设定gas，请等待"));
            j.jobTransaction(7, tx(kHashA));
            j.jobLine(7, QStringLiteral("完成tx"));
            j.jobTransaction(7, tx(kHashA, TxStatus::success));
            j.jobTransaction(7, tx(kHashB));
            j.jobLine(7, QStringLiteral("txHash: ") + kHashC); // a line is never read for hashes
            j.jobTransaction(7, tx(kHashB, TxStatus::reverted)); // the same hash again
            j.jobEnded(7, JobOutcome::fail, QStringLiteral("交易失败(reverted)，tx hash：") + kHashB);
            j.jobTransaction(8, tx(kHashC));
            j.jobEnded(8, JobOutcome::stopped, QStringLiteral("stopped by the user"));
            j.jobTransaction(99, tx(kHashA)); // not a known job: ignored
            j.jobEnded(99, JobOutcome::success, QString());
            // Written by the timer, without anyone asking.
            QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, 5000);
            j.jobTransaction(9, tx(kHashC));
            j.jobEnded(9, JobOutcome::success, QStringLiteral("完成tx"));
            j.jobEnded(9, JobOutcome::fail, QStringLiteral("a second end is ignored"));
            j.close();
        }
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
        QCOMPARE(a.hashes, (QStringList{kHashA, kHashB}));
        QCOMPARE(a.outcome, QStringLiteral("fail"));
        QCOMPARE(a.reason, QStringLiteral("交易失败(reverted)，tx hash：") + kHashB);
        QVERIFY(a.startedMs > 0 && a.endedMs >= a.startedMs);
        // Only hashes are kept from the lines.
        QVERIFY(!fileBytes(path).contains(QStringLiteral("当前gas高于设定gas").toUtf8()));

        const auto one = j.loadRun(a.id);
        QVERIFY(one.has_value());
        QCOMPARE(one->hashes, a.hashes);
    }

    void runsOpenAtQuitAreCutOffAtTheNextStart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.db");
        {
            RunJournal j;
            QVERIFY(j.open(path));
            j.jobStarted(job(1, QStringLiteral("a")));
            j.jobStarted(job(2, QStringLiteral("b")));
            j.jobEnded(2, JobOutcome::success, QString());
            j.close(); // one run still open
        }
        RunJournal j;
        QVERIFY(j.open(path));
        QCOMPARE(j.cutOffCount(), 1);
        QVERIFY(RunJournal::cutOffNotice(1).contains(QStringLiteral("1 个任务")));
        const QList<RunRecord> runs = j.loadRuns();
        QCOMPARE(runs[1].outcome, QStringLiteral("interrupted"));
        QVERIFY(runs[1].endedMs > 0);
        QCOMPARE(runs[0].outcome, QStringLiteral("success"));
        j.close();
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
        QVERIFY(first.flush());
        {
            RunJournal second; // another window of the program, started while the first runs a job
            QVERIFY(second.open(path));
            QCOMPARE(second.cutOffCount(), 0);
            QVERIFY(second.loadRuns().at(0).running());
            second.jobStarted(job(1, QStringLiteral("b"))); // the same job id in another program run
            second.jobTransaction(1, tx(kHashB));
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
        // The second closed with its job open: only that one is cut off.
        const QList<RunRecord> runs = first.loadRuns();
        QCOMPARE(runs[0].outcome, QStringLiteral("interrupted"));
        QCOMPARE(runs[1].outcome, QStringLiteral("success"));
        first.close();
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.lock")}).isEmpty());
    }

    void crashLeavesRunsInterrupted()
    {
#ifndef Q_OS_UNIX
        QSKIP("SIGKILL");
#endif
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.db");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QOR_JOURNAL_CHILD"), path);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(10000));
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).contains("ready"), 20000);
        child.kill(); // SIGKILL: no close, the log file holds the last commits
        QVERIFY(child.waitForFinished(10000));
        QVERIFY(QFileInfo::exists(path + QStringLiteral("-wal")));

        RunJournal j;
        QVERIFY(j.open(path));
        QCOMPARE(j.cutOffCount(), 1);
        const QList<RunRecord> runs = j.loadRuns();
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs[1].walletName, QStringLiteral("w1"));
        QCOMPARE(runs[1].outcome, QStringLiteral("interrupted"));
        QCOMPARE(runs[1].hashes, QStringList{kHashA});
        QCOMPARE(runs[1].endedMs, qint64(0));
        QCOMPARE(runs[0].outcome, QStringLiteral("success"));
        j.close();
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.lock")}).isEmpty()); // the dead run's lock is gone
    }

    void filesAreReadableByTheUserOnly()
    {
#ifndef Q_OS_UNIX
        QSKIP("POSIX modes");
#endif
        QTemporaryDir dir;
        const mode_t old = ::umask(022);
        const QString path = dir.filePath("sub/journal.db");
        {
            RunJournal j;
            QVERIFY(j.open(path));
            j.jobStarted(job(1, QStringLiteral("a")));
            QVERIFY(j.flush());
            for (const char* suffix : {"", "-wal", "-shm"}) {
                struct stat st {};
                QCOMPARE(::stat(QFile::encodeName(path + QLatin1String(suffix)).constData(), &st), 0);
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
        s.arguments << QStringLiteral("privateKey=") + kKey << QStringLiteral("note=") + kKey;
        j.jobStarted(s);
        j.jobTransaction(1, tx(kHashA));
        j.jobLine(1, QStringLiteral("Traceback: bad key 0x") + kKey); // lines are never kept
        j.jobEnded(1, JobOutcome::fail, QStringLiteral("ValueError: private key 0x") + kKey + QStringLiteral(" after ") + kHashA);
        j.jobStarted(job(2, QStringLiteral("b")));
        j.jobEnded(2, JobOutcome::fail, kKey.toUpper());
        QVERIFY(j.flush());
        const QList<RunRecord> runs = j.loadRuns();
        QVERIFY(runs[1].reason.contains(kHashA)); // the run's own hash stays in its reason
        QVERIFY(runs[1].arguments.contains(QStringLiteral("privateKey=[hidden]")));
        QCOMPARE(runs[0].reason, QStringLiteral("[hidden]"));
        for (const QByteArray& bytes : {fileBytes(path)}) {
            QVERIFY(bytes.contains(kHashA.toUtf8()));
            QVERIFY(!bytes.contains(kKey.toUtf8()));
            QVERIFY(!bytes.contains(kKey.toUpper().toUtf8()));
            QVERIFY(!bytes.contains(kKey.left(32).toUtf8()));
        }
        j.close();
        QVERIFY(!fileBytes(path).contains(kKey.left(32).toUtf8()));
    }

    void aFileThatIsNoDatabaseIsReported()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.db");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
        f.close();
        RunJournal j;
        const auto r = j.open(path);
        QVERIFY(!r);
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
        QCOMPARE(kept.readAll(), QByteArray(4096, 'x'));
        jobEvents::setSink(nullptr);
    }

    void installedJournalListensToJobEvents()
    {
        QTemporaryDir dir;
        RunJournal j;
        QVERIFY(j.install(dir.path()));
        QCOMPARE(jobEvents::sink(), static_cast<JobEventSink*>(&j));
        const quint64 id = jobEvents::nextJobId();
        JobStart s = job(id, QStringLiteral("evt"));
        jobEvents::started(s);
        jobEvents::transaction(id, tx(kHashC));
        jobEvents::ended(id, JobOutcome::success, QStringLiteral("完成tx"));
        const QList<RunRecord> runs = j.loadRuns();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].hashes, QStringList{kHashC});
        QVERIFY(QFileInfo::exists(dir.filePath(RunJournal::fileName())));
        jobEvents::setSink(nullptr);
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("QOR_JOURNAL_CHILD"))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestRunJournal t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_run_journal.moc"
