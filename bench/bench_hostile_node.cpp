// How late the window's event loop runs while a hostile node answers a balance query of 100 wallets
// and the chain-status poll: a 100,000-digit number, 2^300, an answer dripped a byte at a time, 50 MB
// bodies, invalid JSON and an HTML error page (target: under 50 ms late). The node runs on a thread of
// its own, so only the program's side is measured.
#include "provider/all_balance_provider.h"
#include "provider/app_init_info.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "support/hostile_rpc.h"
#include "support/wallet_fixtures.h"
#include "web3/json_rpc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
    bool allOk = true;
    for (const auto& [name, mode] : HostileRpc::hostileModes()) {
        node.setMode(mode);
        allBalanceSuccessProvider(ref).reset();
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
        const bool ok = lateness.maxMs() < 50;
        allOk = allOk && ok;
        std::printf("  %-16s max %6.1f ms, p99 %5.1f ms over %lld probes; all done in %6.0f ms; failures %d of %d [%s]\n",
                    name, lateness.maxMs(), lateness.percentileMs(99), static_cast<long long>(lateness.samples()),
                    t.nsecsElapsed() / 1e6, s.fail, kWallets, ok ? "under 50 ms" : "OVER 50 ms");
    }
    return allOk ? 0 : 2;
}
