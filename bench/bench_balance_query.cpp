// A balance query of 200 wallets against the local test chain (anvil): the 100 ms pacing between starts
// sets the floor (200 x 100 ms); the figure is the time until the last answer and its ratio to the floor.
#include "provider/all_balance_provider.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "support/wallet_chain.h"
#include "support/wallet_fixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    walletfx::usePrefs(tmp.path());
    if (auto r = walletfx::openDatabase(tmp.path()); !r) {
        std::fprintf(stderr, "database: %s\n", qPrintable(r.error()));
        return 1;
    }
    WalletChain chain;
    QString why;
    if (!chain.start(&why)) {
        std::printf("balance query of 200 wallets: SKIPPED (local chain unavailable: %s)\n", qPrintable(why));
        return 0;
    }
    constexpr int kWallets = 200;
    ProviderContainer ref;
    ImportWalletDataNotifier& wallets = importWalletDataProvider(ref);
    if (!wallets.importFile(walletfx::writeFile(tmp.path(), QStringLiteral("w.csv"), walletfx::csvFile(kWallets))))
        return 1;
    for (int i = 1; i <= kWallets; ++i) {
        if (i % 2)
            chain.setBalance(walletfx::address(i), QStringLiteral("0x%1").arg(QString::number(i * 1000000000000000ull, 16)));
        wallets.setActive(QStringLiteral("w%1").arg(i));
    }
    for (bool token : {false, true}) {
        allBalanceSuccessProvider(ref).reset();
        bool done = false;
        QElapsedTimer t;
        t.start();
        startBalanceQuery(ref, QStringLiteral("ETH"), chain.url(),
                          token ? std::optional<QString>(chain.usdc()) : std::nullopt, [&] { done = true; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double ms = t.nsecsElapsed() / 1e6;
        const double floor = kWallets * kBalancePacingMs;
        const AllBalanceState s = allBalanceSuccessProvider(ref).state();
        std::printf("balance query of %d wallets (%s) against the local chain: %.0f ms, pacing floor %.0f ms, ratio %.3f "
                    "(successes %d, failures %d)\n",
                    kWallets, token ? "ERC-20, 2 calls each" : "gas coin", ms, floor, ms / floor, s.success, s.fail);
    }
    return 0;
}
