#pragma once
// Connects the Wallet page to the transfer and withdrawal module: the banners' states, their close
// actions and the dialogs behind "批量转账", "OKX API 提币" and "BN API提币". Call once before the Wallet
// page is created;
// hooks already set (tests, the screenshot tool) are kept.
void installWalletRunnerHooks();
