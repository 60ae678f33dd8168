// What the wallet list shows of a balance: the exact value in the balance's hover tip (a tiny balance
// that reads "0", a large one that reads "1.23 万"), the chain it was read on in the network column
// (not the current chain of the settings), the error and the last good value after a failure, and the
// out-of-date mark after a transfer until the next query.
#include "components/wallet/wallet_list_model.h"
#include "components/wallet/wallet_list_view.h"
#include "provider/all_balance_provider.h"
#include "provider/app_init_info.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/wallet_info_provider.h"
#include "support/gui_fixture.h"
#include "support/test_env.h"
#include "support/wallet_fake_rpc.h"
#include "support/wallet_fixtures.h"

#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>
#include <QtTest>

class TstGuiBalanceList : public QObject, guitest::GuiFixture {
    Q_OBJECT
    ProviderContainer* m_ref = nullptr;
    WalletFakeRpc m_node;
    WalletListModel* m_model = nullptr;

    QVariant role(int wallet, int role) const
    {
        for (int r = 0; r < m_model->rowCount(); ++r)
            if (m_model->wallet(r).accountName == QStringLiteral("w%1").arg(wallet))
                return m_model->index(r, 0).data(role);
        return {};
    }
    void query(const std::optional<QString>& token = std::nullopt)
    {
        bool done = false;
        startBalanceQuery(*m_ref, "ETH", m_node.url(), token, [&] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    }

private slots:
    void initTestCase()
    {
        startGui();
        const QString dir = QDir::homePath() + QStringLiteral("/list");
        walletfx::usePrefs(dir);
        QVERIFY(walletfx::openDatabase(dir).isOk());
        m_ref = &newProviders();
        ImportWalletDataNotifier& wallets = importWalletDataProvider(*m_ref);
        QVERIFY(wallets.importFile(walletfx::writeFile(dir, "w.csv", walletfx::csvFile(3))));
        wallets.setActive("w1");
        wallets.setActive("w2");
        m_model = new WalletListModel(m_ref, this);
        m_node.balances.insert(walletfx::address(1), "0x1c6a809ec5800"); // 0.0004999 ETH
        m_node.balances.insert(walletfx::address(2), "0x29d419dfe3536800000"); // 12345.6 ETH
    }

    void exactValueAndChain()
    {
        // the settings made OP the current chain; the balances are read on ETH
        appInitInfoProvider(*m_ref).updateRPC(m_node.url(), "OP");
        query();
        QCOMPARE(role(1, WalletListModel::BalanceRole).toString(), QStringLiteral("0"));
        QCOMPARE(role(1, WalletListModel::BalanceTipRole).toString(), QStringLiteral("0.0004999 ETH（ETH）"));
        QCOMPARE(role(2, WalletListModel::BalanceRole).toString(), QStringLiteral("1.23 万"));
        QCOMPARE(role(2, WalletListModel::BalanceTipRole).toString(), QStringLiteral("12345.6 ETH（ETH）"));
        QCOMPARE(role(1, WalletListModel::NetworkRole).toString(), QStringLiteral("ETH"));
        QCOMPARE(role(3, WalletListModel::NetworkRole).toString(), QStringLiteral("--")); // never read
        QCOMPARE(role(3, WalletListModel::BalanceTipRole).toString(), QString());

        // an ERC-20 names its contract
        const QString usdc = walletfx::address(0xC0FFEE);
        m_node.tokens[usdc].decimals = 6;
        m_node.tokens[usdc].balances.insert(walletfx::address(1), QString::number(1, 16));
        query(usdc);
        QCOMPARE(role(1, WalletListModel::BalanceRole).toString(), QStringLiteral("0.000"));
        QCOMPARE(role(1, WalletListModel::BalanceTipRole).toString(), QStringLiteral("0.000001（代币 %1，ETH）").arg(usdc));
        query();
    }

    void failureKeepsLastValue()
    {
        m_node.failAll = true;
        query();
        m_node.failAll = false;
        QVERIFY(role(1, WalletListModel::FailedRole).toBool());
        const QStringList tip = role(1, WalletListModel::BalanceTipRole).toString().split('\n');
        QCOMPARE(tip.size(), 2);
        QVERIFY2(tip.at(0).startsWith(QStringLiteral("查询失败: RPCError")), qPrintable(tip.at(0)));
        QCOMPARE(tip.at(1), QStringLiteral("上次余额: 0.0004999 ETH（ETH）"));
        query();
        QVERIFY(!role(1, WalletListModel::FailedRole).toBool());
    }

    void staleAfterTransfer()
    {
        walletInfoFamily(*m_ref).markStale({walletfx::address(2), walletfx::address(3)});
        QVERIFY(role(2, WalletListModel::StaleRole).toBool());
        QVERIFY(!role(1, WalletListModel::StaleRole).toBool());
        QVERIFY(!role(3, WalletListModel::StaleRole).toBool()); // nothing read, nothing out of date
        QVERIFY(role(2, WalletListModel::BalanceTipRole).toString().endsWith(QStringLiteral("余额已过期: 此钱包参与了转账，请重新查询")));
        query();
        QVERIFY(!role(2, WalletListModel::StaleRole).toBool());
    }

    // The tip appears over the balance column of the row.
    void hoverTip()
    {
        WalletRowsView view(m_ref, m_model, nullptr);
        view.resize(1200, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        int row = -1;
        for (int r = 0; r < m_model->rowCount(); ++r)
            if (m_model->wallet(r).accountName == QLatin1String("w2"))
                row = r;
        const QPoint at = view.columnsOf(row).balance.center();
        QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(view.viewport(), &help);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("12345.6 ETH（ETH）"));
        // with QOR_SCREENSHOT_DIR set (under a virtual X server), keep a picture: one stale row and the tip
        const QString dir = qEnvironmentVariable("QOR_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            walletInfoFamily(*m_ref).markStale({walletfx::address(1)});
            view.viewport()->update();
            QTest::qWait(300);
            QDir().mkpath(dir);
            QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QStringLiteral("/wallet_balance_tip.png"));
        }
    }
};

QTEST_MAIN(TstGuiBalanceList)
#include "tst_gui_balance_list.moc"
