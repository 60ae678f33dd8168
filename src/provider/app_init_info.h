#pragma once
// The home status: Ethereum mainnet gas price and block number (refreshed by the home page), and the
// current chain (its RPC URL and name) chosen in the settings or the balance dialog.
#include "provider/state_notifier.h"
#include "utils/result.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class ProviderContainer;

struct AppInitInfoState {
    std::optional<QString> gasPrice; // wei, decimal text
    std::optional<QString> blockNum; // decimal text
    std::optional<QString> rpc;
    std::optional<QString> rpcName;
    bool operator==(const AppInitInfoState&) const = default;
};

// The chain-status endpoint: the preference "endpoints/status", else a public Ethereum mainnet node.
QString statusEndpoint();
inline constexpr const char* kDefaultStatusEndpoint = "https://ethereum-rpc.publicnode.com";

// Gas price (wei) and latest block number, both decimal texts, from the chain-status endpoint.
void getRpcData(std::function<void(Result<QStringList>)> done);

class AppInitInfoNotifier : public StateNotifier<AppInitInfoState> {
    Q_OBJECT
public:
    explicit AppInitInfoNotifier(QObject* parent = nullptr) : StateNotifier(AppInitInfoState(), parent) {}

    // Reads the status and stores it; a failure changes nothing and ends on the console.
    // done (optional) learns whether it succeeded.
    void refreshGasStatus(std::function<void(bool ok)> done = {});
    void updateRPC(const QString& rpc, const QString& rpcName);
};

AppInitInfoNotifier& appInitInfoProvider(ProviderContainer& ref);
