/*
 * Carries RPC URLs from stored records to three holders: the chain list, the current chain and
 * this notifier's own list. initSetting fills them from the database, and updateSetting does the
 * same for one record. The own list is set last, so its changed() signal goes out when the other
 * two are already up to date.
 */
#include "provider/rpc_setting_provider.h"

#include "provider/app_init_info.h"
#include "provider/provider_container.h"
#include "provider/rpc_info_provider.h"
#include "utils/database.h"
#include "utils/notices.h"

const RPC* RpcSettingState::find(const QString& name) const
{
    for (const RPC& r : list)
        if (r.rpcName == name)
            return &r;
    return nullptr;
}

RpcSettingNotifier::RpcSettingNotifier(ProviderContainer* ref)
    : StateNotifier(RpcSettingState(), ref), m_ref(ref)
{
}

Result<void> RpcSettingNotifier::initSetting()
{
    DatabaseHelper& db = DatabaseHelper::instance();
    auto rows = db.getRPCs();
    // A failed read returns before any state is touched, so earlier chains and records stay in
    // force.
    if (!rows) {
        Notices::unhandled(rows.error());
        if (db.damage().isEmpty()) // a damaged file has already been reported by storage
            showToast(QStringLiteral("设置读取失败：") + rows.error());
        return Result<void>::fail(rows.error());
    }
    const QList<RPC>& records = rows.value();
    RpcInfoNotifier& chains = rpcInfoProvider(*m_ref);
    QList<AppRpcInfo> next = chains.state();
    for (const RPC& r : records)
        for (AppRpcInfo& c : next)
            if (c.name == r.rpcName)
                c = c.copyWith(r.rpcUrl);
    // setState emits changed() even for an equal list, hence the comparison first.
    if (next != chains.state())
        chains.setChains(next);
    if (!records.isEmpty())
        appInitInfoProvider(*m_ref).updateRPC(records.first().rpcUrl, records.first().rpcName);
    setState(state().copyWith(records));
    return Result<void>::ok();
}

void RpcSettingNotifier::updateSetting(const RPC& record)
{
    // setUrl returns false for a name outside the chain list, so storing the shared record "rpc"
    // leaves the current chain alone.
    if (rpcInfoProvider(*m_ref).setUrl(record.rpcName, record.rpcUrl))
        appInitInfoProvider(*m_ref).updateRPC(record.rpcUrl, record.rpcName);
    QList<RPC> list = state().list;
    bool replaced = false;
    for (RPC& r : list) {
        if (r.rpcName == record.rpcName) {
            r = record;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        list.append(record);
    setState(state().copyWith(std::move(list)));
}

RpcSettingNotifier& rpcSettingProvider(ProviderContainer& ref) { return ref.read<RpcSettingNotifier>(); }
