// How late the window's event loop runs while a hostile node answers a balance query of 100 wallets
// and the chain-status poll: a 100,000-digit number, 2^300, an answer dripped a byte at a time, 50 MB
// bodies, invalid JSON and an HTML error page (target: under 50 ms late). The node runs on a thread of
// its own, so only the program's side is measured. Wall-clock lateness includes what a loaded machine
// adds (the idle line shows that floor); the longest CPU time one event took is the program's own part
// and decides the verdict.
#include "provider/all_balance_provider.h"
#include "provider/app_init_info.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "support/hostile_rpc.h"
#include "support/wallet_fixtures.h"
#include "web3/json_rpc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

namespace {
// Thread CPU time, which a loaded machine does not inflate the way it inflates wall-clock lateness.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The application, noting the longest CPU time that one event (with all it causes) took on the loop.
class MeasuredApp : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        // events of other threads (the node's own) are not the window's
        if (QThread::currentThread() != thread())
            return QCoreApplication::notify(receiver, event);
        if (m_depth++ > 0) {
            const bool r = QCoreApplication::notify(receiver, event);
            --m_depth;
            return r;
        }
        const char* what = receiver->metaObject()->className(); // the receiver may be gone afterwards
        const int type = int(event->type());
        const double start = threadCpuMs();
        const bool r = QCoreApplication::notify(receiver, event);
        const double took = threadCpuMs() - start;
        if (took > longestMs) {
            longestMs = took;
            longestWhat = QStringLiteral("%1/%2").arg(QLatin1String(what)).arg(type);
        }
        --m_depth;
        return r;
    }
    double longestMs = 0;
    QString longestWhat;

private:
    int m_depth = 0;
};
}

int main(int argc, char** argv)
{
    MeasuredApp app(argc, argv);
    QTemporaryDir tmp;
    HostileRpc node;
    walletfx::usePrefs(tmp.path(), node.url());
    if (auto r = walletfx::openDatabase(tmp.path()); !r) {
        std::fprintf(stderr, "database: %s\n", qPrintable(r.error()));
        return 1;
    }
    // the drip would otherwise hold each request for the full 30 s; the deadline is what ends it either way
    constexpr int kDeadlineMs = 5000;
    web3::requestLimits().deadlineMs = kDeadlineMs;
    constexpr int kWallets = 100;
    ProviderContainer ref;
    ImportWalletDataNotifier& wallets = importWalletDataProvider(ref);
    if (!wallets.importFile(walletfx::writeFile(tmp.path(), QStringLiteral("w.csv"), walletfx::csvFile(kWallets))))
        return 1;
    for (int i = 1; i <= kWallets; ++i)
        wallets.setActive(QStringLiteral("w%1").arg(i));

    std::printf("event-loop lateness with a hostile node (%d wallets + status poll, deadline %d s, 5 ms probe):\n",
                kWallets, kDeadlineMs / 1000);
    {
        // the floor this machine sets: the same probe on an idle loop (a loaded machine delays any loop)
        LoopLateness idle(5);
        idle.start();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        idle.stop();
        std::printf("  %-16s max %6.1f ms, p99 %5.1f ms over %lld probes (no node activity)\n", "idle loop",
                    idle.maxMs(), idle.percentileMs(99), static_cast<long long>(idle.samples()));
    }
    bool allOk = true;
    const QStringList only = app.arguments().mid(1); // optional: the names of the cases to run
    for (const auto& [name, mode] : HostileRpc::hostileModes()) {
        if (!only.isEmpty() && !only.contains(QLatin1String(name)))
            continue;
        node.setMode(mode);
        allBalanceSuccessProvider(ref).reset();
        app.longestMs = 0;
        app.longestWhat.clear();
        LoopLateness lateness(5);
        lateness.start();
        QElapsedTimer t;
        t.start();
        bool balancesDone = false, statusDone = false;
        appInitInfoProvider(ref).refreshGasStatus([&](bool) { statusDone = true; });
        startBalanceQuery(ref, QStringLiteral("ETH"), node.url(), std::nullopt, [&] { balancesDone = true; });
        while (!balancesDone || !statusDone)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        lateness.stop();
        const AllBalanceState s = allBalanceSuccessProvider(ref).state();
        // the program's own share: no single event may hold the loop for 50 ms of CPU
        const bool ok = app.longestMs < 50;
        allOk = allOk && ok;
        std::printf("  %-16s late max %6.1f ms, p99 %5.1f ms over %lld probes; longest event %5.1f ms CPU; all done in "
                    "%6.0f ms (%s); failures %d of %d [%s]\n",
                    name, lateness.maxMs(), lateness.percentileMs(99), static_cast<long long>(lateness.samples()),
                    app.longestMs, t.nsecsElapsed() / 1e6, qPrintable(app.longestWhat), s.fail, kWallets, ok ? "under 50 ms" : "OVER 50 ms");
    }
    return allOk ? 0 : 2;
}
