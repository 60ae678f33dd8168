/*
 * Keeps named byte entries in the platform's keychain through QtKeychain and turns its
 * asynchronous jobs into blocking calls that return a Result. Reads, writes and removals first
 * check that a session bus may be there, then run one job on a local event loop and translate its
 * error. On builds with the Secret Service probe, a read that finds nothing asks D-Bus whether the
 * entry is missing or just locked. The bus helpers share one environment variable, so the one that
 * sets it has to run before anything connects to D-Bus.
 */
#include "utils/secret_store.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <qt6keychain/keychain.h>

#if defined(QOR_SECRET_SERVICE_PROBE)
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#endif

namespace {
// Runs a job to its end on a local event loop. A Secret Service that never answers ends as an error
// after the time-out instead of freezing the program.
bool runJob(QKeychain::Job& job)
{
    // The callers keep the job on their stack and read its error and data afterwards, so it must
    // not delete itself when finished.
    job.setAutoDelete(false);
    // With no real keychain the job has to fail instead of storing the secret as plain text.
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] { finished = true; loop.quit(); });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    job.start();
    // If the job finished inside start(), quit() came before the loop ran and had no effect;
    // entering the loop then would wait out the full 30 seconds.
    if (!finished)
        loop.exec();
    // False means the time-out only. A job that ended with an error also returns true, so callers
    // check job.error() next.
    return finished;
}

QString describe(const QKeychain::Job& job)
{
    switch (job.error()) {
    case QKeychain::AccessDeniedByUser: return QStringLiteral("access was refused or the unlock was cancelled");
    case QKeychain::AccessDenied: return QStringLiteral("access denied (%1)").arg(job.errorString());
    case QKeychain::NoBackendAvailable: return QStringLiteral("no secret store is available (%1)").arg(job.errorString());
    default: return job.errorString();
    }
}

#if defined(QOR_SECRET_SERVICE_PROBE)
// Unknown covers a missing bus, an error reply and a reply of another shape; read() treats it like
// Absent.
enum class Probe { Absent, Locked, Present, Unknown };

// With the Secret Service a locked collection whose unlock was cancelled (or cannot be prompted for)
// answers a lookup as if the entry did not exist. Item attributes stay visible while locked, so a
// search tells a missing entry from a locked one.
Probe probeSecretService(const QString& service, const QString& name)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Probe::Unknown;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    QMap<QString, QString> attributes{{QStringLiteral("server"), service}, {QStringLiteral("user"), name}};
    call << QVariant::fromValue(attributes);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    // A proper answer holds two lists of item paths: the unlocked matches at index 0 and the
    // locked ones at index 1.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return Probe::Unknown;
    auto count = [](const QVariant& v) {
        QList<QDBusObjectPath> paths;
        v.value<QDBusArgument>() >> paths;
        return paths.size();
    };
    // Locked matches are tested first, so an entry found in both lists counts as Locked.
    if (count(reply.arguments().at(1)) > 0)
        return Probe::Locked;
    if (count(reply.arguments().at(0)) > 0)
        return Probe::Present;
    return Probe::Absent;
}
#endif
}

namespace sessionbus {

namespace {
const char* kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
const char* kSwitchedOff = "disabled:"; // no transport of that name: every D-Bus library fails at once
} // namespace

// Without an address, D-Bus libraries may try to launch a bus of their own. An address already set
// is kept, so a second call changes nothing. With XDG_RUNTIME_DIR=/run/user/1000 and a bus file
// there, the variable becomes unix:path=/run/user/1000/bus; otherwise it gets the switched-off
// value.
void preventAutolaunch()
{
#if defined(QOR_SECRET_SERVICE_PROBE)
    if (!qEnvironmentVariable(kAddressVariable).isEmpty())
        return;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString standardBus = runtime + QStringLiteral("/bus");
    // An empty runtime directory would make the path "/bus" at the file system's root, hence the
    // separate test.
    if (!runtime.isEmpty() && QFileInfo(standardBus).exists())
        qputenv(kAddressVariable, (QStringLiteral("unix:path=") + standardBus).toLocal8Bit());
    else
        qputenv(kAddressVariable, kSwitchedOff);
#endif
}

// Judges by the address text and the file system alone and opens no connection, so true means a
// bus is possible, not that it answers.
bool reachable()
{
    const QString address = qEnvironmentVariable(kAddressVariable);
    if (address.isEmpty() || address == QLatin1String(kSwitchedOff))
        return false;
    // Any entry that may lead to a bus will do; only a bus at a path that is not there is known absent.
    for (const QString& entry : address.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!entry.startsWith(QLatin1String("unix:")))
            return true;
        bool atPath = false;
        // For "unix:path=/run/user/1000/bus,guid=ab", mid(5) drops "unix:" and the split gives
        // "path=/run/user/1000/bus" and "guid=ab"; the second mid(5) drops "path=".
        for (const QString& key : entry.mid(5).split(QLatin1Char(','))) {
            if (key.startsWith(QLatin1String("path="))) {
                atPath = true;
                if (QFileInfo::exists(key.mid(5)))
                    return true;
            }
        }
        if (!atPath)
            return true; // abstract socket, runtime directory: not told by looking
    }
    return false;
}

// Asks the bus daemon, not the secret service itself, so no keyring is unlocked or prompted for.
// Each of the two questions may block for up to 5 seconds.
bool secretServiceAnswers()
{
#if defined(QOR_SECRET_SERVICE_PROBE)
    if (!reachable())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    auto ask = [&](const QString& method, const QVariantList& args) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"), method);
        call.setArguments(args);
        return bus.call(call, QDBus::Block, 5000);
    };
    const QDBusMessage owned = ask(QStringLiteral("NameHasOwner"), {name});
    if (owned.type() == QDBusMessage::ReplyMessage && owned.arguments().value(0).toBool())
        return true;
    // A service without an owner may still be started by the bus on first use, which counts as
    // answering.
    const QDBusMessage activatable = ask(QStringLiteral("ListActivatableNames"), {});
    return activatable.type() == QDBusMessage::ReplyMessage
        && activatable.arguments().value(0).toStringList().contains(name);
#else
    return true;
#endif
}

} // namespace sessionbus

KeychainSecretStore::KeychainSecretStore(QString service) : m_service(std::move(service))
{
#if defined(QOR_SECRET_SERVICE_PROBE)
    // The probe sends its search attributes as this map type, which Qt can only marshal once it is
    // registered.
    qDBusRegisterMetaType<QMap<QString, QString>>();
#endif
}

namespace {
const QString kNoBus = QStringLiteral("no secret store is available (no D-Bus session bus)");
}

bool KeychainSecretStore::available() const
{
#if defined(QOR_SECRET_SERVICE_PROBE)
    return sessionbus::reachable();
#else
    return true;
#endif
}

// Three outcomes must be kept apart: the data, an empty optional when there is no such entry, and
// a failure when that could not be learned.
Result<std::optional<QByteArray>> KeychainSecretStore::read(const QString& name)
{
    using R = Result<std::optional<QByteArray>>;
    if (!available())
        return R::fail(kNoBus);
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(name);
    if (!runJob(job))
        return R::fail(QStringLiteral("the secret store did not answer in time"));
    // Handled before the general error check, because a missing entry is a valid answer here and
    // not a failure.
    if (job.error() == QKeychain::EntryNotFound) {
#if defined(QOR_SECRET_SERVICE_PROBE)
        switch (probeSecretService(m_service, name)) {
        case Probe::Locked:
            return R::fail(QStringLiteral("the keyring is locked"));
        case Probe::Present:
            return R::fail(QStringLiteral("the keyring did not hand out the entry"));
        case Probe::Absent:
        case Probe::Unknown: // another backend (KWallet): its answer stands
            break;
        }
#endif
        return R::ok(std::nullopt);
    }
    if (job.error() != QKeychain::NoError)
        return R::fail(describe(job));
    return R::ok(job.binaryData());
}

Result<void> KeychainSecretStore::write(const QString& name, const QByteArray& data)
{
    if (!available())
        return Result<void>::fail(kNoBus);
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(name);
    job.setBinaryData(data);
    if (!runJob(job))
        return Result<void>::fail(QStringLiteral("the secret store did not answer in time"));
    if (job.error() != QKeychain::NoError)
        return Result<void>::fail(describe(job));
    return Result<void>::ok();
}

Result<void> KeychainSecretStore::remove(const QString& name)
{
    if (!available())
        return Result<void>::fail(kNoBus);
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(name);
    if (!runJob(job))
        return Result<void>::fail(QStringLiteral("the secret store did not answer in time"));
    // An entry that is already gone counts as removed, so removing twice succeeds.
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        return Result<void>::fail(describe(job));
    return Result<void>::ok();
}
