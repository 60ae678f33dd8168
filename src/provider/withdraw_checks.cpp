/*
 * Decides whether a withdrawal form may go ahead and fetches the exchange login for it. The two
 * functions do not call each other: refusal() looks only at the draft it is given, while
 * credentials() reads the shared settings record. Both report a problem as text ready to show to
 * the user.
 */
#include "provider/withdraw_checks.h"

#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "utils/input_check.h"

namespace withdrawchecks {

QString refusal(const Draft& d)
{
    if (d.chainName.isEmpty())
        return QStringLiteral("提币链不能为空");
    if (d.token.isEmpty())
        return QStringLiteral("代币名称不能为空");
    if (d.wallets.isEmpty())
        return QStringLiteral("提币钱包不能为空");
    if (d.amount.isEmpty())
        return QStringLiteral("提币数量不能为空");
    // The inputs' forms. A percentage cannot be withdrawn (the exchange holds no balance of the wallet).
    QString error = inputcheck::amount(QStringLiteral("提币数量"), d.amount, inputcheck::fixedAmount | inputcheck::rangeAmount);
    if (error.isEmpty() && d.delay && !d.delay->isEmpty())
        error = inputcheck::delay(QStringLiteral("执行延迟"), *d.delay);
    // An error from the amount or delay check ends this loop on its first pass; otherwise the
    // first bad address ends it, so a later wallet cannot overwrite the message.
    for (const Wallet& w : d.wallets) {
        if (!error.isEmpty())
            break;
        error = inputcheck::address(QStringLiteral("钱包") + w.accountName + QStringLiteral("的地址"), w.address);
    }
    return error;
}

std::optional<QStringList> credentials(ProviderContainer& ref, bool okx, QString* refusal)
{
    const RPC* shared = rpcSettingProvider(ref).state().find(RpcSettingNotifier::kSharedName);
    if (!shared) {
        *refusal = QStringLiteral("未找到对应的提币链，请前往setting添加保存");
        return std::nullopt;
    }
    // An empty text counts as missing; an unset one gives no parts below and is reported as
    // incomplete. OKX needs three parts, so "a;b;c" passes there and fails for Binance, which
    // needs two.
    const std::optional<QString>& text = okx ? shared->okexApi : shared->bnApi;
    if (text && text->isEmpty()) {
        *refusal = okx ? QStringLiteral("未找到OKX API信息，请前往setting添加") : QStringLiteral("未找到BN API信息，请前往setting添加");
        return std::nullopt;
    }
    const QStringList parts = text ? text->split(QLatin1Char(';')) : QStringList();
    if (parts.size() != (okx ? 3 : 2)) {
        *refusal = okx ? QStringLiteral("OKX API信息不全，请前往setting补充") : QStringLiteral("BN API信息不全，请前往setting补充");
        return std::nullopt;
    }
    return parts;
}

} // namespace withdrawchecks
