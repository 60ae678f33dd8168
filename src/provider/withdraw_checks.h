#pragma once
// The checks of the exchange-withdrawal dialog, apart from its widgets, in its order (the first refusal
// is its toast, and nothing is sent), and the exchange credentials it takes from the settings.
#include "utils/entity.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class ProviderContainer;

namespace withdrawchecks {

struct Draft {
    QString chainName; // the exchange's name of the withdrawal chain (upper case, as entered)
    QString token;     // upper case
    QString amount;
    std::optional<QString> delay; // none or empty: no delay
    QList<Wallet> wallets;
};

// The first refusal of the inputs: chain, token, wallets and amount given, then the amount's form (fixed
// or a range: the exchange holds no balance of the wallet, so no percentage), the delay's and the
// wallets' addresses. Empty when the inputs are accepted.
QString refusal(const Draft& draft);

// The exchange's credentials from the shared settings record ("rpc"): OKX "APIkey;passphrase;secretkey",
// Binance "ApiKey;secretkey". None, with the refusal set, when they are missing or incomplete.
std::optional<QStringList> credentials(ProviderContainer& ref, bool okx, QString* refusal);

} // namespace withdrawchecks
