/*
 * Builds the worker job that replaces a pending transaction with a faster one or a cancellation.
 * makeFor gathers what the job needs from the run record, the imported wallets and the RPC
 * settings, and gives up at the first item it can't find. It then hands over to make, which fills
 * the JobSpec without any lookups and returns the job unstarted.
 */
#include "provider/tx_replacement.h"

#include "provider/wallet_route.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"

namespace txreplacement {

QString workerMethod(Kind kind) { return kind == Kind::speedUp ? QStringLiteral("speedUpTx") : QStringLiteral("cancelTx"); }

QString kindName(Kind kind) { return kind == Kind::speedUp ? QStringLiteral("加速交易") : QStringLiteral("取消交易"); }

QString windowSource(const QString& originalSource)
{
    if (originalSource.isEmpty() || originalSource == QLatin1String("cli"))
        return QStringLiteral("task");
    // Drops the four characters of "cli-"; the bare "cli" has no dash and no kind to keep, so it
    // was mapped above.
    if (originalSource.startsWith(QLatin1String("cli-")))
        return originalSource.mid(4);
    return originalSource;
}

JobRun::Ptr make(Kind kind, const RunRecord& run, const QString& hash, const Wallet& wallet, const QString& rpcUrl,
                 const QString& gasCapGwei)
{
    JobSpec spec;
    spec.method = workerMethod(kind);
    // The order is positional for the worker. A blank cap goes out as "0", while the record's
    // gasCap argument below keeps the text as entered.
    spec.args = {ScriptArg(rpcUrl), ScriptArg(wallet.address), secretArg(wallet.privateKey), ScriptArg(hash),
                 ScriptArg(gasCapGwei.trimmed().isEmpty() ? QStringLiteral("0") : gasCapGwei.trimmed())};
    spec.rule = OutcomeRule::transaction;
    spec.lockKey = wallet.address; // never beside another job of the wallet
    // A wallet whose secret has an error still yields a job, but one that carries its refusal.
    if (!wallet.secretError.isEmpty())
        spec.refusal = JobRun::secretRefusal(wallet.secretError);
    spec.info.source = windowSource(run.source);
    spec.info.kind = kindName(kind);
    spec.info.method = spec.method;
    spec.info.chain = run.chain;
    spec.info.walletName = wallet.accountName;
    spec.info.walletAddress = wallet.address;
    spec.info.arguments = {QStringLiteral("txHash=") + hash, QStringLiteral("gasCap=") + gasCapGwei};
    walletRoute::applyTo(spec, wallet);
    return JobRun::create(std::move(spec));
}

JobRun::Ptr makeFor(ProviderContainer& ref, Kind kind, const RunRecord& run, const QString& gasCapGwei, QString* why)
{
    auto fail = [why](const QString& text) -> JobRun::Ptr {
        if (why)
            *why = text;
        return nullptr;
    };
    // The transaction to replace: the last of the chain (a speed-up of a speed-up replaces the newest).
    const QStringList chain = run.hashes + run.replacedBy;
    if (chain.isEmpty())
        return fail(QStringLiteral("该记录没有交易"));
    // Addresses are compared without case, since the same address may be written in checksum or
    // lower case.
    std::optional<Wallet> wallet;
    for (const Wallet& w : importWalletDataProvider(ref).state().wallets)
        if (w.address.compare(run.walletAddress, Qt::CaseInsensitive) == 0)
            wallet = w;
    if (!wallet)
        return fail(QStringLiteral("钱包列表中没有该钱包"));
    const RPC* rpc = rpcSettingProvider(ref).state().find(run.chain);
    if (!rpc || rpc->rpcUrl.isEmpty())
        return fail(QStringLiteral("请先设置") + run.chain + QStringLiteral("的RPC地址"));
    // With hashes [A] and replacedBy [B, C], the list is [A, B, C] and C is the one replaced.
    return make(kind, run, chain.last(), *wallet, rpc->rpcUrl, gasCapGwei);
}

} // namespace txreplacement
