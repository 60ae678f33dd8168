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
    // Deletes the entry; succeeds when there is none.
    virtual Result<void> remove(const QString& name)
    {
        return Result<void>::fail(QStringLiteral("this store cannot delete entries"));
    }
    // What the user calls this store, for messages ("系统密钥库", "密钥文件").
    virtual QString displayName() const { return QStringLiteral("系统密钥库"); }
    // Whether the last read or write failed only because the user declined to answer (a cancelled
    // passphrase): nothing is wrong with the store, it may be asked again later.
    virtual bool lastFailureWasCancel() const { return false; }
};

class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service = QStringLiteral("QOR"));
    bool available() const override;
    Result<std::optional<QByteArray>> read(const QString& name) override;
    Result<void> write(const QString& name, const QByteArray& data) override;
    Result<void> remove(const QString& name) override;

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

// Whether a Secret Service answers on the session bus: the bus is reachable and the service's name is
// owned or can be started there. On a server with a user bus but no keyring this is false. On platforms
// with another secret store, true.
bool secretServiceAnswers();

} // namespace sessionbus
