// qor-cli key status | key to-file | key to-keyring
#include "cli/cli.h"
#include "cli/session.h"
#include "config/script_runtime.h"
#include "utils/database.h"
#include "utils/key_file.h"
#include "utils/owner_lock.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace {

// Checks the subcommand, answers status straight away, and for a move takes the database's owner
// lock before keystore does the work. Each refusal ends with status 2 and its reason.
int key(const cli::Globals& g, const QStringList& args)
{
    const QString sub = args.value(0);
    QCommandLineParser p;
    const QString usage = QStringLiteral("key status | key to-file | key to-keyring");
    if (int r = cli::parseOrAnswer(
            p, cli::subcommandArguments(args), usage,
            QStringLiteral("Where the database key is kept, and moving it between the desktop keyring and the "
                           "passphrase-protected key file in the data directory. A move writes the key to the new place "
                           "and reads it back before the old entry is deleted; nothing changes when it fails. The "
                           "passphrase is read from the file named by QOR_PASSPHRASE_FILE or on the terminal without echo "
                           "(a new one twice)."));
        r >= 0)
        return r;
    // None of the three subcommands takes further words. A missing one is an empty string, matches
    // none of them and is refused too.
    if (!p.positionalArguments().isEmpty()
        || (sub != QLatin1String("status") && sub != QLatin1String("to-file") && sub != QLatin1String("to-keyring")))
        return cli::usageError(QStringLiteral("usage: qor-cli ") + usage);
    const QString dataDir = ScriptRuntime::instance().dataDir();
    // Answered before the lock is taken, so it also works while a window has the database open.
    if (sub == QLatin1String("status")) {
        cli::out(keystore::describe(dataDir));
        return cli::kSucceeded;
    }
    // No program may hold the key while it moves: the database's owner lock first.
    const QString db = g.databasePath.isEmpty() ? DatabaseHelper::defaultPath() : QFileInfo(g.databasePath).absoluteFilePath();
    // A local object, so it lives until the function returns and covers both the move and the
    // description after it.
    OwnerLock lock(OwnerLock::lockPathFor(db));
    // Only Acquired leaves the switch; the other two outcomes return before the key is touched.
    switch (lock.acquire()) {
    case OwnerLock::Outcome::Acquired:
        break;
    case OwnerLock::Outcome::HeldElsewhere:
        return cli::usageError(QStringLiteral("the database %1 is in use by %2; the key moves only while no QOR has it open")
                                   .arg(db, cli::Session::holderText(lock.holder())));
    case OwnerLock::Outcome::Failed:
        return cli::usageError(QStringLiteral("cannot lock the database %1: %2").arg(db, lock.error()));
    }
    // Exactly one move runs. By now sub can only be to-file or to-keyring, so the second branch
    // needs no test.
    const auto moved = sub == QLatin1String("to-file") ? keystore::moveToKeyFile(dataDir, keyfile::standardSource())
                                                        : keystore::moveToKeyring(dataDir, keyfile::standardSource());
    if (!moved)
        return cli::usageError(moved.error());
    // Describes the place again after the move, so the user sees the result as status would show
    // it.
    cli::out(keystore::describe(dataDir));
    return cli::kSucceeded;
}

const cli::Registration registration{
    {QStringLiteral("key"), QStringLiteral("Where the database key is kept; move it between keyring and key file."), key}};

} // namespace
