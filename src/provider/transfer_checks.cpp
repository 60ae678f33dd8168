/*
 * Decides whether a transfer draft may start and gives the text of the first reason against it, or
 * an empty text. The draft's mode picks the chain, the wallets and the number of transfers per
 * sender. Missing selections are reported first, then malformed inputs and wallet addresses, then
 * a missing RPC URL, and balances come last. The draft is also completed on the way, so a caller
 * goes on with the same object it passed in.
 */
#include "provider/transfer_checks.h"

#include "provider/provider_container.h"
#include "provider/rpc_info_provider.h"
#include "provider/rpc_setting_provider.h"
#include "provider/wallet_transfer_provider.h"
#include "utils/input_check.h"

namespace transferchecks {

QString urlMissing(const QString& chain) { return QStringLiteral("请先设置") + chain + QStringLiteral("的RPC地址"); }

bool hasUrl(ProviderContainer& ref, const QString& chain)
{
    const RPC* r = rpcSettingProvider(ref).state().find(chain);
    return r && !r->rpcUrl.isEmpty();
}

QString tokenError(ProviderContainer& ref, const QString& chain, const QString& token)
{
    // A short text is sent as the chain's own token, so it must be that token's symbol; anything else
    // must be a token contract address.
    const AppRpcInfo* info = rpcInfoProvider(ref).find(chain);
    if (!hasUrl(ref, chain) || (info && token == info->symbol)) // no URL: that refusal comes later
        return {};
    // 42 is "0x" plus 40 hex digits. A text that long without the prefix is therefore still judged
    // as an address, while a short one such as "abc" gets the format message below.
    if (token.startsWith(QStringLiteral("0x")) || token.size() >= 42)
        return inputcheck::address(QStringLiteral("代币合约地址"), token);
    return QStringLiteral("代币格式错误：须为") + (info ? info->symbol : chain)
           + QStringLiteral("或0x开头的40位十六进制合约地址");
}

namespace {

// The checks shared by the three modes. An empty gas or delay is replaced in the caller's draft
// itself, and toAdd selects which address of each wallet is checked.
QString tail(ProviderContainer& ref, Draft& d, const QString& chain, const QList<Wallet>& wallets, bool toAdd)
{
    if (d.gas.isEmpty())
        d.gas = kDefaultGas;
    if (d.amount.isEmpty())
        return QStringLiteral("转账数量不能为空");
    // The inputs' forms, in screen order: token, amount, gas, delay (an empty delay is no delay).
    if (d.delay.isEmpty())
        d.delay = QStringLiteral("0");
    // The filled-in default goes to the form check as an empty text, as if the field had been left
    // blank.
    const QString gasShown = d.gas == kDefaultGas ? QString() : d.gas;
    // The list is built before the loop, so its checks have all run by then; its order alone
    // decides which message is shown. In manyToMany mode d.token is not used, so it is not
    // checked.
    for (const QString& error : {d.mode != Mode::manyToMany ? tokenError(ref, chain, d.token) : QString(),
                                 inputcheck::amount(QStringLiteral("转账数量"), d.amount),
                                 inputcheck::gas(QStringLiteral("网络费用"), gasShown, true),
                                 inputcheck::delay(QStringLiteral("转账延迟"), d.delay)})
        if (!error.isEmpty())
            return error;
    if (!WalletTransferNotifier::gasArg(d.gas))
        return QStringLiteral("网络费用须为整数(gwei)");
    // The wallets' own addresses come from the imported file: a wrong one is named before anything is sent.
    for (const Wallet& w : wallets) {
        const QString a = toAdd ? w.toAdd : w.address;
        const QString error = inputcheck::address(
            QStringLiteral("钱包") + w.accountName + (toAdd ? QStringLiteral("的toAdd") : QStringLiteral("的地址")), a);
        if (!error.isEmpty())
            return error;
    }
    // This has to stay even though the token was checked: tokenError passes every token when the
    // chain has no URL and leaves the refusal to this step.
    if (!hasUrl(ref, chain))
        return urlMissing(chain);
    return {};
}

// count is how many transfers each sender has to cover. The first sender with a message ends the
// loop.
QString balances(ProviderContainer& ref, const Draft& d, const QString& chain, const QString& token, int count)
{
    QString unit = token;
    // A contract address is shortened to its first 6 and last 4 characters, such as 0x1234…abcd.
    // Otherwise the chain's symbol is used, or the token text as it stands when the chain has no
    // record.
    if (WalletTransferNotifier::isContractToken(token))
        unit = token.left(6) + QStringLiteral("…") + token.right(4);
    else if (const AppRpcInfo* info = rpcInfoProvider(ref).find(chain))
        unit = info->symbol;
    const WalletTransferNotifier& runner = walletTransferProvider(ref);
    for (const Wallet& w : d.senders)
        if (QString toast = runner.shortBalance(w, chain, token, unit, d.amount, count); !toast.isEmpty())
            return toast;
    return {};
}

} // namespace

QString refusal(ProviderContainer& ref, Draft& d)
{
    const QString kNoSender = QStringLiteral("发送账号不能为空");
    const QString kNoToken = QStringLiteral("请选择代币");
    const QString kNoReceiver = QStringLiteral("接收账号不能为空");
    switch (d.mode) {
    case Mode::manyToOne:
        if (d.senders.isEmpty())
            return kNoSender;
        if (d.token.isEmpty())
            return kNoToken;
        if (d.receivers.isEmpty())
            return kNoReceiver;
        // Only the first receiver is checked, next to all senders; each sender then covers one
        // transfer.
        if (QString r = tail(ref, d, d.chain, d.senders + d.receivers.mid(0, 1), false); !r.isEmpty())
            return r;
        return balances(ref, d, d.chain, d.token, 1);
    case Mode::oneToMany:
        if (d.senders.isEmpty())
            return kNoSender;
        if (d.token.isEmpty())
            return kNoToken;
        if (d.receivers.isEmpty())
            return kNoReceiver;
        if (QString r = tail(ref, d, d.chain, d.senders.mid(0, 1) + d.receivers, false); !r.isEmpty())
            return r;
        // every transfer leaves the one sender
        return balances(ref, d, d.chain, d.token, int(d.receivers.size()));
    case Mode::manyToMany:
        if (d.senders.isEmpty())
            return kNoSender;
        // This mode is fixed to ETH and takes each sender's own toAdd as the address to check, so
        // it needs neither a receiver list nor a token.
        if (QString r = tail(ref, d, QStringLiteral("ETH"), d.senders, true); !r.isEmpty())
            return r;
        return balances(ref, d, QStringLiteral("ETH"), QString(), 1);
    }
    return {};
}

} // namespace transferchecks
