/*
 * Asks for a CSV file and registers that question with the wallet import, which thereby needs no
 * dialog code of its own. An empty path, as after a cancelled dialog, is returned as nullopt.
 */
#include "components/wallet/wallet_file_picker.h"

#include "components/common/file_dialogs.h"
#include "provider/import_wallet_data_provider.h"

#include <QApplication>

std::optional<QString> pickWalletCsvFile()
{
    const QString path = filedialogs::chooseFileToOpen(QApplication::activeWindow(), QStringLiteral("导入钱包"),
                                                       QString(), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

void installWalletFilePicker() { ImportWalletDataNotifier::setFilePicker(&pickWalletCsvFile); }
