/*
 * Checks the preferences object against a settings file in a temporary folder, made fresh by each
 * test so that no stored value carries over. A test names the file with useFile first, then sets
 * values and compares the getters and the signals they raise. Two tests also open a second manager
 * on the same file to see what was kept.
 */
#include "utils/preferences.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestPreferences : public QObject {
    Q_OBJECT
private slots:
    void taskMaxNumAbsentThenStoredAndKeptAcrossLoads()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("prefs.ini");
        SharedPreferencesManager p;
        p.useFile(file);
        // An absent key reads as no value rather than as a number, so a caller can tell it from a
        // stored one.
        QVERIFY(!p.taskMaxNum().has_value());
        QSignalSpy spy(&p, &SharedPreferencesManager::changed);
        p.setTaskMaxNum(3);
        QCOMPARE(p.taskMaxNum(), std::optional<int>(3));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("taskMaxNum"));
        p.setTaskMaxNum(-2); // any integer is accepted
        QCOMPARE(p.taskMaxNum(), std::optional<int>(-2));
        p.setTaskMaxNum(3);

        // The first manager is still alive here, so the value must be readable without waiting for
        // its destructor.
        SharedPreferencesManager again; // a new start of the program
        again.useFile(file);
        QCOMPARE(again.taskMaxNum(), std::optional<int>(3));
    }

    void taskMaxNumDefaultRangeAndAnnouncement()
    {
        QTemporaryDir dir;
        SharedPreferencesManager p;
        p.useFile(dir.filePath("prefs.ini"));
        QCOMPARE(p.taskMaxNumOrDefault(), 10); // never set
        QSignalSpy announced(&p, &SharedPreferencesManager::taskMaxNumChanged);
        p.setTaskMaxNum(4);
        p.setEndpoint("status", "http://127.0.0.1:1"); // another key: not announced as the most jobs
        p.setValue(QStringLiteral("taskMaxNum"), QVariant()); // removed: the default is in force again
        // Three changes give two announcements: 4 for the set, nothing for the endpoint, 10 for
        // the removal. The signal carries the value in force, so a removed key announces the
        // default.
        QCOMPARE(announced.count(), 2);
        QCOMPARE(announced.at(0).at(0).toInt(), 4);
        QCOMPARE(announced.at(1).at(0).toInt(), 10);
        QCOMPARE(p.taskMaxNumOrDefault(), 10);

        // what the settings page lets the user enter
        const QList<std::pair<int, bool>> table{{0, false}, {1, true}, {100, true}, {101, false}, {-3, false}};
        // The range is 1 to 100 with both ends included. It is a separate question from storing:
        // the setter above keeps -2 although this check would refuse such a number.
        for (const auto& [n, allowed] : table)
            QVERIFY2(SharedPreferencesManager::isTaskMaxNumInRange(n) == allowed, qPrintable(QString::number(n)));
    }

    void endpointsGroup()
    {
        QTemporaryDir dir;
        SharedPreferencesManager p;
        p.useFile(dir.filePath("prefs.ini"));
        QVERIFY(p.endpoints().isEmpty());
        p.setEndpoint("status", "http://127.0.0.1:1");
        p.setEndpoint("okx", "http://127.0.0.1:2");
        QCOMPARE(p.endpoint("okx"), QStringLiteral("http://127.0.0.1:2"));
        const auto all = p.endpoints();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.value("status"), QStringLiteral("http://127.0.0.1:1"));
    }

    void walletProxyOffByDefaultAnnouncedAndKept()
    {
        QTemporaryDir dir;
        SharedPreferencesManager p;
        p.useFile(dir.filePath("prefs.ini"));
        QVERIFY(!p.walletProxyEnabled());
        QSignalSpy announced(&p, &SharedPreferencesManager::walletProxyChanged);
        p.setWalletProxyEnabled(true);
        p.setTaskMaxNum(3); // another key: not announced as the proxy option
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.at(0).at(0).toBool(), true);
        SharedPreferencesManager again;
        again.useFile(dir.filePath("prefs.ini"));
        QVERIFY(again.walletProxyEnabled());
    }

    void proxyCheckUrl()
    {
        QTemporaryDir dir;
        SharedPreferencesManager p;
        p.useFile(dir.filePath("prefs.ini"));
        QCOMPARE(p.proxyCheckUrl(), SharedPreferencesManager::defaultProxyCheckUrl());
        // The spaces around the address are cut off before it is stored.
        QVERIFY(p.setProxyCheckUrl(" http://127.0.0.1:8/ip "));
        QCOMPARE(p.proxyCheckUrl(), QStringLiteral("http://127.0.0.1:8/ip"));
        // Another scheme, no scheme and no host are each refused, and the address accepted before
        // stays in force.
        for (const char* bad : {"ftp://h/ip", "not a url", "http://"}) {
            QVERIFY2(!p.setProxyCheckUrl(QLatin1String(bad)), bad);
            QCOMPARE(p.proxyCheckUrl(), QStringLiteral("http://127.0.0.1:8/ip"));
        }
        QVERIFY(p.setProxyCheckUrl(QString())); // empty: the default again
        QCOMPARE(p.proxyCheckUrl(), SharedPreferencesManager::defaultProxyCheckUrl());
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
