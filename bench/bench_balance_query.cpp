// Balances of 1,000 wallets against the local test chain (anvil): the gas token and an ERC-20, each
// timed from "查询" to the last answer, with the number of HTTP requests it took (target: under 3 s,
// at least 50x fewer requests than wallets). Once straight (JSON-RPC batches) and once through a front
// that refuses batches, with Multicall3 on the chain.
#include "provider/all_balance_provider.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/wallet_info_provider.h"
#include "support/batch_refusing_proxy.h"
#include "support/wallet_chain.h"
#include "support/wallet_fixtures.h"
#include "web3/json_rpc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

// Sets up wallets in a temporary directory, funds them on the chain, then runs the same balance
// query four times and judges each pass by itself. Setup comes first because the timed passes read
// the wallets, balances and contracts it leaves behind.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    walletfx::usePrefs(tmp.path());
    if (auto r = walletfx::openDatabase(tmp.path()); !r) {
        std::fprintf(stderr, "database: %s\n", qPrintable(r.error()));
        return 1;
    }
    constexpr int kWallets = 1000;
    WalletChain chain;
    QString why;
    if (!chain.start(&why)) {
        std::printf("balance query of %d wallets: SKIPPED (local chain unavailable: %s)\n", kWallets, qPrintable(why));
        // An unavailable chain ends with status 0, so a machine without it reports a skip and not
        // a failure.
        return 0;
    }
    ProviderContainer ref;
    ImportWalletDataNotifier& wallets = importWalletDataProvider(ref);
    if (!wallets.importFile(walletfx::writeFile(tmp.path(), QStringLiteral("w.csv"), walletfx::csvFile(kWallets))))
        return 1;
    // fund every other wallet in one batch, and give a few of them tokens
    {
        web3::JsonRpcClient client(chain.url());
        QList<web3::JsonRpcClient::Call> calls;
        // Wallet i gets i * 10^15 wei, so wallet 999 holds 0.999 of the gas token. The even
        // wallets are not funded here.
        for (int i = 1; i <= kWallets; i += 2)
            calls.append({QStringLiteral("anvil_setBalance"),
                          {walletfx::address(i), QStringLiteral("0x%1").arg(QString::number(i * 1000000000000000ull, 16))}});
        bool done = false;
        client.batch(calls, [&](auto) { done = true; });
        // The answer arrives through the event loop, so it has to be pumped here; done is captured
        // by reference and must stay in scope until the callback has run.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Wallets 97, 194 and so on up to 970 receive 1,000,000 to 10,000,000 raw token units.
        for (int i = 1; i <= 10; ++i)
            chain.mintUsdc(walletfx::address(i * 97), 1000000ull * i);
    }
    for (int i = 1; i <= kWallets; ++i)
        wallets.setActive(QStringLiteral("w%1").arg(i));
    // A failed placement is only reported; the passes still run, and the last two then lack the
    // contract they are meant to use.
    if (!chain.placeMulticall3(&why))
        std::printf("Multicall3 not placed (%s)\n", qPrintable(why));
    BatchRefusingProxy refusing(chain.url());
    bool allOk = true;
    // Passes 0 and 1 query the node directly, 2 and 3 go through the refusing front; odd passes
    // ask for the token.
    for (int pass = 0; pass < 4; ++pass) {
        const bool token = pass % 2;
        const bool viaMulticall = pass >= 2;
        const QString url = viaMulticall ? refusing.url() : chain.url();
        allBalanceSuccessProvider(ref).reset();
        bool done = false;
        // The counter runs for the whole process, so the difference leaves out the funding calls
        // and earlier passes.
        const quint64 requestsBefore = web3::postedRequests();
        QElapsedTimer t;
        t.start();
        const int proxiedBefore = refusing.httpRequests;
        startBalanceQuery(ref, QStringLiteral("ETH"), url,
                          token ? std::optional<QString>(chain.usdc()) : std::nullopt, [&] { done = true; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double ms = t.nsecsElapsed() / 1e6;
        const quint64 requests = web3::postedRequests() - requestsBefore;
        // Cross-checks the client's count against what the front saw; a mismatch is printed but
        // does not fail the pass.
        if (viaMulticall && refusing.httpRequests - proxiedBefore != int(requests))
            std::printf("request count mismatch: client %llu, front %d\n", static_cast<unsigned long long>(requests),
                        refusing.httpRequests - proxiedBefore);
        const AllBalanceState s = allBalanceSuccessProvider(ref).state();
        // Both samples have known balances from the setup: wallet 97 got 1,000,000 token units,
        // wallet 999 got 0.999 of the gas token.
        const QString sample = walletInfoProvider(ref, walletfx::address(token ? 97 : 999)).state().exact;
        // For 1,000 wallets this allows 20 requests (20 * 50 = 1000) but not 21, and every wallet
        // must succeed, including those with a zero balance.
        const bool ok = ms < 3000 && requests * 50 <= kWallets && s.success == kWallets;
        allOk = allOk && ok;
        std::printf("balances of %d wallets (%s, %s) on the local chain: %.0f ms, %llu HTTP requests (%.0fx fewer than "
                    "wallets), successes %d, failures %d, sample %s [%s]\n",
                    kWallets, token ? "ERC-20" : "gas token",
                    viaMulticall ? "node refuses batches, Multicall3" : "JSON-RPC batches", ms, static_cast<unsigned long long>(requests),
                    requests ? double(kWallets) / double(requests) : 0.0, s.success, s.fail, qPrintable(sample),
                    ok ? "target met: under 3 s, 50x fewer requests" : "TARGET MISSED");
    }
    // One missed pass is enough for status 2, which stays distinct from the 1 of a failed setup.
    return allOk ? 0 : 2;
}
