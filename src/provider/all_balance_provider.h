#pragma once
// The counters of a balance query run (successes, failures) and the run itself: the ticked, shown
// wallets read in JSON-RPC batches of many wallets per request, requests started 100 ms apart and
// overlapping; one wallet per request when the node refuses batches. With "按钱包代理" on, the wallets are
// read per proxy: one run of batches for each proxy, its requests only through that proxy; a wallet
// without a usable proxy fails at once ("代理无效: …") and nothing is sent for it.
#include "provider/state_notifier.h"

#include <QString>
#include <functional>
#include <optional>

class ProviderContainer;

struct AllBalanceState {
    int success = 0;
    int fail = 0;
    bool operator==(const AllBalanceState&) const = default;
};

class AllBalanceNotifier : public StateNotifier<AllBalanceState> {
    Q_OBJECT
public:
    explicit AllBalanceNotifier(QObject* parent = nullptr) : StateNotifier(AllBalanceState(), parent) {}
    void set(int success, int fail) { setState(AllBalanceState{success, fail}); }
    void reset() { set(0, 0); }
    void addSuccess() { set(state().success + 1, state().fail); }
    void addFailure() { set(state().success, state().fail + 1); }
};

AllBalanceNotifier& allBalanceSuccessProvider(ProviderContainer& ref);

inline constexpr int kBalancePacingMs = 100; // between two requests
inline constexpr int kBalanceBatchSize = 100; // wallets per request

// Queries the balances of the ticked wallets that the filter shows, in ticking order: the gas token when
// token is none, else the ERC-20 at token. Each wallet's result or error lands in its own record and
// counts once. Returns at once. finished (optional) runs once every wallet's query has completed.
// The run has one deadline (web3::requestLimits().deadlineMs, 30 s): when the node has not answered
// for that long, every wallet still waiting fails with the reason, whatever the node still sends. Each
// answer gives the rest of the run that long again, up to the deadline plus kBalancePacingMs per wallet
// in all (at most about 40 s for 100 wallets), so a node can neither hold the run longer nor starve a
// large run that it answers well.
void startBalanceQuery(ProviderContainer& ref, const QString& chainName, const QString& rpcUrl,
                       const std::optional<QString>& token, std::function<void()> finished = {});
