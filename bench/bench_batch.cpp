// A batch of 100 gas-token transfers on a local anvil (base fee 0, 100 wallets) at 10 jobs at once,
// through the program's script runtime with the warm worker host, against a reference that runs the
// same worker methods in one Python process with 10 threads (bench/worker/threads_reference.py). Also:
// job start to first chain request (median, idle), private memory (USS) per extra running job, and
// the event loop's lateness (p99) during the batch.
//   bench_batch [--spawned]   (--spawned also times the batch with one interpreter per job)
#include "config/init_py.h"
#include "config/worker_host.h"
#include "support/test_env.h"
#include "utils/sp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <unistd.h>
#include <vector>

namespace {
double monoSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void waitUntil(const std::function<bool()>& cond, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

QJsonObject getJson(QNetworkAccessManager& nam, const QString& url)
{
    QNetworkReply* r = nam.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject o = QJsonDocument::fromJson(r->readAll()).object();
    r->deleteLater();
    return o;
}

// Private memory of a process in MB (Private_Clean + Private_Dirty of smaps_rollup).
double ussMb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    double kb = 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Private_Clean:") || line.startsWith("Private_Dirty:"))
            kb += line.simplified().split(' ').value(1).toDouble();
    return kb / 1024.0;
}

// CPU seconds of the reaped children of a process (cutime + cstime of /proc/PID/stat).
double childCpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // After the command: state is field 3; cutime and cstime are fields 16 and 17.
    return (fields.value(13).toDouble() + fields.value(14).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

double ownCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

struct Batch {
    double wall = 0;
    int done = 0;
    int receiptWaits = 0; // jobs whose first receipt poll found nothing (each asks again a moment later)
    std::vector<double> lateness;
};

Batch runBatch(InitPy& rt, const QJsonObject& chain, int limit)
{
    const QJsonArray accounts = chain.value("accounts").toArray();
    Batch b;
    std::deque<int> queue;
    for (int i = 0; i < accounts.size(); ++i)
        queue.push_back(i);
    int running = 0, finished = 0;
    QEventLoop loop;
    std::function<void()> pump = [&] {
        while (running < limit && !queue.empty()) {
            const QJsonArray a = accounts.at(queue.front()).toArray();
            queue.pop_front();
            ++running;
            auto ok = std::make_shared<bool>(false);
            auto waited = std::make_shared<bool>(false);
            rt.exec(ExecEnum::task, "sendGastoken",
                    {ScriptArg(chain.value("rpc").toString()), ScriptArg(a.at(0).toString()),
                     ScriptArg(chain.value("to").toString()), secretArg(a.at(1).toString()), "0.001", "0", "0"},
                    [ok, waited](const QString& l) {
                        if (l.contains(QStringLiteral("完成转账")))
                            *ok = true;
                        else if (l.contains(QStringLiteral("not found")))
                            *waited = true;
                    },
                    [&, ok, waited](const QString&) {
                        --running;
                        ++finished;
                        b.done += *ok;
                        b.receiptWaits += *waited;
                        if (finished == accounts.size())
                            loop.quit();
                        else
                            pump();
                    },
                    {}, {}, true);
        }
    };
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    double last = monoSeconds();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = monoSeconds();
        b.lateness.push_back(std::max(0.0, (now - last) * 1000.0 - 5.0));
        last = now;
    });
    const double start = monoSeconds();
    tick.start(5);
    pump();
    loop.exec();
    tick.stop();
    b.wall = monoSeconds() - start;
    return b;
}

// Jobs that ask the clocked node and then wait for a lower gas price for ever; returns their handles.
std::vector<ProcessHandlePtr> startWaiting(InitPy& rt, const QJsonObject& chain, const QString& tag, int n,
                                           std::vector<double>* startTimes)
{
    auto handles = std::make_shared<std::vector<ProcessHandlePtr>>();
    const QJsonArray accounts = chain.value("accounts").toArray();
    for (int i = 0; i < n; ++i) {
        const QJsonArray a = accounts.at(i).toArray();
        if (startTimes)
            startTimes->push_back(monoSeconds());
        rt.exec(ExecEnum::task, "sendGastoken",
                {ScriptArg(chain.value("clocked").toString() + "/" + tag + QString::number(i)),
                 ScriptArg(a.at(0).toString()), ScriptArg(chain.value("to").toString()), secretArg(a.at(1).toString()),
                 "0.001", "1", "0"},
                [](const QString&) {}, [](const QString&) {}, [handles](ProcessHandlePtr h) { handles->push_back(h); });
    }
    waitUntil([&] { return int(handles->size()) == n; }, 30000);
    return *handles;
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool alsoSpawned = app.arguments().contains(QStringLiteral("--spawned"));
    QTemporaryDir home;
    SharedPreferencesManager::sharedInstance().useFile(home.filePath("prefs.ini"));
    const QString python = testenv::python();

    QProcess chainProc;
    chainProc.start(python, {testenv::sourceDir() + "/bench/worker/batch_chain.py", "100"});
    QByteArray line;
    while (!line.contains('\n') && chainProc.waitForReadyRead(120000))
        line += chainProc.readAllStandardOutput();
    const QJsonObject chain = QJsonDocument::fromJson(line.left(line.indexOf('\n'))).object();
    if (chain.value("rpc").toString().isEmpty()) {
        std::printf("cannot start the chain: %s\n", chainProc.readAllStandardError().constData());
        return 1;
    }

    // The program's runtime with its warm host.
    QTemporaryDir data;
    InitPy rt;
    rt.setDataDir(data.path());
    rt.setPythonOverride(python);
    rt.initPy();
    waitUntil([&] { return rt.workerHost() && rt.workerHost()->isReady(); }, 120000);
    if (!rt.workerHost() || !rt.workerHost()->isReady()) {
        std::printf("the worker host did not become ready\n");
        return 1;
    }
    // Two rounds, alternating with the reference (one Python process, 10 threads). A job whose first
    // receipt poll comes before anvil has stored its block asks again within a fraction of a second, in
    // both models alike; the counts are printed so the walls can be read with that in mind. The CPU
    // printed for the forked batch is that of the jobs (reaped by the host) and of this process.
    const int n = chain.value("accounts").toArray().size();
    std::vector<double> ratios;
    double refTotal = 0, forkedTotal = 0;
    Batch forked;
    for (int round = 1; round <= 2; ++round) {
        QProcess ref;
        ref.start(python, {testenv::sourceDir() + "/bench/worker/threads_reference.py"});
        ref.write(line.left(line.indexOf('\n') + 1));
        ref.closeWriteChannel();
        ref.waitForFinished(600000);
        const QString refOut = QString::fromUtf8(ref.readAllStandardOutput()).trimmed();
        const double refWall = refOut.section(' ', 4, 4).toDouble();
        std::printf("round %d %s\n", round, qPrintable(refOut));
        const double jobsBefore = childCpuSeconds(rt.workerHost()->processId()), ownBefore = ownCpuSeconds();
        const Batch b = runBatch(rt, chain, 10);
        const double jobsCpu = childCpuSeconds(rt.workerHost()->processId()) - jobsBefore;
        const double ownCpu = ownCpuSeconds() - ownBefore;
        std::printf("round %d forked:    %d jobs in %.3f s, %d done, %d waited a receipt poll, cpu %.2f s (jobs %.2f, "
                    "runtime %.2f); ratio %.2fx\n",
                    round, n, b.wall, b.done, b.receiptWaits, jobsCpu + ownCpu, jobsCpu, ownCpu, b.wall / refWall);
        ratios.push_back(b.wall / refWall);
        refTotal += refWall;
        forkedTotal += b.wall;
        forked.lateness.insert(forked.lateness.end(), b.lateness.begin(), b.lateness.end());
    }
    std::printf("forked batch against the reference, both rounds: %.3f s / %.3f s = %.2fx (target <= 1.1x)\n",
                forkedTotal, refTotal, forkedTotal / refTotal);
    std::printf("event-loop lateness during the batches: p50 %.1f ms, p99 %.1f ms, max %.1f ms (target p99 < 30 ms)\n",
                percentile(forked.lateness, 0.5), percentile(forked.lateness, 0.99), percentile(forked.lateness, 1.0));

    // Start to first chain request, one job at a time on an idle machine.
    QNetworkAccessManager nam;
    std::vector<double> firstMs;
    for (int i = 0; i < 20; ++i) {
        const QString tag = QStringLiteral("first%1-").arg(i);
        std::vector<double> t0;
        auto hs = startWaiting(rt, chain, tag, 1, &t0);
        QJsonObject times;
        waitUntil([&] { times = getJson(nam, chain.value("clocked").toString()); return times.contains("/" + tag + "0"); }, 20000);
        firstMs.push_back((times.value("/" + tag + "0").toDouble() - t0[0]) * 1000.0);
        for (auto& h : hs)
            h->kill();
    }
    std::printf("job start to first chain request (forked): median %.1f ms, min %.1f ms (target < 50 ms idle)\n",
                percentile(firstMs, 0.5), percentile(firstMs, 0.0));

    // USS per extra running job: 10 jobs that have built their client and wait.
    auto measureUss = [&](InitPy& runtime, const QString& tag) {
        auto hs = startWaiting(runtime, chain, tag, 10, nullptr);
        waitUntil([&] {
            const QJsonObject times = getJson(nam, chain.value("clocked").toString());
            for (int i = 0; i < 10; ++i)
                if (!times.contains("/" + tag + QString::number(i)))
                    return false;
            return true;
        }, 60000);
        QEventLoop settle;
        QTimer::singleShot(1500, &settle, &QEventLoop::quit);
        settle.exec();
        double sum = 0;
        for (auto& h : hs)
            sum += ussMb(h->processId());
        for (auto& h : hs)
            h->kill();
        waitUntil([&] { return std::none_of(hs.begin(), hs.end(), [](auto& h) { return h->isRunning(); }); }, 10000);
        return sum / double(std::max<size_t>(1, hs.size()));
    };
    const double ussForked = measureUss(rt, QStringLiteral("uss-f"));
    std::printf("USS per running job (forked): %.1f MB (host itself %.1f MB; target < 15 MB)\n", ussForked,
                ussMb(rt.workerHost()->processId()));

    // The same with one interpreter per job, for comparison.
    InitPy spawned;
    spawned.setPythonOverride(python);
    spawned.execMap[int(ExecEnum::task)] = rt.execMap.value(int(ExecEnum::task));
    const double ussSpawned = measureUss(spawned, QStringLiteral("uss-s"));
    std::printf("USS per running job (spawned): %.1f MB\n", ussSpawned);
    if (alsoSpawned) {
        const Batch s = runBatch(spawned, chain, 10);
        std::printf("spawned:   %d jobs in %.3f s, %d done, %d waited a receipt poll; lateness p99 %.1f ms\n", n,
                    s.wall, s.done, s.receiptWaits, percentile(s.lateness, 0.99));
    }
    chainProc.closeWriteChannel();
    chainProc.waitForFinished(15000);
    return 0;
}
