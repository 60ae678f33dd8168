#pragma once
// The balance reads: a wallet's gas-token balance and its balance of an ERC-20 token, one wallet at a
// time or many wallets in one JSON-RPC batch request. Each read goes on the route it is given (direct
// when none).
#include "utils/result.h"
#include "web3/json_rpc.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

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
// The gas-token balance in wei (decimal text).
void getGasBalanceWei(const QString& rpcUrl, const QString& walletAddress, std::function<void(Result<QString>)> done,
                      const web3::Route& route = std::nullopt);
// (raw balance, decimals, whole tokens) of token for wallet; writes the three to the console.
void checkTokenBalanceV2(const QString& rpcUrl, const QString& token, const QString& walletAddress,
                         std::function<void(Result<TokenBalance>)> done, const web3::Route& route = std::nullopt);

// Per wallet of a batch read, in the order asked: its raw balance (decimal text) or its own error;
// none when the node's answer left it out.
using RawEntries = QList<std::optional<Result<QString>>>;

// The gas-token balances (wei) of many wallets (addresses as parseAddress gives them) in one request.
// A failure of the whole request (a node that refuses batches among them) is the outer error.
void readGasBalances(const QString& rpcUrl, const QStringList& addresses, std::function<void(Result<RawEntries>)> done,
                     const web3::Route& route = std::nullopt);

struct TokenBatch {
    Result<int> decimals = Result<int>::fail(QString()); // the token's decimals, or why they could not be read
    RawEntries raws;
};
// decimals() and balanceOf of many wallets of token in one request.
void readTokenBalances(const QString& rpcUrl, const QString& token, const QStringList& addresses,
                       std::function<void(Result<TokenBatch>)> done, const web3::Route& route = std::nullopt);

// Multicall3 (same address on most EVM chains): many calls in one eth_call, each allowed to fail alone.
inline constexpr const char* kMulticall3Address = "0xca11bde05977b3631167028862be2a173976ca11";
// Whether the chain has code at Multicall3's address.
void hasMulticall3(const QString& rpcUrl, std::function<void(Result<bool>)> done,
                   const web3::Route& route = std::nullopt);
// The same reads as readGasBalances / readTokenBalances, as one eth_call of Multicall3's aggregate3.
void readGasBalancesMulticall(const QString& rpcUrl, const QStringList& addresses,
                              std::function<void(Result<RawEntries>)> done, const web3::Route& route = std::nullopt);
void readTokenBalancesMulticall(const QString& rpcUrl, const QString& token, const QStringList& addresses,
                                std::function<void(Result<TokenBatch>)> done, const web3::Route& route = std::nullopt);

// aggregate3((address,bool,bytes)[]) call data for (target, call data hex without 0x) pairs, every call
// allowed to fail; and its answer: per call, whether it succeeded and what it returned. The decoder
// checks every offset and length against the answer's size.
QString encodeAggregate3(const QList<std::pair<QString, QString>>& calls);
Result<QList<std::pair<bool, QByteArray>>> decodeAggregate3(const QString& hex, qsizetype expected);

// The three console lines of a token read ("代币余额: ", "代币精度: ", "输出结果: ").
void logTokenBalance(const TokenBalance& b);

}
