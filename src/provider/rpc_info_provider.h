#pragma once
// The built-in chains: name, chain id, gas-token symbol and the RPC URL stored in the settings.
#include "provider/state_notifier.h"

#include <QList>
#include <QString>
#include <optional>

class ProviderContainer;

struct AppRpcInfo {
    QString name;
    int chainId = 0;
    QString symbol;
    std::optional<QString> rpcUrl;

    AppRpcInfo copyWith(const QString& url) const
    {
        AppRpcInfo c = *this;
        c.rpcUrl = url;
        return c;
    }
    bool operator==(const AppRpcInfo&) const = default;
};

// "ETH", "ARB", "OP", "Polygon", "BSC", "zkSync", in this order, without URLs.
QList<AppRpcInfo> builtInChains();

class RpcInfoNotifier : public StateNotifier<QList<AppRpcInfo>> {
    Q_OBJECT
public:
    explicit RpcInfoNotifier(QObject* parent = nullptr) : StateNotifier(builtInChains(), parent) {}

    // The chain named name (exact, case-sensitive), or nullptr.
    const AppRpcInfo* find(const QString& name) const;
    // Replaces the named chain's entry by a copy with url. False when no chain has that name.
    bool setUrl(const QString& name, const QString& url);
    void setChains(QList<AppRpcInfo> chains) { setState(std::move(chains)); }
};

RpcInfoNotifier& rpcInfoProvider(ProviderContainer& ref);
