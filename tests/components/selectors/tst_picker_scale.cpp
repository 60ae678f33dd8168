// Pickers at 10,000 wallets: "全选" and a typed range choose every wallet, the counts are exact, and the
// batch that follows runs for exactly the chosen wallets (the runner records one failed run per wallet,
// since no worker script is registered here).
#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/selectors/wallet_account_select_view.h"
#include "components/selectors/wallet_alert_view.h"
#include "components/transfer/transfer_forms.h"
#include "components/transfer/wallet_runner_install.h"
#include "components/transfer/wallet_transfer_dialog_widget.h"
#include "components/transfer/wallet_transfer_input.h"
#include "config/script_runtime.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/rpc_setting_provider.h"
#include "provider/wallet_transfer_provider.h"
#include "support/gui_fixture.h"
#include "support/test_env.h"
#include "support/transfer_gui.h"
#include "utils/global_ref.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace transfertest;

// Loads 10,000 wallets once and drives the pickers over them in two ways: select all in the
// transfer dialog, followed by a real batch, and a range typed into a picker on its own. Both
// tests share the provider container and the host window made in the setup, so neither may drop
// them.
class TestPickerScale : public QObject, guitest::GuiFixture {
    Q_OBJECT
    QTemporaryDir tmp;
    ProviderContainer* ref = nullptr;
    QWidget* host = nullptr;
    static constexpr int kWallets = 10000;

private slots:
    // The script map is emptied so that each run fails without a worker. Wallet loading goes on
    // after loadWallets returns, hence the wait for the full count before any picker opens.
    void initTestCase()
    {
        startGui();
        installWalletRunnerHooks();
        ScriptRuntime::instance().execMap.clear();
        ref = &newProviders();
        loadWallets(*ref, kWallets, tmp.path());
        QTRY_COMPARE_WITH_TIMEOUT(importWalletDataProvider(*ref).state().wallets.size(), kWallets, 120000);
        RPC r;
        r.rpcName = QStringLiteral("ETH");
        r.rpcUrl = QStringLiteral("http://127.0.0.1:9");
        rpcSettingProvider(*ref).updateSetting(r);
        host = new QWidget;
        host->resize(1280, 720);
        host->show();
    }
    // The host goes first and takes its remaining child widgets with it, so they are gone before
    // the providers are dropped.
    void cleanupTestCase()
    {
        delete host;
        dropProviders();
        ref = nullptr;
    }

    void selectAllThenBatchUsesEveryWallet()
    {
        // Guarded: the dialog deletes itself once its batch starts.
        const QPointer<WalletTransferDialogWidget> d = WalletTransferDialogWidget::openOver(ref, host);
        QApplication::setActiveWindow(d);
        // The cast is unchecked: it relies on the dialog opening with this form.
        auto* form = static_cast<TransferMoreOne*>(d->form());
        auto* senders = form->findChild<WalletAccountSelectView*>(QStringLiteral("senderPicker"));
        WalletAlertView* alert = senders->openDropDown();
        QTest::mouseClick(alert->selectAllLabel(), Qt::LeftButton);
        QCOMPARE(senders->chosen().size(), kWallets);
        QCOMPARE(form->senders().size(), kWallets);
        QCOMPARE(alert->findChild<QLabel*>(QStringLiteral("walletAlertCount"))->text(), QString::number(kWallets));
        QCOMPARE(senders->input()->countBox()->text(), QString::number(kWallets));
        alert->close();
        // leaving the field after select all chooses nothing more and nothing less
        senders->field()->setFocus();
        // Moving the focus ends the entry in the sender field. With this many wallets the field
        // shows a shortened text, which must not be read back as the choice.
        form->findChild<WalletTransferInput*>(QStringLiteral("amountInput"))->field()->setFocus();
        QCOMPARE(senders->chosen().size(), kWallets);

        auto* receiver = form->findChild<WalletAccountSelectView*>(QStringLiteral("receiverPicker"));
        alert = receiver->openDropDown();
        alert->tapRow(0);
        alert->close();
        retype(form->findChild<WalletTransferInput*>(QStringLiteral("amountInput"))->field(), QStringLiteral("0.01"));
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        // The guarded pointer turns null if the dialog is already deleted, so both a deleted and a
        // hidden dialog count as closed.
        QTRY_VERIFY(!d || !d->isVisible());
        QCOMPARE(walletTransferProvider(*ref).state().allLength, kWallets);
        QTRY_VERIFY_WITH_TIMEOUT(walletTransferProvider(*ref).state().isDone, 120000);
        const QStringList errors = walletTransferProvider(*ref).state().errorList;
        QCOMPARE(errors.size(), kWallets);
        QSet<int> used;
        // Each error entry is read as a wallet's serial number, and the set exposes repeats. If
        // wallet 5 were recorded twice and wallet 6 not at all, the list would still hold 10,000
        // entries but the set only 9,999.
        for (const QString& e : errors)
            used.insert(e.toInt());
        QCOMPARE(used.size(), kWallets);
        QVERIFY(used.contains(1) && used.contains(kWallets));
    }

    void typedRangeChoosesEveryWallet()
    {
        // Declared before the view, so the list outlives the callback that writes to it. No wallet
        // source is set here, so the picker falls back to the loaded wallet list.
        QList<Wallet> got;
        WalletAccountSelectView view([&](const QList<Wallet>& w) { got = w; }, false, false, host);
        view.show();
        view.field()->setFocus();
        QTest::keyClicks(view.field(), QStringLiteral("1-10000"));
        QTest::keyClick(view.field(), Qt::Key_Return);
        QCOMPARE(got.size(), kWallets);
        QCOMPARE(view.input()->countBox()->text(), QString::number(kWallets));
        // The size alone would not show a shifted range, so both ends are checked: 1 first and
        // 10000 last.
        QCOMPARE(got.first().serialNum, 1);
        QCOMPARE(got.last().serialNum, kWallets);
    }
};

QTEST_MAIN(TestPickerScale)
#include "tst_picker_scale.moc"
