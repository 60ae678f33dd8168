#pragma once
// The platform's secret store (Secret Service, Keychain, Credential Manager) through QtKeychain.
// Calls block on a local event loop until the store answers; they are made rarely (the database key
// is read once and cached).
#include "utils/result.h"
#include <QByteArray>
#include <QString>
#include <optional>

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored bytes; an empty optional when there is no entry under that name.
    virtual Result<std::optional<QByteArray>> read(const QString& name) = 0;
    virtual Result<void> write(const QString& name, const QByteArray& data) = 0;
};

class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service = QStringLiteral("QOR"));
    Result<std::optional<QByteArray>> read(const QString& name) override;
    Result<void> write(const QString& name, const QByteArray& data) override;

private:
    QString m_service;
};
