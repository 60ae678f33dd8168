#include "components/wallet/wallet_file_picker.h"

#include "provider/import_wallet_data_provider.h"

#include <QApplication>
#include <QFileDialog>

std::optional<QString> pickWalletCsvFile()
{
    const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(), QString(),
                                                      QStringLiteral("CSV (*.csv)"));
    if (path.isNull())
        return std::nullopt;
    return path;
}

void installWalletFilePicker() { ImportWalletDataNotifier::setFilePicker(&pickWalletCsvFile); }
