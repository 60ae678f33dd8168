// The dry run of 100 gas-token transfers (many to one, the most-jobs setting at 10) beside the real run of
// the same transfers, on a local anvil with 100 funded wallets (bench/worker/batch_chain.py) that stands
// for the live chain behind a recording proxy. Printed: each run's wall time and the JSON-RPC calls and
// HTTP requests that reached the live chain's RPC (for the real run: its reads, and its sends apart), and
// the ratio of the dry run's calls to the real run's reads (target: about 2x at most).
//   bench_dry_run
#include "config/script_runtime.h"
#include "config/worker_host.h"
#include "provider/batch_runner.h"
#include "provider/dry_run.h"
#include "provider/wallet_transfer_provider.h"
#include "support/recording_rpc_proxy.h"
#include "batch_chain.h"
#include "support/test_env.h"
#include "utils/preferences.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {
QString testAnvil()
{
    QDirIterator it(testenv::sourceDir() + QStringLiteral("/tests/worker/node_modules/@foundry-rs"),
                    {QStringLiteral("anvil")}, QDir::Files | QDir::Executable, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.contains(QLatin1String("/bin/")))
            return p;
    }
    return {};
}

bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

QList<WalletTransferNotifier::Job> transfers(const QJsonObject& chain, const QString& url)
{
    QList<WalletTransferNotifier::Job> jobs;
    const QJsonArray accounts = chain.value("accounts").toArray();
    const QString to = chain.value("to").toString();
    for (int i = 0; i < accounts.size(); ++i) {
        WalletTransferNotifier::Job j;
        j.method = QStringLiteral("sendGastoken");
        Wallet w;
        w.serialNum = i + 1;
        w.accountName = QStringLiteral("bench%1").arg(i + 1);
        w.address = accounts.at(i).toArray().at(0).toString();
        w.privateKey = accounts.at(i).toArray().at(1).toString();
        j.sender = w;
        j.named = w;
        j.privateKey = w.privateKey;
        j.errorKey = QString::number(w.serialNum);
        j.toAddress = to;
        j.amount = QStringLiteral("0.001");
        j.gas = QStringLiteral("0");
        j.delay = QStringLiteral("0");
        j.plain = {url, w.address, to, QString(), j.amount, j.gas, j.delay};
        j.keyIndex = 3;
        jobs << j;
    }
    return jobs;
}

struct Figures {
    double seconds = 0;
    double forkReady = 0; // dry run: when the fork answered
    QStringList byMethod; // "method count"
    double jobsEnded = 0; // dry run: when its last job ended (then its results are read from the fork)
    int calls = 0, http = 0, sends = 0, ok = 0, failed = 0;
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    SharedPreferencesManager::sharedInstance().useFile(tmp.filePath("prefs.ini"));
    const QString anvil = testAnvil();
    if (anvil.isEmpty()) {
        std::fprintf(stderr, "anvil not installed: npm ci --prefix tests/worker\n");
        return 1;
    }
    QProcess chainProc;
    const QJsonObject chain = benchchain::start(chainProc, 100, 180000).info;
    if (chain.isEmpty()) {
        std::fprintf(stderr, "batch_chain.py: %s\n", chainProc.readAllStandardError().constData());
        return 1;
    }
    RecordingRpcProxy live(chain.value("rpc").toString());

    ScriptRuntime& rt = ScriptRuntime::instance();
    rt.setPythonOverride(testenv::python());
    rt.setDataDir(tmp.filePath("data"));
    rt.initPy();
    waitUntil([&] { return rt.execMap.contains(int(ExecEnum::task)); }, 30000);
    waitUntil([&] { return rt.setupState() == ScriptRuntime::SetupState::ready; }, 30000);
    // Both runs fork their jobs from the warm worker host, as the program does.
    waitUntil([&] { return rt.workerHost() && rt.workerHost()->isReady(); }, 120000);
    if (!rt.workerHost() || !rt.workerHost()->isReady())
        std::printf("(no warm worker host: jobs are spawned)\n");

    // QOR_BENCH_DIRECT=1: the jobs use the chain's RPC without the proxy (nothing is counted then).
    const bool direct = qEnvironmentVariableIsSet("QOR_BENCH_DIRECT");
    const QList<WalletTransferNotifier::Job> jobs = transfers(chain, direct ? chain.value("rpc").toString() : live.url());
    const int n = int(jobs.size());

    // The dry run first: it leaves the live chain as it was, so the real run starts from the same state.
    Figures dry;
    {
        live.reset();
        QElapsedTimer t;
        t.start();
        DryRun::Options o;
        o.anvil = anvil;
        auto run = DryRun::start(WalletTransferNotifier::specs(jobs, QStringLiteral("ETH")), o);
        bool finished = run->state().finished();
        QObject::connect(run.get(), &DryRun::finished, [&] { finished = true; });
        QObject::connect(run.get(), &DryRun::changed, [&, r = run.get()](int row) {
            if (row < 0 && r->state().phase == DryRunState::Phase::running)
                dry.forkReady = t.elapsed() / 1000.0;
        });
        waitUntil([&] { return finished || (dry.forkReady > 0 && JobRun::activeCount() == 0); }, 600000);
        dry.jobsEnded = t.elapsed() / 1000.0;
        waitUntil([&] { return finished; }, 600000);
        dry.seconds = t.elapsed() / 1000.0;
        dry.calls = live.callCount();
        dry.http = live.httpRequests;
        dry.sends = live.calls.value("eth_sendRawTransaction");
        for (auto it = live.calls.begin(); it != live.calls.end(); ++it)
            dry.byMethod << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        dry.byMethod.sort();
        dry.ok = run->state().count(DryRunOutcome::wouldSucceed);
        dry.failed = n - dry.ok;
        if (!run->state().message.isEmpty())
            std::printf("dry run: %s\n", qPrintable(run->state().message));
    }
    Figures real;
    {
        live.reset();
        QElapsedTimer t;
        t.start();
        QList<BatchRunner::Item> items;
        for (const auto& j : WalletTransferNotifier::specs(jobs, QStringLiteral("ETH"))) {
            BatchRunner::Item it;
            it.spec = j;
            items << it;
        }
        bool done = false;
        BatchRunner::Callbacks cb;
        cb.counted = [&](int, const BatchRunner::Item&, const JobVerdict& v) {
            (v.outcome == JobOutcome::success ? real.ok : real.failed) += 1;
        };
        cb.done = [&] { done = true; };
        auto batch = BatchRunner::start(items, cb);
        waitUntil([&] { return done; }, 600000);
        real.seconds = t.elapsed() / 1000.0;
        real.calls = live.callCount();
        real.http = live.httpRequests;
        real.sends = live.calls.value("eth_sendRawTransaction");
    }
    const int realReads = real.calls - real.sends;
    std::printf("dry run of %d transfers (most jobs at once: %d)\n", n, BatchRunner::configuredLimit());
    std::printf("  dry run : fork ready after %.1f s, last job ended after %.1f s\n", dry.forkReady, dry.jobsEnded);
    std::printf("  dry run : %6.1f s   live RPC: %5d calls in %5d HTTP requests, %d sends   would succeed %d, other %d\n",
                dry.seconds, dry.calls, dry.http, dry.sends, dry.ok, dry.failed);
    std::printf("            by method: %s\n", qPrintable(dry.byMethod.join(QStringLiteral(", "))));
    std::printf("  real run: %6.1f s   live RPC: %5d reads + %d sends in %5d HTTP requests   succeeded %d, other %d\n",
                real.seconds, realReads, real.sends, real.http, real.ok, real.failed);
    std::printf("  dry-run calls to the live RPC / real run's reads: %.2fx (target <= ~2x)\n",
                realReads > 0 ? double(dry.calls) / realReads : 0.0);
    chainProc.closeWriteChannel();
    chainProc.waitForFinished(10000);
    return 0;
}
