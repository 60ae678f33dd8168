#pragma once
// The real file picker of the wallet import: one existing file with the extension "csv".
#include <QString>
#include <optional>

std::optional<QString> pickWalletCsvFile();
// Installs pickWalletCsvFile as the wallet import's picker.
void installWalletFilePicker();
