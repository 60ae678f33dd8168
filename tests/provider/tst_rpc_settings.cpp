// The settings records: loading at start, applying a stored record, the chain list and the current chain.
#include "provider/app_init_info.h"
#include "provider/provider_container.h"
#include "provider/rpc_info_provider.h"
#include "provider/rpc_setting_provider.h"
#include "support/test_env.h"
#include "support/wallet_fixtures.h"

#include <QtTest>

// Checks how stored RPC records reach the settings list, the built-in chain list and the current
// chain. Each test builds its own ProviderContainer, so notifier state starts anew every time,
// while the database opened once in initTestCase is shared. The tests therefore depend on their
// order: the one that expects no records has to run before the one that adds three. Qt Test runs
// the private slots in declaration order, which keeps this true.
class TstRpcSettings : public QObject {
    Q_OBJECT
    QString m_dir;

    static RPC record(const QString& name, const QString& url)
    {
        RPC r;
        r.rpcName = name;
        r.rpcUrl = url;
        r.okexApi = QStringLiteral("k;p;s");
        return r;
    }

private slots:
    void initTestCase()
    {
        // The home directory is reset first because m_dir, which is used for both the preferences
        // and the database, is derived from it.
        testenv::resetHome();
        m_dir = QDir::homePath() + QStringLiteral("/rpc");
        walletfx::usePrefs(m_dir);
        QVERIFY(walletfx::openDatabase(m_dir).isOk());
    }

    void builtInChains()
    {
        ProviderContainer ref;
        const QList<AppRpcInfo>& chains = rpcInfoProvider(ref).state();
        QStringList names, symbols;
        QList<int> ids;
        for (const AppRpcInfo& c : chains) {
            names << c.name;
            symbols << c.symbol;
            ids << c.chainId;
            QVERIFY(!c.rpcUrl);
        }
        QCOMPARE(names, (QStringList{"ETH", "ARB", "OP", "Polygon", "BSC", "zkSync"}));
        QCOMPARE(symbols, (QStringList{"ETH", "ETH", "ETH", "MATIC", "BNB", "ETH"}));
        QCOMPARE(ids, (QList<int>{1, 42161, 10, 137, 56, 324}));
        // copyWith hands back a changed copy, as chains is const, so the rpcUrl of the list's own
        // entry is not set by this check.
        QCOMPARE(chains.at(0).copyWith("u").rpcUrl, std::optional<QString>("u"));
    }

    void initSettingWithoutRecords()
    {
        ProviderContainer ref;
        QVERIFY(rpcSettingProvider(ref).initSetting().isOk());
        QVERIFY(rpcSettingProvider(ref).state().list.isEmpty());
        QVERIFY(!appInitInfoProvider(ref).state().rpc);
    }

    void initSettingLoadsRecords()
    {
        QVERIFY(DatabaseHelper::instance().addRPC(record("ARB", "http://arb")).isOk());
        // This record raises the list size to 3, though no built-in chain is called rpc.
        QVERIFY(DatabaseHelper::instance().addRPC(record("rpc", "rpc")).isOk());
        QVERIFY(DatabaseHelper::instance().addRPC(record("BSC", "http://bsc")).isOk());
        ProviderContainer ref;
        QVERIFY(rpcSettingProvider(ref).initSetting().isOk());
        QCOMPARE(rpcSettingProvider(ref).state().list.size(), 3);
        QCOMPARE(rpcInfoProvider(ref).find("ARB")->rpcUrl, std::optional<QString>("http://arb"));
        QCOMPARE(rpcInfoProvider(ref).find("BSC")->rpcUrl, std::optional<QString>("http://bsc"));
        QVERIFY(!rpcInfoProvider(ref).find("ETH")->rpcUrl);
        // the first stored record is the current chain
        QCOMPARE(appInitInfoProvider(ref).state().rpcName, std::optional<QString>("ARB"));
        QCOMPARE(appInitInfoProvider(ref).state().rpc, std::optional<QString>("http://arb"));
    }

    void updateSetting()
    {
        // initSetting is not called here, so the three records left in the database stay out of
        // this list and the size of 2 below comes from updateSetting alone.
        ProviderContainer ref;
        RpcSettingNotifier& s = rpcSettingProvider(ref);
        s.updateSetting(record("OP", "http://op1"));
        s.updateSetting(record("rpc", "rpc"));
        QCOMPARE(appInitInfoProvider(ref).state().rpcName, std::optional<QString>("OP")); // the shared record leaves it
        s.updateSetting(record("OP", "http://op2"));
        QCOMPARE(s.state().list.size(), 2); // replaced in place
        QCOMPARE(s.state().list.at(0).rpcUrl, QStringLiteral("http://op2"));
        QCOMPARE(rpcInfoProvider(ref).find("OP")->rpcUrl, std::optional<QString>("http://op2"));
        QCOMPARE(appInitInfoProvider(ref).state().rpc, std::optional<QString>("http://op2"));
        QVERIFY(s.state().find("rpc"));
    }
};

QTEST_GUILESS_MAIN(TstRpcSettings)
#include "tst_rpc_settings.moc"
