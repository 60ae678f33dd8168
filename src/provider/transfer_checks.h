#pragma once
// The checks of the batch-transfer dialog, apart from its widgets: what a transfer needs before it
// starts, in the dialog's order (the first refusal is its toast, and nothing is sent).
#include "utils/entity.h"

#include <QList>
#include <QString>

class ProviderContainer;

namespace transferchecks {

enum class Mode { manyToOne, oneToMany, manyToMany };

// What the dialog holds when it is submitted. Many-to-many always sends the gas token over the "ETH"
// record, each wallet to its own toAdd (chain and token are not used).
struct Draft {
    Mode mode = Mode::manyToOne;
    QString chain;
    QString token;  // the chain's gas-token symbol, or an ERC-20 contract address
    QString amount; // as entered, without the spaces around it
    QString gas;    // empty or "默认Gas": the chain's current price
    QString delay;  // empty: no delay
    QList<Wallet> senders;
    QList<Wallet> receivers; // many-to-one: the one receiver; one-to-many: every receiver
};

inline const QString kDefaultGas = QStringLiteral("默认Gas");

// "请先设置<chain>的RPC地址" and whether the chain has an address.
QString urlMissing(const QString& chain);
bool hasUrl(ProviderContainer& ref, const QString& chain);
// A token text that is neither the chain's gas-token symbol nor a valid contract address.
QString tokenError(ProviderContainer& ref, const QString& chain, const QString& token);

// The first refusal, in the dialog's order: the wallets and token chosen, the amount, the token's form,
// the amount's, the gas cap's (whole gwei) and the delay's, the wallets' addresses (toAdd for
// many-to-many), the chain's RPC address, and a sender's known balance that cannot cover its transfers.
// Empty when the batch can start; the draft's gas and delay are then as the runner takes them ("默认Gas"
// for an empty gas, "0" for an empty delay).
QString refusal(ProviderContainer& ref, Draft& draft);

} // namespace transferchecks
