// QOR: entry point.
#include "app/main_window.h"
#include "app/theme.h"
#include "provider/provider_container.h"
#include "utils/database.h"
#include "utils/notices.h"
#include "utils/sp.h"

#include <QApplication>
#include <exception>

namespace {
// Errors that nobody handles end on the console with "runApp: " and the program goes on.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            Notices::unhandled(QString::fromUtf8(e.what()));
        } catch (...) {
            Notices::unhandled(QStringLiteral("unknown error"));
        }
        return false;
    }
};
}

int main(int argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("QOR"));
    QCoreApplication::setApplicationName(QStringLiteral("QOR"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QOR_VERSION));
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    GuardedApplication app(argc, argv);
    theme::apply(app);

    SharedPreferencesManager::sharedInstance().initSharedPreferences();
    if (auto r = DatabaseHelper::instance().initDatabase(); !r) {
        Notices::console(QStringLiteral("database: ") + r.error());
        return 1;
    }

    ProviderContainer container;
    MainWindow window(&container);
    window.showCentered();
    return app.exec();
}
