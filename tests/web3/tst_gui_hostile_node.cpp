// A hostile node behind the balance dialog and the chain-status poll: a 100,000-digit number, 2^300, an
// answer dripped a byte at a time, 50 MB bodies, invalid JSON and an HTML error page. Every wallet ends
// in "FAIL" with a reason, the status keeps its last good values, nothing waits past the deadline, and
// the window's event loop keeps running meanwhile.
#include "components/common/common_button.h"
#include "components/wallet/wallet_balance_dialog.h"
#include "provider/all_balance_provider.h"
#include "provider/app_init_info.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/rpc_info_provider.h"
#include "provider/wallet_info_provider.h"
#include "support/hostile_rpc.h"
#include "support/test_env.h"
#include "support/wallet_fixtures.h"
#include "web3/json_rpc.h"

#include <QtTest>

class TstGuiHostileNode : public QObject {
    Q_OBJECT
    static constexpr int kWallets = 12;
    static constexpr int kDeadlineMs = 3000; // the real one is 30 s; what counts is that it runs from the start
    std::unique_ptr<HostileRpc> m_node;
    std::unique_ptr<ProviderContainer> m_ref;

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        const QString dir = QDir::homePath() + QStringLiteral("/hostile");
        m_node = std::make_unique<HostileRpc>();
        walletfx::usePrefs(dir, m_node->url());
        QVERIFY(walletfx::openDatabase(dir).isOk());
        web3::requestLimits().deadlineMs = kDeadlineMs;
        m_ref = std::make_unique<ProviderContainer>();
        ImportWalletDataNotifier& wallets = importWalletDataProvider(*m_ref);
        QVERIFY(wallets.importFile(walletfx::writeFile(dir, "w.csv", walletfx::csvFile(kWallets))));
        for (int i = 1; i <= kWallets; ++i)
            wallets.setActive(QStringLiteral("w%1").arg(i));
        rpcInfoProvider(*m_ref).setUrl("ETH", m_node->url());

        // an honest answer first: the status and the balances that must survive what follows
        bool ok = false, done = false;
        appInitInfoProvider(*m_ref).refreshGasStatus([&](bool r) { ok = r, done = true; });
        QTRY_VERIFY(done);
        QVERIFY(ok);
        query();
        QTRY_COMPARE_WITH_TIMEOUT(allBalanceSuccessProvider(*m_ref).state(), (AllBalanceState{kWallets, 0}), 30000);
    }

    void cleanupTestCase()
    {
        m_ref.reset();
        m_node.reset();
    }

    void hostileAnswers_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("why"); // part of each wallet's error
        const QHash<int, QString> why{{HostileRpc::hugeNumber, "invalid hex quantity"},
                                      {HostileRpc::bigNumber, "invalid hex quantity"},
                                      {HostileRpc::slowDrip, "timed out"},
                                      {HostileRpc::hugeBody, "larger than"},
                                      {HostileRpc::hugeStream, "larger than"},
                                      {HostileRpc::invalidJson, "invalid response"},
                                      {HostileRpc::htmlError, "invalid response (HTTP 502)"}};
        for (const auto& [name, mode] : HostileRpc::hostileModes())
            QTest::newRow(name) << int(mode) << why.value(mode);
    }
    void hostileAnswers()
    {
        QFETCH(int, mode);
        QFETCH(QString, why);
        m_node->setMode(HostileRpc::Mode(mode));
        const AppInitInfoState before = appInitInfoProvider(*m_ref).state();
        LoopLateness lateness(10);
        lateness.start();
        QElapsedTimer clock;
        clock.start();

        bool statusDone = false, statusOk = true;
        qint64 statusMs = 0;
        appInitInfoProvider(*m_ref).refreshGasStatus([&](bool r) {
            statusOk = r;
            statusDone = true;
            statusMs = clock.elapsed();
        });
        query();
        QTRY_VERIFY_WITH_TIMEOUT(statusDone, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(allBalanceSuccessProvider(*m_ref).state(), (AllBalanceState{0, kWallets}), 120000);
        lateness.stop();

        // the status poll failed and left the last good values on screen, within its deadline
        QVERIFY(!statusOk);
        QCOMPARE(appInitInfoProvider(*m_ref).state().gasPrice, before.gasPrice);
        QCOMPARE(appInitInfoProvider(*m_ref).state().blockNum, before.blockNum);
        QVERIFY2(statusMs < 2 * kDeadlineMs + 5000, qPrintable(QString::number(statusMs)));
        // every wallet failed with the reason; the last good balance stays in the record
        for (int i = 1; i <= kWallets; ++i) {
            const WalletBalanceState s = walletInfoProvider(*m_ref, walletfx::address(i)).state();
            QVERIFY(!s.isLoading);
            QVERIFY2(s.error && s.error->contains(why), qPrintable(s.error.value_or("no error")));
            QVERIFY(s.error->size() < 400);
            QCOMPARE(s.balance, QStringLiteral("0.000"));
        }
        // the loop never stalled (a freeze of seconds is the fault; the benchmark prints the figures)
        QVERIFY2(lateness.maxMs() < 1000, qPrintable(QString::number(lateness.maxMs())));
        qInfo("%s: event loop at most %.1f ms late, done in %lld ms", QTest::currentDataTag(), lateness.maxMs(),
              clock.elapsed());
    }

    // One deadline for the whole query: a node that drips every answer a byte a second has every wallet
    // failed with the reason within a moment of the deadline, also when it refuses batches at once and
    // the query falls back to asking for Multicall3 and then to one wallet per request.
    void oneDeadlinePerQuery_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("drip") << int(HostileRpc::slowDrip);
        QTest::newRow("batches refused, then drip") << int(HostileRpc::batchesRefusedThenDrip);
    }
    void oneDeadlinePerQuery()
    {
        QFETCH(int, mode);
        everyWalletFailsByTheDeadline(HostileRpc::Mode(mode), kDeadlineMs);
    }

    // The same with the program's own figure of 30 s: the dialog's query is over within about 40 s.
    void realDeadlineOfThirtySeconds()
    {
        const int shortened = web3::requestLimits().deadlineMs;
        web3::requestLimits().deadlineMs = web3::RequestLimits().deadlineMs;
        QCOMPARE(web3::requestLimits().deadlineMs, 30000);
        everyWalletFailsByTheDeadline(HostileRpc::batchesRefusedThenDrip, 30000);
        web3::requestLimits().deadlineMs = shortened;
    }

    // An RPC address's path and query often hold the provider's API key: errors name the host only.
    void errorsKeepTheKeyOut()
    {
        m_node->setMode(HostileRpc::forbidden);
        const QString url = m_node->url() + QStringLiteral("/v3/SECRETKEY123?apikey=SECRETKEY456");
        rpcInfoProvider(*m_ref).setUrl("ETH", url);
        query();
        QTRY_COMPARE_WITH_TIMEOUT(allBalanceSuccessProvider(*m_ref).state(), (AllBalanceState{0, kWallets}), 60000);
        rpcInfoProvider(*m_ref).setUrl("ETH", m_node->url());
        const WalletBalanceState s = walletInfoProvider(*m_ref, walletfx::address(1)).state();
        QVERIFY(s.error);
        QVERIFY2(!s.error->contains("SECRETKEY"), qPrintable(*s.error));
        QVERIFY2(s.error->contains(m_node->url()), qPrintable(*s.error));
    }

private:
    void everyWalletFailsByTheDeadline(HostileRpc::Mode mode, int deadlineMs)
    {
        m_node->setMode(mode);
        const int drip = m_node->dripMs.exchange(1000);
        QElapsedTimer clock;
        clock.start();
        query();
        QTRY_COMPARE_WITH_TIMEOUT(allBalanceSuccessProvider(*m_ref).state(), (AllBalanceState{0, kWallets}), 4 * deadlineMs);
        const qint64 took = clock.elapsed();
        m_node->dripMs = drip;
        qInfo("%s: every wallet failed after %lld ms (deadline %d ms)", QTest::currentDataTag(), took, deadlineMs);
        QVERIFY2(took >= deadlineMs - 200, qPrintable(QString::number(took)));
        QVERIFY2(took <= deadlineMs + 2000, qPrintable(QString::number(took)));
        const QString why = QStringLiteral("timed out after %1 s").arg(deadlineMs / 1000);
        for (int i = 1; i <= kWallets; ++i) {
            const WalletBalanceState s = walletInfoProvider(*m_ref, walletfx::address(i)).state();
            QVERIFY(!s.isLoading);
            QVERIFY2(s.error && s.error->contains(why), qPrintable(s.error.value_or("no error")));
        }
    }

    // "查询余额" → the dialog → "查询" on ETH, as the user does it.
    void query()
    {
        allBalanceSuccessProvider(*m_ref).reset();
        auto* dialog = new WalletBalanceDialogWidget(m_ref.get());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        dialog->chooseChain("ETH");
        QTest::mouseClick(dialog->findChild<CommonButton*>("balanceQueryButton"), Qt::LeftButton);
        QCOMPARE(appInitInfoProvider(*m_ref).state().rpcName, std::optional<QString>("ETH"));
    }
};

QTEST_MAIN(TstGuiHostileNode)
#include "tst_gui_hostile_node.moc"
