/*
 * Decides per job whether it runs through its wallet's proxy: applyTo checks the preference, has
 * proxyOf parse the wallet's ip field, and writes either the proxy or a refusal into the spec.
 */
#include "provider/wallet_route.h"

#include "utils/preferences.h"

namespace walletRoute {

bool enabled() { return SharedPreferencesManager::sharedInstance().walletProxyEnabled(); }

Result<WalletProxy> proxyOf(const Wallet& wallet)
{
    auto p = parseWalletProxy(wallet.ip);
    if (!p)
        return Result<WalletProxy>::fail(kProxyInvalidPrefix + p.error());
    return p;
}

void applyTo(JobSpec& spec, const Wallet& wallet)
{
    if (!enabled())
        return;
    QString refusal;
    // Tested before the wallet's field, so such a job is refused even when its wallet has a usable
    // proxy.
    if (spec.script != ExecEnum::task) {
        refusal = kProxyInvalidPrefix + QStringLiteral("已开启按钱包代理，StarkNet 脚本无法保证经代理连接，未执行");
    } else if (const auto p = proxyOf(wallet); !p) {
        refusal = p.error();
    } else {
        spec.proxy = p->url();
        spec.info.arguments << QStringLiteral("proxy=") + p->shown();
    }
    if (!refusal.isEmpty() && spec.refusal.isEmpty())
        spec.refusal = refusal;
}

} // namespace walletRoute
