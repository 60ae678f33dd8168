// The run journal under load: 10 jobs each print 200 lines per second (one in 20 names a transaction
// hash; each job ends and a new one starts every 2 seconds) for 6 seconds, once without the journal and
// once with it. A 10 ms timer measures how late the event loop serves it (p50, p99, max). A second part
// gives the journal's cost per line, writes included.
#include "utils/job_events.h"
#include "utils/run_journal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Puts the same simulated job traffic through the job events twice, first without a journal and
// then with one installed, so the gap between the two lateness figures is what the journal costs
// the event loop. runLoad makes the traffic and samples the loop for both passes. main then
// reopens the journal file to count what it holds, and finishes with a plain loop, free of timers,
// that times lines and flushes. The pass without the journal has to come first, because install
// stays in effect for what follows.
QString hashOf(quint64 n) { return QStringLiteral("0x") + QString::number(n, 16).rightJustified(64, QLatin1Char('0')); }

JobStart startOf(quint64 id)
{
    JobStart j;
    j.id = id;
    j.source = QStringLiteral("task");
    j.kind = QStringLiteral("zksync交互");
    j.method = QStringLiteral("syncswap swap");
    j.chain = QStringLiteral("zkSync");
    // The remainder limits the names to 500 (job 1203 gets w203), while the address below is built
    // from the whole id and differs for each job.
    j.walletName = QStringLiteral("w%1").arg(id % 500);
    j.walletAddress = QStringLiteral("0x") + QString::number(id, 16).rightJustified(40, QLatin1Char('0'));
    j.arguments = {QStringLiteral("amount=40%"), QStringLiteral("gas=0"), QStringLiteral("delay=10-100")};
    j.started = QDateTime::currentDateTime();
    return j;
}

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
    long lines = 0;
    double seconds = 0;
};

// Drives ten job slots and one probe timer in a local event loop and returns the lateness figures.
// A slot keeps its index while its job id changes. The timer callbacks hold references to the
// locals here, so the timers must be gone before the function returns.
Figures runLoad(int seconds)
{
    const int jobs = 10;
    const int intervalMs = 5; // 200 lines per second per job
    std::vector<quint64> current(jobs);
    std::vector<long> count(jobs, 0);
    for (int i = 0; i < jobs; ++i) {
        current[i] = jobEvents::nextJobId();
        jobEvents::started(startOf(current[i]));
    }
    long lines = 0;
    std::vector<QTimer*> timers;
    for (int i = 0; i < jobs; ++i) {
        auto* t = new QTimer;
        t->setTimerType(Qt::PreciseTimer);
        t->setInterval(intervalMs);
        // The slot number is captured by value because the loop variable is gone by the time the
        // timer fires; everything else is shared by reference.
        QObject::connect(t, &QTimer::timeout, [&, i] {
            const long n = ++count[i];
            ++lines;
            if (n % 20 == 0)
                jobEvents::transaction(current[i], JobTransaction::sent(hashOf(current[i] * 1000 + n)));
            else
                jobEvents::line(current[i], QStringLiteral("gas过低,等待写入区块中。。。 %1").arg(n));
            // At 200 lines per second, 400 lines are the 2 seconds of one job. Since 400 is also a
            // multiple of 20, the last event before a job ends is a transaction. The counter runs
            // on across jobs, so the next one ends at 800.
            if (n % 400 == 0) {
                jobEvents::ended(current[i], JobOutcome::success, QStringLiteral("完成tx"));
                current[i] = jobEvents::nextJobId();
                jobEvents::started(startOf(current[i]));
            }
        });
        timers.push_back(t);
        // The delays are 0 to 4 ms, so two slots share each offset. Passing t as the context drops
        // a pending start if the timer is deleted first.
        QTimer::singleShot(i % intervalMs, t, [t] { t->start(); }); // spread the jobs over the interval
    }
    std::vector<double> late;
    QElapsedTimer clock;
    clock.start();
    qint64 expected = 10;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        late.push_back(double(std::max<qint64>(0, now - expected)));
        // The next due time counts from this firing, not from a fixed grid, so one delay is not
        // charged again to later samples. A firing at 25 ms that was due at 10 records 15 and sets
        // 35; one that then comes at 30 records 0, not -5.
        expected = now + 10;
    });
    probe.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    probe.stop();
    // The timers have no parent, so they are deleted by hand; this also stops the lines before the
    // jobs are ended below.
    for (QTimer* t : timers)
        delete t;
    // Ends the job still open in each slot, so that no started job is left without an outcome.
    for (int i = 0; i < jobs; ++i)
        jobEvents::ended(current[i], JobOutcome::stopped, QStringLiteral("stopped"));
    std::sort(late.begin(), late.end());
    Figures f;
    f.p50 = late[late.size() / 2];
    // The figures are read by position in the sorted samples: with 600 of them p99 is index 594.
    // The bound keeps the index inside the vector.
    f.p99 = late[std::min(late.size() - 1, size_t(late.size() * 0.99))];
    f.max = late.back();
    f.lines = lines;
    f.seconds = clock.elapsed() / 1000.0;
    return f;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 6;

    const Figures base = runLoad(seconds);
    std::printf("without journal: %ld lines in %.1f s (%.0f lines/s), loop lateness p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                base.lines, base.seconds, base.lines / base.seconds, base.p50, base.p99, base.max);

    RunJournal journal;
    if (!journal.install(dir.path())) {
        std::printf("cannot open the journal\n");
        return 1;
    }
    const Figures with = runLoad(seconds);
    // Closing and opening the file again puts the read-back after the load, so the counts below
    // describe what the journal holds and not what was sent. With an argument of 5 and timers that
    // keep pace, each slot prints about 1,000 lines and starts 3 jobs, which makes about 30 runs
    // and 500 hashes.
    journal.close();
    (void)journal.open(dir.filePath(RunJournal::fileName()));
    const QList<RunRecord> runs = journal.loadRuns();
    long hashes = 0;
    for (const RunRecord& r : runs)
        hashes += r.hashes.size();
    std::printf("with journal:    %ld lines in %.1f s (%.0f lines/s), loop lateness p50 %.1f ms, p99 %.1f ms, max %.1f ms"
                " (target p99 < 30 ms: %s)\n",
                with.lines, with.seconds, with.lines / with.seconds, with.p50, with.p99, with.max,
                with.p99 < 30 ? "met" : "MISSED");
    std::printf("journal holds %lld runs and %ld hashes\n", (long long)runs.size(), hashes);

    // Cost per line, writes included: 200,000 lines, one in 20 with a hash, written every 100 lines.
    QElapsedTimer t;
    t.start();
    const int total = 200000;
    quint64 id = jobEvents::nextJobId();
    jobEvents::started(startOf(id));
    for (int n = 1; n <= total; ++n) {
        if (n % 20 == 0)
            jobEvents::transaction(id, JobTransaction::sent(hashOf(quint64(n))));
        else
            jobEvents::line(id, QStringLiteral("gas过低,等待写入区块中。。。"));
        if (n % 400 == 0) {
            jobEvents::ended(id, JobOutcome::success, QStringLiteral("完成tx"));
            id = jobEvents::nextJobId();
            jobEvents::started(startOf(id));
        }
        // Each flush covers 100 lines, five of them with a hash. Because 400 is a multiple of 100,
        // the end of a job and the start of the next come just before a flush.
        if (n % 100 == 0)
            (void)journal.flush();
    }
    (void)journal.flush();
    const double ns = double(t.nsecsElapsed()) / total;
    // The second figure charges the cost of 20 lines to the one hash among them: at 500 ns per
    // line it is 500 * 20 / 1000 = 10 us.
    std::printf("journal cost: %.0f ns per output line (writes included), %.1f us per hash line written\n", ns,
                ns * 20 / 1000.0);
    jobEvents::setSink(nullptr);
    return with.p99 < 30 ? 0 : 1;
}
