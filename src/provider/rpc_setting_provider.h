#pragma once
// The settings records (one per chain plus the shared record "rpc") in memory, in step with the rpc
// table, and the chain URLs pushed into the built-in chain list.
#include "provider/state_notifier.h"
#include "utils/entity.h"
#include "utils/result.h"

#include <QList>

class ProviderContainer;

struct RpcSettingState {
    QList<RPC> list;

    RpcSettingState copyWith(QList<RPC> l) const { return RpcSettingState{std::move(l)}; }
    // The record named name, or nullptr.
    const RPC* find(const QString& name) const;
    bool operator==(const RpcSettingState&) const = default;
};

class RpcSettingNotifier : public StateNotifier<RpcSettingState> {
    Q_OBJECT
public:
    explicit RpcSettingNotifier(ProviderContainer* ref);

    static inline const QString kSharedName = QStringLiteral("rpc");

    // Loads the stored records; the chains get their URLs and the first record becomes the current chain.
    Result<void> initSetting();
    // Brings memory, the chain list and the current chain in line with a record just stored.
    void updateSetting(const RPC& record);

private:
    ProviderContainer* m_ref;
};

RpcSettingNotifier& rpcSettingProvider(ProviderContainer& ref);
