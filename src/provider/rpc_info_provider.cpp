/*
 * Seeds the chain list and edits it by name: setUrl changes a copy of the list and publishes it
 * whole through setState, so observers of changed() meet finished lists only.
 */
#include "provider/rpc_info_provider.h"

#include "provider/provider_container.h"

QList<AppRpcInfo> builtInChains()
{
    return {
        {QStringLiteral("ETH"), 1, QStringLiteral("ETH"), std::nullopt},
        {QStringLiteral("ARB"), 42161, QStringLiteral("ETH"), std::nullopt},
        {QStringLiteral("OP"), 10, QStringLiteral("ETH"), std::nullopt},
        {QStringLiteral("Polygon"), 137, QStringLiteral("MATIC"), std::nullopt},
        {QStringLiteral("BSC"), 56, QStringLiteral("BNB"), std::nullopt},
        {QStringLiteral("zkSync"), 324, QStringLiteral("ETH"), std::nullopt},
    };
}

// The pointer aims into the list held by the current state, so a later setState can leave it
// dangling; use it at once and don't store it.
const AppRpcInfo* RpcInfoNotifier::find(const QString& name) const
{
    for (const AppRpcInfo& c : state())
        if (c.name == name)
            return &c;
    return nullptr;
}

bool RpcInfoNotifier::setUrl(const QString& name, const QString& url)
{
    QList<AppRpcInfo> next = state();
    for (AppRpcInfo& c : next) {
        if (c.name == name) {
            c = c.copyWith(url);
            setState(std::move(next));
            return true;
        }
    }
    return false;
}

RpcInfoNotifier& rpcInfoProvider(ProviderContainer& ref) { return ref.read<RpcInfoNotifier>(); }
