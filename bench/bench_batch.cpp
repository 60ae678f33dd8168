// The program's own runners on a local anvil (base fee 0, 100 wallets), with jobs forked by the warm
// worker host, side by side with a reference that runs the same worker methods in one Python process
// with 10 threads (bench/worker/threads_reference.py), in one run:
//   - 100 task rows ("EVM链合约交互", one contract call per wallet) started from a task list, and
//   - 100 wallet-page transfers (many-to-one gas-token transfers),
// both with the most-jobs setting at 10; two rounds of each, alternating with the reference.
// Printed: the walls and their ratio (target <= 1.1x), CPU per forked job against per thread job
// (target <= 1.25x), page faults per forked job, private memory (USS) per running job, the event loop's
// lateness (p99) while the batches run, and the job start to first chain request.
//   bench_batch [--spawned]   (--spawned also runs the transfers with one interpreter per job)
#include "config/script_runtime.h"
#include "config/worker_host.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "provider/task_list_provider.h"
#include "provider/wallet_transfer_provider.h"
#include "batch_chain.h"
#include "support/test_env.h"
#include "utils/global_ref.h"
#include "utils/preferences.h"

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
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {
// The figures go to the original standard output; the program's console echo of every worker line
// goes to /dev/null (it still costs what it costs).
FILE* g_out = stdout;

void say(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(g_out, fmt, ap);
    va_end(ap);
    std::fflush(g_out);
}

void quietConsole()
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (saved < 0 || null < 0)
        return;
    dup2(null, STDOUT_FILENO);
    close(null);
    g_out = fdopen(saved, "w");
}

double monoSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double ownCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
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

// A process's own CPU, and the CPU (seconds) and page faults of its children: the reaped ones from
// /proc/PID/stat, the living ones (a host's children wait for their next job) from their own stat.
struct ProcStat {
    double cpu = 0, childCpu = 0, childFaults = 0;
};
QList<QByteArray> statFields(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = f.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}
ProcStat procStat(qint64 pid)
{
    ProcStat s;
    const QList<QByteArray> v = statFields(pid);
    if (v.isEmpty())
        return s;
    // After the command, counting the state as 0: minflt 7, cminflt 8, utime 11, stime 12, cutime 13, cstime 14.
    const double tick = double(sysconf(_SC_CLK_TCK));
    s.childFaults = v.value(8).toDouble();
    s.cpu = (v.value(11).toDouble() + v.value(12).toDouble()) / tick;
    s.childCpu = (v.value(13).toDouble() + v.value(14).toDouble()) / tick;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (children.open(QIODevice::ReadOnly))
        for (const QByteArray& c : children.readAll().simplified().split(' ')) {
            const QList<QByteArray> w = c.isEmpty() ? QList<QByteArray>() : statFields(c.toLongLong());
            if (w.isEmpty())
                continue;
            s.childFaults += w.value(7).toDouble();
            s.childCpu += (w.value(11).toDouble() + w.value(12).toDouble()) / tick;
        }
    return s;
}

using benchchain::Reference;

// The 10-thread reference; says why when it failed.
Reference runReference(const QString& kind, const QByteArray& chainLine)
{
    Reference r = benchchain::runReference(kind, chainLine);
    if (r.wall <= 0)
        say("the reference failed: %s\n", r.err.constData());
    return r;
}

// One batch of the program's own runner: its wall, outcome and what it cost.
struct Batch {
    double wall = 0;
    int jobs = 0, done = 0, mostAtOnce = 0;
    double jobCpu = 0, hostCpu = 0, ownCpu = 0, faults = 0; // totals over the batch
    std::vector<double> lateness;                           // ms, every 5 ms tick of the event loop
};

// Measures run(finished) on the event loop: run starts the batch and calls finished() once every job
// was counted.
Batch measure(ScriptRuntime& rt, int jobs, const std::function<void(std::function<void()>)>& run)
{
    Batch b;
    b.jobs = jobs;
    WorkerHost* host = rt.workerHost();
    int running = 0;
    QMetaObject::Connection started, exited;
    if (host) {
        started = QObject::connect(host, &WorkerHost::jobStarted, [&] { b.mostAtOnce = std::max(b.mostAtOnce, ++running); });
        exited = QObject::connect(host, &WorkerHost::jobExited, [&] { --running; });
    }
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    double last = monoSeconds();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = monoSeconds();
        b.lateness.push_back(std::max(0.0, (now - last) * 1000.0 - 5.0));
        last = now;
    });
    const ProcStat before = host ? procStat(host->processId()) : ProcStat{};
    const double ownBefore = ownCpuSeconds();
    QEventLoop loop;
    bool finished = false;
    const double start = monoSeconds();
    tick.start(5);
    run([&] {
        finished = true;
        loop.quit();
    });
    if (!finished)
        loop.exec();
    b.wall = monoSeconds() - start;
    tick.stop();
    // The host hears that the last jobs ended a moment after their streams closed.
    waitUntil([&] { return running == 0; }, 5000);
    const ProcStat after = host ? procStat(host->processId()) : ProcStat{};
    b.ownCpu = ownCpuSeconds() - ownBefore;
    b.jobCpu = after.childCpu - before.childCpu;
    b.hostCpu = after.cpu - before.cpu;
    b.faults = after.childFaults - before.childFaults;
    QObject::disconnect(started);
    QObject::disconnect(exited);
    return b;
}

Wallet benchWallet(const QJsonArray& account, int serial)
{
    Wallet w;
    w.serialNum = serial;
    w.accountName = QStringLiteral("bench%1").arg(serial);
    w.address = account.at(0).toString();
    w.privateKey = account.at(1).toString();
    return w;
}

// Makes `ref` the program's state, with the benchmark chain's node as the ETH RPC.
void useBenchChain(ProviderContainer& ref, const QJsonObject& chain)
{
    GlobalRef::instance().ref = &ref;
    RPC eth;
    eth.rpcName = QStringLiteral("ETH");
    eth.rpcUrl = chain.value("rpc").toString();
    rpcSettingProvider(ref).updateSetting(eth);
}

// 100 task rows: one "EVM链合约交互" contract call per wallet, all selected and started.
Batch runTaskRows(ScriptRuntime& rt, const QJsonObject& chain)
{
    const QJsonArray accounts = chain.value("accounts").toArray();
    ProviderContainer ref;
    useBenchChain(ref, chain);
    TaskListNotifier& list = taskListProvider(ref, 0);
    list.runtime = &rt;
    for (int i = 0; i < accounts.size(); ++i) {
        TaskItem row;
        row.category = QStringLiteral("EVM链合约交互");
        row.method = QStringLiteral("ETH");
        row.contract = chain.value("target").toString();
        row.funcName = QStringLiteral("doThing");
        row.dataInput = QStringLiteral("address,%1;uint256,60").arg(chain.value("to").toString());
        row.amount = QStringLiteral("0");
        row.gas = QStringLiteral("0");
        row.taskDelay = QStringLiteral("0");
        row.model = benchWallet(accounts.at(i).toArray(), i + 1);
        list.addTask(row);
    }
    list.selectedAll(false);
    Batch b = measure(rt, int(accounts.size()), [&](std::function<void()> finished) {
        auto poll = new QTimer(&list);
        QObject::connect(poll, &QTimer::timeout, &list, [&list, poll, finished] {
            if (list.startInProgress() || list.pendingCount() > 0)
                return;
            const auto rows = list.state().data;
            if (std::any_of(rows.begin(), rows.end(), [](const TaskItemPtr& r) { return r->isRunning(); }))
                return;
            poll->deleteLater();
            finished();
        });
        list.startTask();
        poll->start(2);
    });
    for (const TaskItemPtr& r : list.state().data)
        b.done += r->status == TaskStatus::success;
    GlobalRef::instance().ref = nullptr;
    return b;
}

// 100 wallet-page transfers: every wallet sends 0.001 of the gas token to one receiver.
Batch runTransfers(ScriptRuntime& rt, const QJsonObject& chain)
{
    const QJsonArray accounts = chain.value("accounts").toArray();
    ProviderContainer ref;
    useBenchChain(ref, chain);
    QList<Wallet> senders;
    for (int i = 0; i < accounts.size(); ++i)
        senders << benchWallet(accounts.at(i).toArray(), i + 1);
    Wallet receiver;
    receiver.serialNum = 1000;
    receiver.accountName = QStringLiteral("receiver");
    receiver.address = chain.value("to").toString();
    WalletTransferNotifier& transfers = walletTransferProvider(ref);
    Batch b = measure(rt, int(senders.size()), [&](std::function<void()> finished) {
        if (!transfers.transferMoreOne(QStringLiteral("0.001"), QStringLiteral("ETH"), QStringLiteral("0"), senders,
                                       QString(), QStringLiteral("ETH"), receiver, finished)) {
            say("the transfer batch was refused\n");
            finished();
        }
    });
    b.done = transfers.state().successLength;
    GlobalRef::instance().ref = nullptr;
    return b;
}

// Jobs that ask the clocked node and then wait for a lower gas price for ever; returns their handles.
std::vector<ProcessHandlePtr> startWaiting(ScriptRuntime& rt, const QJsonObject& chain, const QString& tag, int n,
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

struct Side {
    double programWall = 0, referenceWall = 0;
    double jobCpu = 0, hostCpu = 0, ownCpu = 0, faults = 0, referenceCpu = 0;
    int jobs = 0, referenceJobs = 0;
};

void report(const char* what, const Side& s)
{
    const double forked = (s.jobCpu + s.hostCpu) / s.jobs * 1000.0;
    const double thread = s.referenceCpu / s.referenceJobs * 1000.0;
    say("%s, both rounds: program %.3f s / reference %.3f s = %.2fx (target <= 1.1x)\n", what, s.programWall,
        s.referenceWall, s.programWall / s.referenceWall);
    say("  CPU per forked job %.1f ms (the job %.1f + the host's fork %.1f) against per thread job %.1f ms = %.2fx "
        "(target <= 1.25x); page faults per forked job %.0f (%.1f MB copied or filled); the program's own CPU per "
        "job %.1f ms\n",
        forked, s.jobCpu / s.jobs * 1000.0, s.hostCpu / s.jobs * 1000.0, thread, forked / thread, s.faults / s.jobs,
        s.faults / s.jobs * 4096.0 / 1048576.0, s.ownCpu / s.jobs * 1000.0);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    quietConsole();
    const bool alsoSpawned = app.arguments().contains(QStringLiteral("--spawned"));
    QTemporaryDir home;
    SharedPreferencesManager& prefs = SharedPreferencesManager::sharedInstance();
    prefs.useFile(home.filePath("prefs.ini"));
    prefs.setTaskMaxNum(10);
    const QString python = testenv::python();

    QProcess chainProc;
    const benchchain::Chain started = benchchain::start(chainProc, 100, 120000);
    const QByteArray& line = started.line;
    const QJsonObject& chain = started.info;
    if (chain.isEmpty()) {
        say("cannot start the chain: %s\n", chainProc.readAllStandardError().constData());
        return 1;
    }
    prefs.setEndpoint(QStringLiteral("explorer/ETH"), chain.value("explorer").toString());

    // The program's runtime with its warm host, as the program sets it up.
    QTemporaryDir data;
    ScriptRuntime& rt = ScriptRuntime::instance();
    rt.setDataDir(data.path());
    rt.setPythonOverride(python);
    rt.initPy();
    waitUntil([&] { return rt.workerHost() && rt.workerHost()->isReady(); }, 120000);
    if (!rt.workerHost() || !rt.workerHost()->isReady()) {
        say("the worker host did not become ready\n");
        return 1;
    }

    // Two rounds of each, alternating with the reference. A job whose first receipt poll comes before
    // anvil has stored its block asks again a moment later, in both models alike.
    const int n = chain.value("accounts").toArray().size();
    Side tasks, transfers;
    std::vector<double> lateness;
    auto add = [&](Side& side, const Batch& b, const Reference& r) {
        side.programWall += b.wall;
        side.referenceWall += r.wall;
        side.jobCpu += b.jobCpu;
        side.hostCpu += b.hostCpu;
        side.ownCpu += b.ownCpu;
        side.faults += b.faults;
        side.jobs += b.jobs;
        side.referenceCpu += r.cpu;
        side.referenceJobs += n;
        lateness.insert(lateness.end(), b.lateness.begin(), b.lateness.end());
    };
    for (int round = 1; round <= 2; ++round) {
        const Reference rc = runReference(QStringLiteral("call"), line);
        const Batch bc = runTaskRows(rt, chain);
        say("round %d, %d task rows (contract calls): program %.3f s, %d succeeded, at most %d jobs at once; "
            "reference %.3f s, %d done\n",
            round, n, bc.wall, bc.done, bc.mostAtOnce, rc.wall, rc.done);
        add(tasks, bc, rc);
        const Reference rt2 = runReference(QStringLiteral("transfer"), line);
        const Batch bt = runTransfers(rt, chain);
        say("round %d, %d wallet-page transfers: program %.3f s, %d succeeded, at most %d jobs at once; reference "
            "%.3f s, %d done\n",
            round, n, bt.wall, bt.done, bt.mostAtOnce, rt2.wall, rt2.done);
        add(transfers, bt, rt2);
    }
    report("task rows", tasks);
    report("wallet-page transfers", transfers);
    say("event-loop lateness while the batches ran: p50 %.1f ms, p99 %.1f ms, max %.1f ms (target p99 < 30 ms)\n",
        percentile(lateness, 0.5), percentile(lateness, 0.99), percentile(lateness, 1.0));

    // Start to first chain request, one job at a time.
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
    say("job start to first chain request (forked): median %.1f ms, min %.1f ms (target < 50 ms idle)\n",
        percentile(firstMs, 0.5), percentile(firstMs, 0.0));

    // USS per running job: 10 jobs that have built their client and wait.
    auto measureUss = [&](ScriptRuntime& runtime, const QString& tag) {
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
    say("private memory (USS) per running job (forked): %.1f MB (the host itself %.1f MB; target < 15 MB)\n", ussForked,
        ussMb(rt.workerHost()->processId()));

    // The same with one interpreter per job, for comparison.
    ScriptRuntime spawned;
    spawned.setPythonOverride(python);
    spawned.execMap[int(ExecEnum::task)] = rt.execMap.value(int(ExecEnum::task));
    const double ussSpawned = measureUss(spawned, QStringLiteral("uss-s"));
    say("private memory (USS) per running job (spawned): %.1f MB\n", ussSpawned);
    if (alsoSpawned) {
        prefs.setWorkerHostEnabled(false);
        const Batch s = runTransfers(rt, chain);
        prefs.setWorkerHostEnabled(true);
        say("spawned: %d wallet-page transfers in %.3f s, %d succeeded; lateness p99 %.1f ms\n", n, s.wall, s.done,
            percentile(s.lateness, 0.99));
    }
    chainProc.closeWriteChannel();
    chainProc.waitForFinished(15000);
    return 0;
}
