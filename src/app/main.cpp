// QOR: entry point.
#include "app/app_startup.h"
#include "app/guarded_application.h"
#include "app/main_window.h"
#include "app/running_instance.h"
#include "app/theme.h"
#include "config/script_runtime.h"
#include "components/wallet/wallet_file_picker.h"
#include "provider/batch_report.h"
#include "provider/provider_container.h"
#include "utils/database.h"
#include "utils/http_overrides.h"
#include "utils/notices.h"
#include "utils/quit_signals.h"
#include "utils/run_journal.h"
#include "utils/secret_store.h"
#include "utils/preferences.h"

#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <cstring>

namespace {

// "--version" and "--help" answer on the console and end before any window or display is needed.
// Anything else is left to the toolkit (for example "-platform offscreen").
int answerCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--version") || !std::strcmp(a, "-v")) {
            std::printf("qor %s\n", QOR_VERSION);
            return 0;
        }
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::printf(
                "Usage: qor [options]\n"
                "QOR: import EVM wallets, see their balances and run batches of on-chain jobs.\n"
                "\n"
                "Options:\n"
                "  -h, --help     Show this help and exit.\n"
                "  -v, --version  Show the version and exit.\n"
                "\n"
                "Wallets and settings are kept in qor.db in your documents folder; the worker scripts and\n"
                "their Python environment in ~/.local/share/qor.\n"
                "\n"
                "Environment:\n"
                "  QOR_PYTHON     A ready Python 3 interpreter with the worker's packages, used instead\n"
                "                 of preparing the worker's environment with pip (offline use, tests).\n");
            return 0;
        }
    }
    return -1;
}

// Another QOR owns the database: its window comes forward and this start ends without opening anything.
// Where that program cannot be reached (no window, or no answer), the user is told instead.
int answerSecondStart(qint64 holder)
{
    if (runninginstance::askToShowWindow(DatabaseHelper::defaultPath())) {
        Notices::console(QStringLiteral("QOR is already running with this database (process %1): its window was "
                                        "brought forward").arg(holder));
        return 0;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("QOR"), runninginstance::alreadyRunningText(holder),
                    QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (const int answered = answerCommandLine(argc, argv); answered >= 0)
        return answered;

    sessionbus::preventAutolaunch(); // before the toolkit, the accessibility bridge or the keyring use D-Bus
    QCoreApplication::setOrganizationName(QStringLiteral("QOR"));
    QCoreApplication::setApplicationName(QStringLiteral("QOR"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QOR_VERSION));
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QGuiApplication::setDesktopFileName(QStringLiteral("qor"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); // the one supported locale
    GuardedApplication app(argc, argv);
    MyHttpOverrides::install(); // before any HTTP client exists
    theme::apply(app);
    QGuiApplication::setWindowIcon(MainWindow::appIcon()); // the start-up error box has it too

    if (const QString error = AppStartup::prepareProcess(); !error.isEmpty()) {
        Notices::console(error);
        if (const auto holder = DatabaseHelper::instance().heldBy())
            return answerSecondStart(*holder);
        // Nothing else can be shown without the database: say so on screen too, not only on the console.
        QMessageBox::critical(nullptr, QStringLiteral("QOR"),
                              QStringLiteral("QOR 无法启动，文件未被改动：\n%1").arg(error));
        return 1;
    }

    // The run journal listens to every job; a journal that cannot be opened costs the history only.
    if (auto r = RunJournal::instance().install(ScriptRuntime::instance().dataDir()); !r)
        Notices::console(QStringLiteral("journal: ") + r.error());
    installWalletFilePicker();
    ProviderContainer container;
    MainWindow window(&container);
    // A second start with this database asks here for the window instead of opening the file.
    if (!runninginstance::listen(DatabaseHelper::instance().path(), &window))
        Notices::console(QStringLiteral("cannot listen for a second start; it will say that QOR is already running"));
    window.showCentered();
    quitsignals::install(); // SIGTERM quits like closing the window
    const int rc = app.exec();
    // Batch reports still being sent are kept for the next start of either program.
    BatchReporter::instance().keepUndelivered();
    DatabaseHelper::instance().close(); // folds the write-ahead log into qor.db
    return rc;
}
