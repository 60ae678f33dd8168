// Transfer and withdrawal batches obey the most-jobs preference like task rows: with the stand-in
// worker as the task script, a batch of 20 wallets at a limit of 3 never has more than 3 worker
// processes alive at once, and every run is counted. One wallet's (or one exchange account's) runs
// still take turns. A warm worker host killed in the middle of a batch leaves the limit intact too.
#include "config/worker_host.h"
#include "provider/batch_runner.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "provider/wallet_bn_withdraw_provider.h"
#include "provider/wallet_okx_withdraw_provider.h"
#include "provider/wallet_transfer_provider.h"
#include "support/task_support.h"
#include "support/test_env.h"
#include "utils/global_ref.h"
#include "utils/preferences.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <unistd.h>

using namespace tasktest;

namespace {
QList<Wallet> wallets(int n)
{
    QList<Wallet> out;
    for (int i = 1; i <= n; ++i)
        out << wallet(i);
    return out;
}

// The most runs whose processes were alive at the same moment, from their start and end events.
int mostAtOnce(const QList<Event>& events)
{
    QList<std::pair<double, int>> edges;
    for (const Event& e : events)
        edges << std::pair{e.time, e.kind == QLatin1String("start") ? 1 : -1};
    std::sort(edges.begin(), edges.end()); // at one instant an end (-1) comes before a start
    int alive = 0, most = 0;
    for (const auto& [t, d] : edges)
        most = std::max(most, alive += d);
    return most;
}

QByteArray readProc(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The job processes alive now that this test started, wherever they are in the process tree: a warm
// host's children running a job (named "qor-job") and interpreters running the stand-in worker, whose
// environment carries `mark` (a job inherits it from the program, directly or through the warm host, and
// keeps it when its host is gone). Not a host, a host's child waiting for its next job, nor what a host
// runs while it gets warm.
int liveJobProcesses(const QByteArray& mark)
{
    int n = 0;
    const QByteArray script = fixtureScript().toUtf8();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QString dir = QStringLiteral("/proc/") + entry;
        if (!readProc(dir + QStringLiteral("/environ")).contains(mark))
            continue;
        const QByteArray stat = readProc(dir + QStringLiteral("/stat"));
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0 || stat.mid(close + 2).startsWith('Z'))
            continue;
        if (readProc(dir + QStringLiteral("/comm")).trimmed() == "qor-job"
            || readProc(dir + QStringLiteral("/cmdline")).contains(script))
            ++n;
    }
    return n;
}
} // namespace

class TestBatchLimit : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    std::unique_ptr<ProviderContainer> m_ref;
    QString m_events;
    int m_mostJobs = 0; // the most jobs alive at once, as the runners' jobs report it
    QMetaObject::Connection m_sampler;

    void sampleJobs() { m_mostJobs = std::max(m_mostJobs, JobRun::activeCount()); }

    template <typename Notifier>
    void follow(Notifier& n)
    {
        m_sampler = connect(&n, &NotifierBase::changed, this, [this] { sampleJobs(); });
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        SharedPreferencesManager::sharedInstance().useFile(m_tmp.filePath(QStringLiteral("prefs.ini")));
        useFixture(ScriptRuntime::instance());
    }
    void init()
    {
        m_ref = std::make_unique<ProviderContainer>();
        GlobalRef::instance().ref = m_ref.get();
        RPC eth;
        eth.rpcName = QStringLiteral("ETH");
        eth.rpcUrl = QStringLiteral("http://127.0.0.1:9");
        rpcSettingProvider(*m_ref).updateSetting(eth);
        m_events = m_tmp.filePath(QStringLiteral("events-%1.txt").arg(QTest::currentTestFunction()));
        QFile::remove(m_events);
        qputenv("QOR_TASK_EVENTS", m_events.toUtf8());
        SharedPreferencesManager::sharedInstance().setTaskMaxNum(3);
        m_mostJobs = 0;
    }
    void cleanup()
    {
        disconnect(m_sampler);
        GlobalRef::instance().ref = nullptr;
        m_ref.reset();
    }

    void transferBatchObeysTheLimit()
    {
        WalletTransferNotifier& n = walletTransferProvider(*m_ref);
        follow(n);
        Wallet receiver = wallet(99);
        // Each run sends "its transfer" and sees it mined after a while.
        QVERIFY(n.transferMoreOne(QStringLiteral("job:line=txHash: 0xaa;sleep=0.3;line=完成转账"), QStringLiteral("ETH"),
                                  QStringLiteral("0"), wallets(20), QStringLiteral("默认Gas"), QStringLiteral("ETH"),
                                  receiver));
        QCOMPARE(JobRun::activeCount(), 3); // the first three start at once, the rest wait
        QTRY_VERIFY_WITH_TIMEOUT(n.state().isDone, 60000);
        QCOMPARE(n.state().successLength, 20);
        QVERIFY(n.state().errorList.isEmpty());
        const auto events = readEvents(m_events);
        QCOMPARE(events.size(), 40);
        QCOMPARE(mostAtOnce(events), 3);
        QVERIFY2(m_mostJobs <= 3, qPrintable(QString::number(m_mostJobs)));
    }

    void oneSenderStillTakesTurns()
    {
        WalletTransferNotifier& n = walletTransferProvider(*m_ref);
        QVERIFY(n.transferOneMore(QStringLiteral("job:line=txHash: 0xaa;sleep=0.2;marker"), QStringLiteral("ETH"),
                                  QStringLiteral("0"), wallet(1), QStringLiteral("默认Gas"), wallets(4),
                                  QStringLiteral("ETH")));
        QTRY_VERIFY_WITH_TIMEOUT(n.state().isDone, 30000);
        QCOMPARE(n.state().successLength, 4);
        QCOMPARE(mostAtOnce(readEvents(m_events)), 1);
    }

    void withdrawalBatchesObeyTheLimit_data()
    {
        QTest::addColumn<bool>("okx");
        QTest::addColumn<int>("most"); // the most runs alive at once
        QTest::newRow("Binance") << false << 3;
        QTest::newRow("OKX, one after another") << true << 1;
    }
    void withdrawalBatchesObeyTheLimit()
    {
        QFETCH(bool, okx);
        QFETCH(int, most);
        const int count = okx ? 6 : 20;
        const QString job = QStringLiteral("job:sleep=0.2;line=1");
        std::function<bool()> done;
        std::function<int()> successes;
        if (okx) {
            OkxWalletWithdrawNotifier& n = okxWalletWithdrawProvider(*m_ref);
            follow(n);
            n.withdraw(job, QStringLiteral("k"), QStringLiteral("ERC20"), std::nullopt, QStringLiteral("p"),
                       QStringLiteral("s"), QStringLiteral("USDT"), wallets(count));
            done = [&n] { return n.state().isDone; };
            successes = [&n] { return n.state().successLength; };
        } else {
            BnWalletWithdrawNotifier& n = bnWalletWithdrawProvider(*m_ref);
            follow(n);
            n.withdraw(job, QStringLiteral("k"), QStringLiteral("ERC20"), std::nullopt, QStringLiteral("s"),
                       QStringLiteral("USDT"), wallets(count));
            done = [&n] { return n.state().isDone; };
            successes = [&n] { return n.state().successLength; };
        }
        QCOMPARE(JobRun::activeCount(), most);
        QTRY_VERIFY_WITH_TIMEOUT(done(), 60000);
        QCOMPARE(successes(), count);
        const auto events = readEvents(m_events);
        QCOMPARE(events.size(), 2 * count);
        QCOMPARE(mostAtOnce(events), most);
        QVERIFY2(m_mostJobs <= most, qPrintable(QString::number(m_mostJobs)));
    }

    void stopEndsTheQueuedRuns()
    {
        // Stop (the banner's, or quitting) stops the runs under way; the queued ones never start and
        // count as stopped.
        WalletTransferNotifier& n = walletTransferProvider(*m_ref);
        QVERIFY(n.transferMoreMore(QStringLiteral("job:sleep=30"), QStringLiteral("0"), wallets(8),
                                   QStringLiteral("默认Gas")));
        auto starts = [this] {
            int n = 0;
            for (const Event& e : readEvents(m_events))
                n += e.kind == QLatin1String("start");
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(starts(), 3, 10000);
        BatchRunner::stopAll();
        QTRY_VERIFY_WITH_TIMEOUT(n.state().isDone, 10000);
        QCOMPARE(n.state().successLength, 0);
        QCOMPARE(n.state().errorList.size(), 8);
        QCOMPARE(JobRun::activeCount(), 0);
        QTest::qWait(300);
        QCOMPARE(starts(), 3); // only the three that ran ever started
    }

    void aWarmHostThatEndsMidBatchIsReplacedWithinTheLimit()
    {
        // The batch runs in the warm host (the real host, forking the stand-in worker) until the host is
        // killed with jobs in flight: those end with the reason, the next ones run as interpreters of their
        // own until a new host is warm, and at no moment do more than the limit of job processes run.
        ScriptRuntime rt;
        useFixture(rt);
        QVERIFY(rt.startWorkerHost());
        QTRY_VERIFY_WITH_TIMEOUT(rt.workerHost()->isReady(), 60000);
        const qint64 firstHost = rt.workerHost()->processId();
        QSignalSpy forkedByFirst(rt.workerHost(), &WorkerHost::jobStarted);
        constexpr int kLimit = 4, kJobs = 40;
        QList<BatchRunner::Item> items;
        for (int i = 1; i <= kJobs; ++i) {
            BatchRunner::Item it;
            it.spec.method = QStringLiteral("syncswap");
            it.spec.args = {ScriptArg(QStringLiteral("job:sleep=0.3;marker")), ScriptArg(QStringLiteral("addr-%1").arg(i))};
            it.spec.rule = OutcomeRule::marker;
            it.spec.marker = QStringLiteral("完成tx");
            it.spec.lockKey = QStringLiteral("addr-%1").arg(i);
            it.spec.runtime = &rt;
            it.spec.info.source = QStringLiteral("task");
            items << it;
        }
        QList<JobVerdict> verdicts(kJobs);
        int counted = 0;
        BatchRunner::Callbacks cb;
        cb.counted = [&](int index, const BatchRunner::Item&, const JobVerdict& v) {
            verdicts[index] = v;
            ++counted;
        };
        const QByteArray mark = "QOR_TASK_EVENTS=" + m_events.toUtf8();
        int most = 0;
        QTimer sampler;
        sampler.setInterval(5);
        connect(&sampler, &QTimer::timeout, this, [&] { most = std::max(most, liveJobProcesses(mark)); });
        sampler.start();
        auto batch = BatchRunner::start(items, cb, [] { return kLimit; });
        QTRY_VERIFY_WITH_TIMEOUT(forkedByFirst.count() >= 2 * kLimit + 1, 30000); // some ended, some in flight
        QVERIFY(batch->running() > 0);
        ::kill(pid_t(firstHost), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(counted, kJobs, 120000);
        sampler.stop();
        QVERIFY2(most <= kLimit, qPrintable(QStringLiteral("%1 job processes at once at a limit of %2").arg(most).arg(kLimit)));
        QVERIFY(most >= 2); // the sampler saw the jobs
        int cutOff = 0, succeeded = 0;
        for (const JobVerdict& v : std::as_const(verdicts)) {
            if (v.outcome == JobOutcome::success)
                ++succeeded;
            else if (v.outcome == JobOutcome::fail && v.reason == ScriptRuntime::kHostEnded)
                ++cutOff;
            else
                QFAIL(qPrintable(jobOutcomeName(v.outcome) + QStringLiteral(": ") + v.reason));
        }
        QVERIFY2(cutOff >= 1 && cutOff <= kLimit, qPrintable(QString::number(cutOff)));
        QCOMPARE(cutOff + succeeded, kJobs);

        // A new host is warm and takes the next job.
        QTRY_VERIFY_WITH_TIMEOUT(rt.workerHost() && rt.workerHost()->isReady()
                                     && rt.workerHost()->processId() != firstHost, 60000);
        QSignalSpy forked(rt.workerHost(), &WorkerHost::jobStarted);
        JobSpec spec = items.first().spec;
        JobRun::Ptr job = JobRun::create(spec);
        std::optional<JobVerdict> last;
        job->onEnded = [&last](const JobVerdict& v) { last = v; };
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(last, 30000);
        QCOMPARE(last->outcome, JobOutcome::success);
        QCOMPARE(forked.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestBatchLimit)
#include "tst_batch_limit.moc"
