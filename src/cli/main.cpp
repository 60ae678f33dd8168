// qor-cli: the program's batches from a terminal, a server or a schedule, on the same core as the window.
#include "cli/cli.h"
#include "utils/exit_cleanup.h"
#include "utils/http_overrides.h"
#include "utils/notices.h"
#include "utils/secret_store.h"

#include <QCoreApplication>
#include <QLocale>
#include <cstdio>

namespace {

void overview()
{
    QString text = QStringLiteral(
        "Usage: qor-cli [--db FILE] [--verbose] COMMAND [ARGS]\n"
        "QOR from a terminal: import wallets, read balances and run batches of on-chain jobs with the window's\n"
        "rules, journal and safety checks. One program per database: while the QOR window or another qor-cli\n"
        "has it open, qor-cli says which process holds it and ends.\n"
        "\n"
        "Commands:\n");
    for (const cli::Command& c : cli::commands())
        text += QStringLiteral("  %1%2\n").arg(c.name, -13).arg(c.summary);
    text += QStringLiteral(
        "\n"
        "Options:\n"
        "  --db FILE      The database to use (default: qor.db in your documents folder).\n"
        "  --verbose      The program's diagnostic lines on standard error.\n"
        "  -h, --help     This help; COMMAND --help for a command's own.\n"
        "  -v, --version  The version.\n"
        "\n"
        "Exit status: 0 everything succeeded; 1 some jobs failed or are unconfirmed (named on standard error);\n"
        "2 bad usage or input; 130 interrupted (Ctrl-C stops the running jobs; the journal says so).\n"
        "\n"
        "Environment:\n"
        "  QOR_PASSPHRASE_FILE\n"
        "                 A file readable by you only whose first line is the key file's passphrase\n"
        "                 (services and timers; otherwise it is asked on the terminal, without echo).\n"
        "  QOR_PYTHON     A ready Python 3 interpreter with the worker's packages, used instead of preparing\n"
        "                 the worker's environment with pip (offline machines, tests).\n");
    std::fputs(text.toUtf8().constData(), stdout);
}

} // namespace

int main(int argc, char** argv)
{
    sessionbus::preventAutolaunch(); // before anything in the process uses D-Bus
    // The window's names: the same preferences, data directory and secret-store entry.
    QCoreApplication::setOrganizationName(QStringLiteral("QOR"));
    QCoreApplication::setApplicationName(QStringLiteral("QOR"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QOR_VERSION));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCoreApplication app(argc, argv);
    // A signal that ends the program where no handler of a command's own catches it (a command without
    // jobs, a prompt) removes the program's lock files first.
    exitcleanup::installSignalHandlers();
    MyHttpOverrides::install(); // before any HTTP client exists

    QStringList words = app.arguments().mid(1);
    cli::Globals globals;
    while (!words.isEmpty() && words.first().startsWith(QLatin1Char('-'))) {
        const QString w = words.takeFirst();
        if (w == QLatin1String("-h") || w == QLatin1String("--help")) {
            overview();
            return cli::kSucceeded;
        }
        if (w == QLatin1String("-v") || w == QLatin1String("--version")) {
            std::printf("qor-cli %s\n", QOR_VERSION);
            return cli::kSucceeded;
        }
        if (w == QLatin1String("--verbose")) {
            globals.verbose = true;
        } else if (w == QLatin1String("--db") || w.startsWith(QLatin1String("--db="))) {
            if (w == QLatin1String("--db") && words.isEmpty())
                return cli::usageError(QStringLiteral("--db needs a file"));
            globals.databasePath = w == QLatin1String("--db") ? words.takeFirst() : w.mid(5);
        } else {
            return cli::usageError(QStringLiteral("unknown option %1 (see: qor-cli --help)").arg(w));
        }
    }
    // Standard output carries the commands' data (tables, CSV, JSON): the core's diagnostic lines go to
    // standard error when asked for, and nowhere else.
    Notices::setConsoleTarget(globals.verbose ? Notices::ConsoleTarget::standardError : Notices::ConsoleTarget::none);
    if (words.isEmpty()) {
        overview();
        return cli::kBadUsage;
    }
    const QString name = words.takeFirst();
    for (const cli::Command& c : cli::commands())
        if (c.name == name)
            return c.run(globals, words);
    return cli::usageError(QStringLiteral("unknown command %1 (see: qor-cli --help)").arg(name));
}
