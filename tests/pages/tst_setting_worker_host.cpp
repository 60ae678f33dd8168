// The Setting page's "任务进程预热" option: a check box for the mouse, the keyboard and assistive tools,
// bound to the stored "workerHost" preference, and followed by the next job without a restart.
#include "components/common/accessibility.h"
#include "components/common/style_roles.h"
#include "config/script_runtime.h"
#include "config/worker_host.h"
#include "pages/setting_page.h"
#include "provider/provider_container.h"
#include "support/gui_fixture.h"
#include "support/proc_stat.h"
#include "support/test_env.h"
#include "support/wallet_fixtures.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QtTest>

#include <unistd.h>

namespace {
struct Job {
    ProcessHandlePtr handle;
    qint64 pid = 0;
    QStringList lines;
    bool done = false;
};
} // namespace

class TstSettingWorkerHost : public QObject, guitest::GuiFixture {
    Q_OBJECT
    QString m_dir;
    ProviderContainer* m_ref = nullptr;

    QString prefsFile() const { return m_dir + QStringLiteral("/prefs.ini"); }
    // What is on disk, as the next start reads it (absent: on).
    bool storedOnDisk() const
    {
        return QSettings(prefsFile(), QSettings::IniFormat).value(QStringLiteral("workerHost"), true).toBool();
    }
    static QWidget* option(SettingPage& page) { return page.findChild<QWidget*>(QStringLiteral("workerHostOption")); }
    static bool shownOn(SettingPage& page)
    {
        for (QLabel* l : option(page)->findChildren<QLabel*>())
            if (l->text() == QStringLiteral("任务进程预热"))
                return l->property("role").toString() == QLatin1String(style_role::kOptionOn);
        return false;
    }

    // Runs the worker's short test method and returns where it ran.
    qint64 runJobParent()
    {
        auto job = std::make_shared<Job>();
        ScriptRuntime::instance().exec(ExecEnum::task, QStringLiteral("test"), {},
                                [job](const QString& l) { job->lines << l; }, [job](const QString&) { job->done = true; },
                                [job](ProcessHandlePtr h) {
                                    job->handle = h;
                                    job->pid = h->processId();
                                });
        if (!QTest::qWaitFor([&] { return job->pid > 0; }, 30000))
            return -1;
        const qint64 parent = procstat::parentOf(job->pid);
        if (!QTest::qWaitFor([&] { return job->done; }, 60000) || job->lines.value(job->lines.size() - 1) != QLatin1String("5"))
            return -2;
        return parent;
    }

private slots:
    void initTestCase()
    {
        startGui();
        a11y::install(); // keyboard support, as the window sets it up
        m_dir = QDir::homePath() + QStringLiteral("/host");
        walletfx::usePrefs(m_dir);
        QVERIFY(walletfx::openDatabase(m_dir).isOk());
        m_ref = &newProviders();
    }

    // Shown as stored (on when nothing is stored); a click, Space and the assistive toggle each flip it,
    // store it at once and redraw it.
    void optionShowsAndStoresThePreference_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("shown");
        QTest::newRow("nothing stored") << QVariant() << true;
        QTest::newRow("on") << QVariant(true) << true;
        QTest::newRow("off") << QVariant(false) << false;
    }
    void optionShowsAndStoresThePreference()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, shown);
        walletfx::usePrefs(m_dir); // a fresh file
        if (stored.isValid())
            SharedPreferencesManager::sharedInstance().setWorkerHostEnabled(stored.toBool());
        SettingPage page(m_ref);
        page.resize(1200, 900);
        page.show();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        QWidget* o = option(page);
        QVERIFY(o);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
        QCOMPARE(a->role(), QAccessible::CheckBox);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("任务进程预热"));
        QVERIFY(!a->text(QAccessible::Description).isEmpty());
        QCOMPARE(a->state().checked, shown);
        QCOMPARE(shownOn(page), shown);

        bool expect = shown;
        const auto check = [&](const char* how) {
            expect = !expect;
            QVERIFY2(SharedPreferencesManager::sharedInstance().workerHostEnabled() == expect, how);
            QTRY_VERIFY2(storedOnDisk() == expect, how); // QSettings writes the file from the event loop
            QVERIFY2(a->state().checked == expect, how);
            QVERIFY2(shownOn(page) == expect, how);
        };
        QTest::mouseClick(o->findChild<QLabel*>(), Qt::LeftButton); // a click on its picture
        check("click");
        QTest::mouseClick(o, Qt::LeftButton, {}, QPoint(o->width() - 4, o->height() / 2)); // on its text
        check("click on the text");
        o->setFocus(Qt::TabFocusReason);
        QTest::keyClick(o, Qt::Key_Space);
        check("Space");
        QTest::keyClick(o, Qt::Key_Return);
        check("Enter");
        a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        check("assistive toggle");

        // a page made later (the next start) shows what was stored
        SettingPage again(m_ref);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(shownOn(again), expect);
    }

    // The next job follows the option: off, it starts Python of its own (a child of the program); on, it
    // is forked by the warm worker process, which the option starts when the set-up left it off.
    void jobsFollowTheOptionWithoutARestart()
    {
        if (!WorkerHost::supported())
            QSKIP("no warm worker process on this platform");
        walletfx::usePrefs(m_dir);
        SharedPreferencesManager::sharedInstance().setWorkerHostEnabled(false); // off at start
        ScriptRuntime& rt = ScriptRuntime::instance();
        rt.setDataDir(m_dir + QStringLiteral("/data"));
        rt.setPythonOverride(testenv::python());
        QSignalSpy finished(&rt, &ScriptRuntime::setupFinished);
        rt.initPy();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QVERIFY(finished.first().first().toBool());
        QVERIFY(!rt.workerHost());
        QCOMPARE(runJobParent(), qint64(::getpid()));

        SettingPage page(m_ref);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(!shownOn(page));
        QTest::mouseClick(option(page), Qt::LeftButton); // on
        QTRY_VERIFY_WITH_TIMEOUT(rt.workerHost() && rt.workerHost()->isReady(), 60000);
        const qint64 host = rt.workerHost()->processId();
        QCOMPARE(runJobParent(), host);

        QTest::mouseClick(option(page), Qt::LeftButton); // off: the warm process stays, jobs no longer use it
        QVERIFY(!SharedPreferencesManager::sharedInstance().workerHostEnabled());
        QCOMPARE(runJobParent(), qint64(::getpid()));

        QTest::mouseClick(option(page), Qt::LeftButton); // on again: the same warm process
        QCOMPARE(runJobParent(), host);
    }
};

QTEST_MAIN(TstSettingWorkerHost)
#include "tst_setting_worker_host.moc"
