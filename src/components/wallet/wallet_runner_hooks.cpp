/*
 * Keeps one process-wide hook per runner kind, returned by reference so that installing and
 * calling use the same object.
 */
#include "components/wallet/wallet_runner_hooks.h"

WalletRunnerHook& walletRunnerHook(WalletRunner kind)
{
    static WalletRunnerHook hooks[3];
    return hooks[int(kind)];
}
