// Starting with no D-Bus session bus (none configured, an X display named): no bus is started behind
// the program's back, the window's start-up does not wait for a secret store, and the missing store is
// said once (the key is then looked for in a key file; tst_key_file_offer covers that).
#include "app/app_startup.h"
#include "app/main_window.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "support/key_fixture.h"
#include "support/test_env.h"
#include "support/wallet_fixtures.h"
#include "utils/database.h"
#include "utils/secret_store.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

namespace {

// Where the stand-in for dbus-launch leaves a mark when a D-Bus library tries to start a bus.
QString g_aside; // a folder of the test's own: the stand-in's folder and mark, the runtime folder
QString autolaunchMark() { return g_aside + QStringLiteral("/autolaunch-tried"); }

// Processes whose parent is this one and whose name starts with "dbus".
QStringList busChildren()
{
    QStringList out;
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QFile stat(it.next() + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        const int open = s.indexOf('('), close = s.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        const QByteArray name = s.mid(open + 1, close - open - 1);
        if (s.mid(close + 2).split(' ').value(1) == self && name.startsWith("dbus"))
            out << QString::fromLatin1(name);
    }
    return out;
}

} // namespace

class TestStartWithoutSessionBus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(assets);
        testenv::resetHome();
    }

    void startsAtOnceAndSaysItOnce()
    {
        QCOMPARE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        // a database with encrypted values: the wallets loaded at start need the key
        keyfix::seed(DatabaseHelper::defaultPath(), std::make_shared<keyfix::FakeStore>());
        walletfx::ToastRecorder toasts;

        QElapsedTimer t;
        t.start();
        QVERIFY(AppStartup::prepareProcess().isEmpty());
        ProviderContainer ref;
        MainWindow window(&ref); // the start-up runs here
        window.showCentered();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const qint64 shownAfter = t.elapsed();
        QVERIFY2(shownAfter < 2000 * testenv::slowBuildFactor(), qPrintable(QStringLiteral("the window took %1 ms").arg(shownAfter)));

        QCOMPARE(importWalletDataProvider(ref).state().wallets.size(), 3); // listed, marked unreadable
        QCOMPARE(DatabaseHelper::instance().keyStatus(), DatabaseHelper::KeyStatus::Unavailable);
        // the secrets are needed again: a reload and a save with a key
        importWalletDataProvider(ref).initWallets();
        QVERIFY(!DatabaseHelper::instance().addRPC(keyfix::sharedRecord()).isOk());
        QTest::qWait(300);
        const QStringList aboutTheStore = toasts.texts.filter(QStringLiteral("密钥")); // the worker set-up has its own
        // no keyring and no key file, but values encrypted elsewhere: no new key is offered
        QCOMPARE(aboutTheStore.size(), 1);
        QVERIFY2(aboutTheStore.value(0).startsWith(QStringLiteral("没有可用的系统密钥库，也没有密钥文件")),
                 qPrintable(aboutTheStore.value(0)));

        QVERIFY2(!QFile::exists(autolaunchMark()), "a D-Bus library tried to start a session bus");
        QCOMPARE(busChildren(), QStringList());
    }
};

int main(int argc, char** argv)
{
    // No bus configured, an X display named (where D-Bus libraries would start a bus of their own), and a
    // dbus-launch that only leaves a mark and takes its time, first on the search path.
    QTemporaryDir aside;
    g_aside = aside.path();
    const QString bin = g_aside + QStringLiteral("/bin");
    QDir().mkpath(bin);
    QFile launcher(bin + QStringLiteral("/dbus-launch"));
    if (launcher.open(QIODevice::WriteOnly)) {
        launcher.write(QStringLiteral("#!/bin/sh\ntouch '%1'\nsleep 5\nexit 1\n").arg(autolaunchMark()).toUtf8());
        launcher.close();
        launcher.setPermissions(launcher.permissions() | QFile::ExeOwner);
    }
    qputenv("PATH", (bin + QStringLiteral(":") + qEnvironmentVariable("PATH")).toLocal8Bit());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DISPLAY", ":97");
    qputenv("XDG_RUNTIME_DIR", (g_aside + QStringLiteral("/run")).toLocal8Bit()); // no bus socket in it
    QDir().mkpath(g_aside + QStringLiteral("/run"));

    sessionbus::preventAutolaunch(); // as the program's main does, before the application object
    QApplication app(argc, argv);
    TestStartWithoutSessionBus test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_start_without_session_bus.moc"
