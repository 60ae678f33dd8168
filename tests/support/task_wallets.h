#pragma once
// Wallets for the task screens' tests: a CSV of n wallets imported into the program's wallet list
// (through the database, as the Wallet page's import does), optionally with real keys.
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "utils/database.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <utility>

namespace tasktest {

// keys: (address, private key) pairs for the first wallets; the others get made-up values.
inline bool importWallets(ProviderContainer& ref, const QString& dir, int n,
                          const QList<std::pair<QString, QString>>& keys = {})
{
    if (!DatabaseHelper::instance().initDatabase(dir + QStringLiteral("/qor.db")).isOk())
        return false;
    QStringList lines{QStringLiteral("serialNum,accountName,address,privateKey,tw,dcToken,email,ip,toAdd")};
    for (int i = 1; i <= n; ++i) {
        const auto k = keys.value(i - 1, {QStringLiteral("0x%1").arg(i, 40, 10, QLatin1Char('0')),
                                          QStringLiteral("0x%1").arg(i, 64, 16, QLatin1Char('a'))});
        lines << QStringLiteral("%1,acc%1,%2,%3,,,,,").arg(i).arg(k.first, k.second);
    }
    const QString path = dir + QStringLiteral("/wallets.csv");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(lines.join(QLatin1Char('\n')).toUtf8() + "\n");
    f.close();
    auto& wallets = importWalletDataProvider(ref);
    return wallets.importFile(path) && wallets.state().wallets.size() == n;
}

} // namespace tasktest
