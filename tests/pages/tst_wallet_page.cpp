// The home page and the Wallet page driven as a user would: the status block, import through the page,
// filter, ticks, select-all with a filter, deletions, the transfer guard, the balance dialog and banners.
#include "app/main_window.h"
#include "components/common/toast_layer.h"
#include "components/common/chain_chooser.h"
#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/common/hover_tip_widget.h"
#include "components/wallet/wallet_balance_dialog.h"
#include "components/wallet/wallet_list_model.h"
#include "components/wallet/wallet_list_view.h"
#include "components/wallet/wallet_runner_hooks.h"
#include "config/script_runtime.h"
#include "pages/home_page.h"
#include "provider/all_balance_provider.h"
#include "provider/app_init_info.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/rpc_info_provider.h"
#include "provider/wallet_info_provider.h"
#include "support/gui_fixture.h"
#include "support/test_env.h"
#include "support/wallet_fake_rpc.h"
#include "support/wallet_fixtures.h"

#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QMessageBox>
#include <QHelpEvent>
#include <QToolTip>
#include <QContextMenuEvent>
#include <QClipboard>
#include <QPushButton>
#include <QtTest>

class TstWalletPage : public QObject, guitest::GuiFixture {
    Q_OBJECT
    QString m_dir;
    WalletFakeRpc* m_node = nullptr;
    ProviderContainer* m_ref = nullptr;
    std::unique_ptr<MainWindow> m_window;
    walletfx::ToastRecorder* m_toasts = nullptr;

    WalletRowsView* rows() const { return m_window->findChild<WalletListView*>()->rows(); }
    ImportWalletDataNotifier& wallets() const { return importWalletDataProvider(*m_ref); }
    void clickRowPart(int row, QRect WalletColumns::*part)
    {
        const WalletColumns c = rows()->columnsOf(row);
        QTest::mouseClick(rows()->viewport(), Qt::LeftButton, {}, (c.*part).center());
    }
    int rowOf(const QString& name) const
    {
        for (int i = 0; i < rows()->walletModel()->rowCount(); ++i)
            if (rows()->walletModel()->wallet(i).accountName == name)
                return i;
        return -1;
    }
    // The delete question is open with this text: answer it.
    void answer(bool yes, const QString& text)
    {
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = m_window->findChild<QMessageBox*>("confirmDialog")) && box->isVisible());
        QCOMPARE(box->text(), text);
        QTest::mouseClick(box->findChild<QPushButton*>(yes ? "confirmYes" : "confirmNo"), Qt::LeftButton);
        QTRY_VERIFY(!m_window->findChild<QMessageBox*>("confirmDialog"));
    }
    void importThroughPage(const QByteArray& bytes)
    {
        const QString path = walletfx::writeFile(m_dir, QStringLiteral("page.csv"), bytes);
        ImportWalletDataNotifier::setFilePicker([path] { return std::optional<QString>(path); });
        QTest::mouseClick(find<CommonButton>("importWalletButton"), Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        m_dir = QDir::homePath() + QStringLiteral("/page");
        startGui(m_dir + QStringLiteral("/data"));
        m_node = new WalletFakeRpc(this);
        m_node->delayMs = 300; // the status block must wait for the first answer
        walletfx::usePrefs(m_dir, m_node->url());
        QVERIFY(walletfx::openDatabase(m_dir).isOk());
        m_toasts = new walletfx::ToastRecorder;
        m_ref = &newProviders();
        m_window = std::make_unique<MainWindow>(m_ref);
        setRoot(m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanupTestCase()
    {
        m_window.reset();
        dropProviders();
        m_ref = nullptr;
        delete m_toasts;
    }

    void statusBlockAfterFirstRefresh()
    {
        QWidget* status = find<QWidget>("statusBlock");
        QVERIFY(!status->isVisible()); // nothing before the first answer
        QTRY_VERIFY(status->isVisible());
        QCOMPARE(find<QLabel>("gasPriceValue")->text(), QStringLiteral("25.1GWEI"));
        QCOMPARE(find<QLabel>("blockValue")->text(), QStringLiteral("1234567"));
        QCOMPARE(find<QLabel>("versionValue")->text(), QCoreApplication::applicationVersion().isEmpty()
                                                           ? QStringLiteral("1.0") : QCoreApplication::applicationVersion());
        QCOMPARE(m_window->homePage()->refreshTimer()->interval(), 60000);
        QVERIFY(m_window->homePage()->refreshTimer()->isActive());
        // a failing refresh keeps the last values
        m_node->failAll = true;
        bool done = false;
        appInitInfoProvider(*m_ref).refreshGasStatus([&](bool) { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(find<QLabel>("gasPriceValue")->text(), QStringLiteral("25.1GWEI"));
        m_node->failAll = false;
        m_node->delayMs = 0;
    }

    void sectionsSwitch()
    {
        HomePage* home = m_window->homePage();
        QCOMPARE(home->currentIndex(), 0);
        QTest::mouseClick(find<QWidget>("sectionSetting"), Qt::LeftButton);
        QCOMPARE(home->currentIndex(), 2);
        QTest::mouseClick(find<QWidget>("sectionWallet"), Qt::LeftButton);
        QCOMPARE(home->currentIndex(), 1);
        QTest::mouseClick(find<QWidget>("sectionWallet"), Qt::LeftButton); // already shown: no change
        QCOMPARE(home->currentIndex(), 1);
        QCOMPARE(home->pages()->currentWidget()->objectName(), QStringLiteral("walletPage"));
    }

    void emptyList()
    {
        QVERIFY(m_window->findChild<WalletListView*>()->showsEmptyText());
        QCOMPARE(find<QLabel>("selectedCount")->text(), QStringLiteral("0 选项"));
    }

    void transferGuardWithoutChain()
    {
        m_toasts->texts.clear();
        QTest::mouseClick(find<CommonButton>("batchTransferButton"), Qt::LeftButton);
        QCOMPARE(m_toasts->last(), QStringLiteral("请选链查币余额再转账"));
    }

    void importAndFilter()
    {
        m_toasts->texts.clear();
        importThroughPage(walletfx::csvFile(30));
        QCOMPARE(m_toasts->texts, QStringList{"导入完成"});
        QCOMPARE(rows()->model()->rowCount(), 30);
        QVERIFY(!m_window->findChild<WalletListView*>()->showsEmptyText());
        QCOMPARE(find<CommonButton>("importWalletButton")->text(), QStringLiteral("导入钱包"));

        clickRowPart(rowOf("w2"), &WalletColumns::tick);
        QCOMPARE(wallets().state().selectAccounts, QStringList{"w2"});
        SearchInput* search = find<SearchInput>("walletSearch");
        search->setFocus();
        QTest::keyClicks(search, "w1");
        QCOMPARE(rows()->model()->rowCount(), 11); // w1, w10..w19
        QTest::keyClick(search, Qt::Key_2);
        QCOMPARE(rows()->model()->rowCount(), 1);
        QTest::keyClick(search, Qt::Key_Backspace);
        QTest::keyClick(search, Qt::Key_Backspace);
        QTest::keyClick(search, Qt::Key_Backspace);
        QCOMPARE(rows()->model()->rowCount(), 30); // empty text shows all
        // the filter hid w2: its tick went with it, so nothing out of sight stays ticked
        QVERIFY(wallets().state().selectAccounts.isEmpty());
        QCOMPARE(find<QLabel>("selectedCount")->text(), QStringLiteral("0 选项"));
    }

    // A filter that hides every row leaves nothing ticked: deleting then asks for wallets first.
    void filterHidingEveryRowClearsTicks()
    {
        QTest::mouseClick(find<QLabel>("selectAllBox"), Qt::LeftButton);
        QCOMPARE(wallets().state().selectAccounts.size(), 30);
        SearchInput* search = find<SearchInput>("walletSearch");
        search->setFocus();
        QTest::keyClicks(search, "w21");
        QCOMPARE(wallets().state().selectAccounts, QStringList{"w21"});
        QVERIFY(wallets().state().isAllActive); // every shown row is ticked
        QTest::keyClicks(search, "x");
        QCOMPARE(rows()->model()->rowCount(), 0);
        QVERIFY(wallets().state().selectAccounts.isEmpty());
        QVERIFY(!wallets().state().isAllActive);
        QTest::mouseClick(find<CommonButton>("deleteWalletsButton"), Qt::LeftButton);
        QCOMPARE(m_toasts->last(), QStringLiteral("请先选择钱包"));
        QVERIFY(!m_window->findChild<QMessageBox*>("confirmDialog"));
        search->clear();
        QTest::keyClick(search, Qt::Key_Space);
        QTest::keyClick(search, Qt::Key_Backspace);
        QCOMPARE(rows()->model()->rowCount(), 30);
        QVERIFY(!wallets().state().isAllActive); // the header speaks for the rows shown: none ticked
    }

    // A row's name and address can be copied from its context menu; a cut address shows whole as a tip.
    void copyMenuAndTips()
    {
        const int row = rowOf("w3");
        const QRect r = rows()->visualRect(rows()->model()->index(row, 0));
        QContextMenuEvent ce(QContextMenuEvent::Mouse, r.center(), rows()->viewport()->mapToGlobal(r.center()));
        QApplication::sendEvent(rows()->viewport(), &ce);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = rows()->findChild<QMenu*>("copyMenu")) && menu->isVisible());
        menu->findChild<QAction*>("copy_address")->trigger();
        QCOMPARE(QApplication::clipboard()->text(), walletfx::address(3));
        menu->close();
        menu = rows()->rowMenu(row, QPoint(), false);
        menu->findChild<QAction*>("copy_name")->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("w3"));
        delete menu;
        const QPoint at = rows()->columnsOf(row).address.center();
        QHelpEvent tip(QEvent::ToolTip, at, rows()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(rows()->viewport(), &tip);
        QTRY_COMPARE(QToolTip::text(), walletfx::address(3));
        QToolTip::hideText();
    }

    void selectAllWithFilterAndDelete()
    {
        SearchInput* search = find<SearchInput>("walletSearch");
        QTest::keyClicks(search, "w2");
        QCOMPARE(rows()->model()->rowCount(), 11); // w2, w20..w29
        QTest::mouseClick(find<QLabel>("selectAllBox"), Qt::LeftButton);
        QVERIFY(wallets().state().isAllActive);
        QCOMPARE(wallets().state().selectAccounts.size(), 11);
        QCOMPARE(find<QLabel>("selectedCount")->text(), QStringLiteral("11 选项"));
        QVERIFY(rows()->walletModel()->isChecked(0));
        // a row's delete picture removes that wallet only, the other ticks stay
        m_toasts->texts.clear();
        clickRowPart(rowOf("w25"), &WalletColumns::remove);
        answer(false, QStringLiteral("确定删除 1 个钱包（w25）吗？删除后无法恢复。"));
        QVERIFY(rowOf("w25") >= 0); // cancelled: nothing deleted
        clickRowPart(rowOf("w25"), &WalletColumns::remove);
        answer(true, QStringLiteral("确定删除 1 个钱包（w25）吗？删除后无法恢复。"));
        QCOMPARE(m_toasts->last(), QStringLiteral("删除成功"));
        QCOMPARE(rowOf("w25"), -1);
        QCOMPARE(wallets().state().selectAccounts.size(), 10);
        // delete the ticked ones: the question names how many
        QTest::mouseClick(find<CommonButton>("deleteWalletsButton"), Qt::LeftButton);
        answer(false, QStringLiteral("确定删除选中的 10 个钱包吗？删除后无法恢复。"));
        QCOMPARE(wallets().state().wallets.size(), 29);
        QTest::mouseClick(find<CommonButton>("deleteWalletsButton"), Qt::LeftButton);
        answer(true, QStringLiteral("确定删除选中的 10 个钱包吗？删除后无法恢复。"));
        QCOMPARE(m_toasts->last(), QStringLiteral("删除成功"));
        QCOMPARE(wallets().state().wallets.size(), 19);
        QVERIFY(!wallets().state().isAllActive);
        QVERIFY(m_window->findChild<WalletListView*>()->showsEmptyText()); // the filter still applies
        search->clear();
        QTest::keyClick(search, Qt::Key_Space);
        QTest::keyClick(search, Qt::Key_Backspace);
        QCOMPARE(rows()->model()->rowCount(), 19);
        // nothing ticked
        QTest::mouseClick(find<CommonButton>("deleteWalletsButton"), Qt::LeftButton);
        QCOMPARE(m_toasts->last(), QStringLiteral("请先选择钱包"));
        QCOMPARE(DatabaseHelper::instance().getWallets().value().size(), 19);
        // 取消选择
        clickRowPart(0, &WalletColumns::tick);
        QTest::mouseClick(find<CommonButton>("clearSelectionButton"), Qt::LeftButton);
        QVERIFY(wallets().state().selectAccounts.isEmpty());
    }

    void balanceDialog()
    {
        m_toasts->texts.clear();
        for (const char* n : {"w1", "w3", "w4"})
            clickRowPart(rowOf(QLatin1String(n)), &WalletColumns::tick);
        m_node->balances.insert(walletfx::address(1), "0xde0b6b3a7640000");
        allBalanceSuccessProvider(*m_ref).set(4, 4);
        QTest::mouseClick(find<CommonButton>("queryBalanceButton"), Qt::LeftButton);
        QCOMPARE(allBalanceSuccessProvider(*m_ref).state(), AllBalanceState{}); // reset on open
        auto* dialog = m_window->findChild<WalletBalanceDialogWidget*>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->chainChooser()->current(), QStringLiteral("ETH"));
        QCOMPARE(dialog->tokenInput()->text(), QStringLiteral("ETH"));
        auto* help = dialog->findChild<HoverTipWidget*>("tokenHelp");
        QCOMPARE(help->tipText(), QStringLiteral("默认提供链代币，输入合约地址则切换相应代币"));
        QVERIFY(!help->isTipVisible());
        // pointer over the icon and away (sent directly: the offscreen platform has no real pointer)
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), help->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(help, &enter);
        QVERIFY(help->isTipVisible());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(help, &leave);
        QVERIFY(!help->isTipVisible());
        // Enter in the token field neither queries nor closes the dialog
        dialog->tokenInput()->setFocus();
        QTest::keyClick(dialog->tokenInput(), Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        QCOMPARE(allBalanceSuccessProvider(*m_ref).state(), AllBalanceState{});
        // choose BSC through the menu: the token input takes its symbol
        QMenu* menu = dialog->chainChooser()->openMenu();
        QAction* bsc = menu->findChild<QAction*>("chain_BSC");
        QVERIFY(bsc);
        bsc->trigger();
        QCOMPARE(dialog->tokenInput()->text(), QStringLiteral("BNB"));
        // no RPC for BSC: the dialog stays
        QTest::mouseClick(dialog->findChild<CommonButton*>("balanceQueryButton"), Qt::LeftButton);
        QCOMPARE(m_toasts->last(), QStringLiteral("未找到RPC地址，请前往设置添加"));
        QVERIFY(dialog->isVisible());
        // the toast is drawn on the dialog, in front of the user, not behind it on the main window
        auto* dialogToasts = dialog->findChild<ToastLayer*>();
        QVERIFY(dialogToasts);
        QCOMPARE(dialogToasts->visibleTexts(), QStringList{"未找到RPC地址，请前往设置添加"});
        QVERIFY(!m_window->toastLayer()->visibleTexts().contains("未找到RPC地址，请前往设置添加"));
        QVERIFY(!appInitInfoProvider(*m_ref).state().rpc);
        // ETH with a URL: queries the ticked wallets, becomes the current chain, closes
        rpcInfoProvider(*m_ref).setUrl("ETH", m_node->url());
        dialog->chooseChain("ETH");
        QPointer<WalletBalanceDialogWidget> guard(dialog);
        m_node->calls.clear();
        QTest::mouseClick(dialog->findChild<CommonButton*>("balanceQueryButton"), Qt::LeftButton);
        QTRY_VERIFY(!guard || !guard->isVisible());
        QCOMPARE(appInitInfoProvider(*m_ref).state().rpcName, std::optional<QString>("ETH"));
        QTRY_COMPARE(allBalanceSuccessProvider(*m_ref).state(), (AllBalanceState{3, 0}));
        QCOMPARE(m_node->calls.value("eth_getBalance"), 3);
        ResultBanner* banner = m_window->findChild<WalletListView*>()->balanceBanner();
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->text(), QStringLiteral("成功钱包数 3 个，失败钱包数 0 个 "));
        QCOMPARE(rows()->model()->index(rowOf("w1"), 0).data(WalletListModel::BalanceRole).toString(), QStringLiteral("1.000"));
        QCOMPARE(rows()->model()->index(rowOf("w5"), 0).data(WalletListModel::BalanceRole).toString(), QStringLiteral("--"));
        // failures add the quota hint; the row shows FAIL
        allBalanceSuccessProvider(*m_ref).reset();
        m_node->failAll = true;
        bool finished = false;
        startBalanceQuery(*m_ref, "ETH", m_node->url(), std::nullopt, [&] { finished = true; });
        QTRY_VERIFY(finished);
        m_node->failAll = false;
        QCOMPARE(banner->text(), QStringLiteral("成功钱包数 0 个，失败钱包数 3 个 （失败可能是超出查询限额，稍后重试）"));
        QVERIFY(rows()->model()->index(rowOf("w1"), 0).data(WalletListModel::FailedRole).toBool());
        // closing the banner resets the counters
        QTest::mouseClick(banner->findChild<QLabel*>("bannerClose"), Qt::LeftButton);
        QCOMPARE(allBalanceSuccessProvider(*m_ref).state(), AllBalanceState{});
        QVERIFY(!banner->isVisible());
    }

    void transferAndWithdrawGuards()
    {
        int opened = 0;
        walletRunnerHook(WalletRunner::transfer).openDialog = [&](ProviderContainer&, QWidget*) { ++opened; };
        QTest::mouseClick(find<CommonButton>("batchTransferButton"), Qt::LeftButton);
        QCOMPARE(opened, 1); // a chain is current now
        clickRowPart(0, &WalletColumns::transfer);
        QCOMPARE(opened, 2);
        RunnerBannerState okx{true, 2, 1, " log", false};
        walletRunnerHook(WalletRunner::okx).state = [&](ProviderContainer&) { return okx; };
        walletRunnerHook(WalletRunner::okx).openDialog = [&](ProviderContainer&, QWidget*) { opened += 10; };
        m_toasts->texts.clear();
        QTest::mouseClick(find<CommonButton>("okxWithdrawButton"), Qt::LeftButton);
        QCOMPARE(m_toasts->last(), QStringLiteral("okx 提币任务正在进行中"));
        okx.isDone = true;
        QTest::mouseClick(find<CommonButton>("okxWithdrawButton"), Qt::LeftButton);
        QCOMPARE(opened, 12);
        QTest::mouseClick(find<CommonButton>("bnWithdrawButton"), Qt::LeftButton); // no runner state: done
        WalletListView::clock() = [] { return QStringLiteral("2024-01-02 03:04:05"); };
        auto* list = m_window->findChild<WalletListView*>();
        list->redrawBanners();
        QVERIFY(list->okxBanner()->isVisible());
        QCOMPARE(list->okxBanner()->text(), QStringLiteral("OKX 提币账户成功2 个，失败钱包数 1 个. 日志:2024-01-02 03:04:05 log"));
        QVERIFY(!list->bnBanner()->isVisible());
        walletRunnerHook(WalletRunner::okx) = WalletRunnerHook();
        walletRunnerHook(WalletRunner::transfer) = WalletRunnerHook();
    }
};

QTEST_MAIN(TstWalletPage)
#include "tst_wallet_page.moc"
