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
    // Whether there is a store to ask at all in this session (on Linux: a reachable D-Bus session bus).
    // Asks nothing of the store: a locked keyring is still "available".
    virtual bool available() const { return true; }
    // The stored bytes; an empty optional when there is no entry under that name.
    virtual Result<std::optional<QByteArray>> read(const QString& name) = 0;
    virtual Result<void> write(const QString& name, const QByteArray& data) = 0;
};

class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service = QStringLiteral("QOR"));
    bool available() const override;
    Result<std::optional<QByteArray>> read(const QString& name) override;
    Result<void> write(const QString& name, const QByteArray& data) override;

private:
    QString m_service;
};

namespace sessionbus {

// D-Bus libraries start a session bus of their own ("autolaunch", through dbus-launch on X11) when none
// is configured. Such a bus has no secret store in it, its start and the secret-store lookups on it can
// take many seconds, and it stays behind after the program ends. Called first in main, before anything
// in the process uses D-Bus: where no bus is configured, the user's standard bus ($XDG_RUNTIME_DIR/bus)
// is named when it exists, else D-Bus is switched off for this process and the programs it starts.
void preventAutolaunch();

// Whether the configured session bus can be reached: an address is set, not switched off, and (for a
// bus at a path) its socket exists. Looks only, connects to nothing.
bool reachable();

} // namespace sessionbus
