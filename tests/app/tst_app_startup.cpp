// The start-up sequence: what it prepares before the window, and that the window (not the home page)
// starts the loads, the status refresh, the global reference and the worker set-up.
#include "app/app_startup.h"
#include "app/main_window.h"
#include "config/script_runtime.h"
#include "pages/home_page.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "support/test_env.h"
#include "utils/database.h"
#include "utils/global_ref.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestAppStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(assets);
        testenv::resetHome();
    }

    // The home page on its own only shows: it loads nothing and starts no worker set-up.
    void homePageAloneStartsNothing()
    {
        ProviderContainer ref;
        HomePage home(&ref);
        QVERIFY(GlobalRef::instance().ref.isNull());
        QVERIFY(!home.refreshTimer());
        QCOMPARE(ScriptRuntime::instance().setupState(), ScriptRuntime::SetupState::idle);
        QCOMPARE(home.versionText(), QStringLiteral("1.0"));
    }

    // A given interpreter must exist; an unusable one ends the start with a clear reason.
    void pythonOverrideIsChecked_data()
    {
        QTest::addColumn<QString>("python");
        QTest::addColumn<bool>("ok");
        QTest::newRow("none") << QString() << true;
        QTest::newRow("missing") << QStringLiteral("/nonexistent/python3") << false;
        QTest::newRow("not executable") << testenv::sourceDir() + QStringLiteral("/README.md") << false;
        QTest::newRow("ready") << testenv::python() << true;
    }
    void pythonOverrideIsChecked()
    {
        QFETCH(QString, python);
        QFETCH(bool, ok);
        if (python == QLatin1String("python3"))
            QSKIP("no test venv");
        qputenv("QOR_PYTHON", python.toUtf8());
        const QString error = AppStartup::prepareProcess();
        qunsetenv("QOR_PYTHON");
        QCOMPARE(error.isEmpty(), ok);
        if (!ok)
            QVERIFY2(error.contains(QLatin1String("QOR_PYTHON")) && error.contains(python), qPrintable(error));
    }

    // The window runs the start-up once its pages exist and shows its results.
    void windowShowsWhatTheStartupBrings()
    {
        QVERIFY(AppStartup::prepareProcess().isEmpty()); // database open
        Wallet w;
        w.serialNum = 1;
        w.accountName = QStringLiteral("stored");
        w.address = QStringLiteral("0x0000000000000000000000000000000000000001");
        w.privateKey = QStringLiteral("0x01");
        QVERIFY(DatabaseHelper::instance().addWallet(w).isOk());
        QCoreApplication::setApplicationVersion(QStringLiteral("7.8.9"));
        ScriptRuntime::instance().setPythonOverride(testenv::python());

        ProviderContainer ref;
        MainWindow window(&ref);
        QCOMPARE(GlobalRef::instance().ref.data(), &ref);
        QVERIFY(ScriptRuntime::instance().setupState() != ScriptRuntime::SetupState::idle);
        QCOMPARE(importWalletDataProvider(ref).state().wallets.size(), 1); // stored wallets loaded
        QTimer* t = window.homePage()->refreshTimer();
        QVERIFY(t && t == window.startup()->refreshTimer());
        QCOMPARE(t->interval(), 60000);
        QVERIFY(t->isActive());
        QTRY_COMPARE(window.homePage()->versionText(), QStringLiteral("7.8.9"));
    }
};

QTEST_MAIN(TestAppStartup)
#include "tst_app_startup.moc"
