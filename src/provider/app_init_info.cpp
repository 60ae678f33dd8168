/*
 * Reads the gas price and then the block number over JSON-RPC and publishes both in one state
 * change. The second call starts only after the first answer has been turned into decimal text, so
 * the caller gets either both values or the first error. The chosen chain lives in the same state
 * record, and both writers start from a copy of the current state, so neither wipes the other's
 * fields.
 */
#include "provider/app_init_info.h"

#include "provider/provider_container.h"
#include "utils/notices.h"
#include "utils/preferences.h"
#include "web3/json_rpc.h"

#include <QPointer>
#include <memory>

QString statusEndpoint()
{
    const QString configured = SharedPreferencesManager::sharedInstance().endpoint(QStringLiteral("status")).trimmed();
    return configured.isEmpty() ? QString::fromLatin1(kDefaultStatusEndpoint) : configured;
}

void getRpcData(std::function<void(Result<QStringList>)> done)
{
    // Both callbacks hold a copy of this pointer: the client must outlive this function, which
    // returns before the first answer arrives.
    auto client = std::make_shared<web3::JsonRpcClient>(statusEndpoint());
    client->call(QStringLiteral("eth_gasPrice"), {}, [client, done](Result<QJsonValue> gas) {
        if (!gas) {
            done(Result<QStringList>::fail(gas.error()));
            return;
        }
        auto gasDec = web3::quantityToDecimal(gas.value());
        if (!gasDec) {
            done(Result<QStringList>::fail(gasDec.error()));
            return;
        }
        client->call(QStringLiteral("eth_blockNumber"), {}, [client, done, gasText = gasDec.value()](Result<QJsonValue> block) {
            if (!block) {
                done(Result<QStringList>::fail(block.error()));
                return;
            }
            auto blockDec = web3::quantityToDecimal(block.value());
            if (!blockDec) {
                done(Result<QStringList>::fail(blockDec.error()));
                return;
            }
            done(Result<QStringList>::ok({gasText, blockDec.value()}));
        });
    });
}

void AppInitInfoNotifier::refreshGasStatus(std::function<void(bool)> done)
{
    // The notifier may be destroyed while the calls are under way. The values are then dropped,
    // but done still runs and still reports whether they were read.
    QPointer<AppInitInfoNotifier> self(this);
    getRpcData([self, done](Result<QStringList> r) {
        if (!r) {
            Notices::unhandled(r.error());
        } else if (self) {
            AppInitInfoState next = self->state();
            next.gasPrice = r.value().value(0);
            next.blockNum = r.value().value(1);
            self->setState(std::move(next));
        }
        if (done)
            done(r.isOk());
    });
}

void AppInitInfoNotifier::updateRPC(const QString& rpc, const QString& rpcName)
{
    AppInitInfoState next = state();
    next.rpc = rpc;
    next.rpcName = rpcName;
    setState(std::move(next));
}

AppInitInfoNotifier& appInitInfoProvider(ProviderContainer& ref) { return ref.read<AppInitInfoNotifier>(); }
