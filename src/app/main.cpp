// QOR: entry point.
#include "app/guarded_application.h"
#include "app/main_window.h"
#include "app/theme.h"
#include "config/init_py.h"
#include "components/wallet/wallet_file_picker.h"
#include "provider/provider_container.h"
#include "utils/database.h"
#include "utils/http_overrides.h"
#include "utils/notices.h"
#include "utils/quit_signals.h"
#include "utils/run_journal.h"
#include "utils/sp.h"

#include <QLocale>


int main(int argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("QOR"));
    QCoreApplication::setApplicationName(QStringLiteral("QOR"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QOR_VERSION));
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); // the one supported locale
    GuardedApplication app(argc, argv);
    MyHttpOverrides::install(); // before any HTTP client exists
    theme::apply(app);

    SharedPreferencesManager::sharedInstance().initSharedPreferences();
    if (auto r = DatabaseHelper::instance().initDatabase(); !r) {
        Notices::console(QStringLiteral("database: ") + r.error());
        return 1;
    }

    // The run journal listens to every job; a journal that cannot be opened costs the history only.
    if (auto r = RunJournal::instance().install(InitPy::instance().dataDir()); !r)
        Notices::console(QStringLiteral("journal: ") + r.error());
    installWalletFilePicker();
    ProviderContainer container;
    MainWindow window(&container);
    window.showCentered();
    quitsignals::install(); // SIGTERM quits like closing the window
    const int rc = app.exec();
    DatabaseHelper::instance().close(); // folds the write-ahead log into qor.db
    return rc;
}
