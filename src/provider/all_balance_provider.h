#pragma once
// The counters of a balance query run (successes, failures) and the run itself: the ticked, shown
// wallets read in JSON-RPC batches of many wallets per request, requests started 100 ms apart and
// overlapping; one wallet per request when the node refuses batches.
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
void startBalanceQuery(ProviderContainer& ref, const QString& chainName, const QString& rpcUrl,
                       const std::optional<QString>& token, std::function<void()> finished = {});
