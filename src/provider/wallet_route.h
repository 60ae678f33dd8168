#pragma once
// The network path of the requests made for a wallet. While the "按钱包代理" preference is on, every request
// for a wallet goes through the proxy in its ip field (utils/wallet_proxy.h) and never directly: its jobs
// get the proxy, and a wallet without a usable one is refused before anything is sent.
#include "provider/job_run.h"
#include "utils/entity.h"
#include "utils/result.h"
#include "utils/wallet_proxy.h"

namespace walletRoute {

// The preference "按钱包代理".
bool enabled();

// The wallet's proxy, or the refusal: "代理无效: " and what is wrong (never a part of the field).
Result<WalletProxy> proxyOf(const Wallet& wallet);

// With the preference on: the job runs through the wallet's proxy, or is refused with the reason when the
// wallet has none (or the job's script cannot be held to one). An earlier refusal stays. The proxy (with
// its address, never its credentials) is also among the job's shown arguments. Off: nothing changes.
void applyTo(JobSpec& spec, const Wallet& wallet);

} // namespace walletRoute
