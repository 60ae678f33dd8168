#pragma once
// The balance reads: a wallet's gas-token balance and its balance of an ERC-20 token.
#include "utils/result.h"

#include <QString>
#include <functional>

namespace QORfunction {

// balanceOf(address) and decimals() of the ERC-20 ABI.
inline constexpr const char* kBalanceOfSelector = "70a08231";
inline constexpr const char* kDecimalsSelector = "313ce567";

struct TokenBalance {
    QString raw;      // the raw balance, decimal
    int decimals = 0;
    double value = 0; // raw / 10^decimals
};

// The gas-token balance in whole coins with exactly three decimals ("0.123", "12.000").
void getGasBalance(const QString& rpcUrl, const QString& walletAddress, std::function<void(Result<QString>)> done);
// (raw balance, decimals, whole tokens) of token for wallet; writes the three to the console.
void checkTokenBalanceV2(const QString& rpcUrl, const QString& token, const QString& walletAddress,
                         std::function<void(Result<TokenBalance>)> done);

}
