// The transfer dialog driven as a user would, offscreen: tabs, the pickers, the token chooser, MAX, each
// submit check and its toast, and the batch handed to the runner; the Wallet page's buttons and banner.
#include "components/common/toast_layer.h"
#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/common/custom_tab_bar.h"
#include "components/selectors/choice_popup.h"
#include "components/selectors/wallet_account_select_view.h"
#include "components/selectors/wallet_alert_view.h"
#include "components/transfer/transfer_choose_coin_view.h"
#include "components/transfer/transfer_forms.h"
#include "components/transfer/wallet_runner_install.h"
#include "components/transfer/wallet_transfer_dialog_widget.h"
#include "components/transfer/wallet_transfer_input.h"
#include "components/wallet/wallet_list_view.h"
#include "config/script_runtime.h"
#include "pages/wallet_page.h"
#include "provider/app_init_info.h"
#include "provider/rpc_setting_provider.h"
#include "provider/wallet_info_provider.h"
#include "provider/wallet_transfer_provider.h"
#include "support/gui_fixture.h"
#include "support/test_env.h"
#include "support/transfer_gui.h"
#include "support/transfer_services.h"
#include "utils/global_ref.h"
#include "utils/job_events.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QAccessible>
#include <QPointer>
#include <QTest>
#include <QToolButton>

using namespace transfertest;

// Drives the transfer dialog and the Wallet page with synthetic clicks and keys, then checks what
// they show, refuse and start. init() rebuilds the host window and the providers, so tests share
// the two pointers but no wallets, settings or batch. Most tests store an address for ETH, open
// the dialog, find controls by object name, fill them, click submit and read either the latest
// toast or the provider's batch state. With no worker registered, a started batch soon finishes
// with its runs failed, which is enough to count them. One test brings up a local chain and
// compares real balances.
class TestTransferDialog : public QObject, guitest::GuiFixture {
    Q_OBJECT
    QTemporaryDir tmp;
    // Borrowed from the fixture, which owns the container. init() points it at a new one before
    // each test, and receiverTypedAfterAClickIsTheOneSentTo() does so once more.
    ProviderContainer* ref = nullptr;
    // Owned here. It outlives the test that used it and is deleted by the next init() or by
    // cleanupTestCase(); before the first init() it is null, which delete accepts.
    QWidget* host = nullptr;

    // Guarded: a dialog that starts its batch closes and deletes itself.
    QPointer<WalletTransferDialogWidget> open()
    {
        auto* d = WalletTransferDialogWidget::openOver(ref, host);
        // Qt gives keyboard focus only to widgets in the active window, and a test run cannot
        // count on a window manager to activate the dialog.
        QApplication::setActiveWindow(d);
        return d;
    }
    // Goes through the provider the forms consult, so it also works while a dialog is open:
    // manyToManyChecks() stores the address between two submits.
    void setUrl(const QString& chain, const QString& url)
    {
        RPC r;
        r.rpcName = chain;
        r.rpcUrl = url;
        rpcSettingProvider(*ref).updateSetting(r);
    }
    // The whole form fits in the dialog: its last control is inside and the pickers keep their height.
    static void verifyFormFits(WalletTransferDialogWidget* d)
    {
        // Works on the form now shown, so after a tab switch it can be called again as it is. A
        // failed check marks the test as failed but returns only from this helper.
        TransferForm* form = d->form();
        QTRY_VERIFY(form->isVisible()); // queued shows and layout requests run on the next turns
        // A form below its minimum size hint has been squeezed by the layout, even if its button
        // still shows.
        QTRY_VERIFY(form->height() >= form->minimumSizeHint().height());
        // A lambda, because QTRY_VERIFY2 evaluates its condition again on each poll: a rectangle
        // stored once would not follow the layout as it settles. mapTo() turns the button's own
        // origin into dialog coordinates, the ones d->rect() uses.
        const auto button = [&] {
            return QRect(form->submitButton()->mapTo(d, QPoint(0, 0)), form->submitButton()->size());
        };
        QTRY_VERIFY2(d->rect().contains(button()), qPrintable(QStringLiteral("dialog %1 high, button at %2")
                                                                  .arg(d->height())
                                                                  .arg(button().bottom())));
        for (auto* picker : form->findChildren<WalletAccountSelectView*>())
            QCOMPARE(picker->height(), 44);
    }
    // Serials count from 1 and the list from 0, so wallet(2) is wallets.at(1), named w2. The
    // serial must be between 1 and the number of loaded wallets.
    Wallet wallet(int serial) const { return importWalletDataProvider(*ref).state().wallets.at(serial - 1); }
    // Return commits the typed text. Both ends of a range count: "2-4" selects the wallets with
    // serials 2, 3 and 4.
    static void typeRange(WalletAccountSelectView* picker, const QString& range)
    {
        retype(picker->field(), range);
        QTest::keyClick(picker->field(), Qt::Key_Return);
    }

private slots:
    // Runs once, before the first init(), so the GUI is set up before a widget is made.
    void initTestCase()
    {
        startGui();
        installWalletRunnerHooks();
        // no worker script registered: every run ends at once as failed
        ScriptRuntime::instance().execMap.clear();
    }

    // Runs before each test function and also before each row of a data-driven one, so a balance
    // or batch from one row cannot affect the next.
    void init()
    {
        // The old window, with the widgets a test left in it, goes before the providers those
        // widgets were built on are replaced.
        delete host;
        ref = &newProviders();
        // The six wallets have serials 1 to 6 and the names w1 to w6. The tests rely on this when
        // they turn a list row into a name: row 5 is w6.
        loadWallets(*ref, 6, tmp.path());
        host = new QWidget;
        host->resize(1440, 960);
        host->show();
    }

    // Keeps the order of init(), widgets before providers, and then clears the pointer so that it
    // does not refer to a dropped container.
    void cleanupTestCase()
    {
        delete host;
        dropProviders();
        ref = nullptr;
    }

    // The address is stored before the dialog opens, so the missing-address toast plays no part
    // here. Placeholders tell the pickers apart: one that takes several wallets asks for serials,
    // one that takes a single wallet asks for an account.
    void opensOnManyToOneAndTabsGiveFreshForms()
    {
        setUrl("ETH", "http://127.0.0.1:9");
        const auto d = open();
        QCOMPARE(d->width(), 600);
        QCOMPARE(d->tabBar()->count(), 3);
        QCOMPARE(d->tabBar()->tabText(0), QStringLiteral("多对一转账"));
        QCOMPARE(d->tabBar()->tabText(1), QStringLiteral("一对多转账"));
        QCOMPARE(d->tabBar()->tabText(2), QStringLiteral("多对多转账"));
        QVERIFY(qobject_cast<TransferMoreOne*>(d->form()));
        auto* picker = d->form()->findChild<WalletAccountSelectView*>(QStringLiteral("senderPicker"));
        QCOMPARE(picker->field()->placeholderText(), QStringLiteral("填写序号"));
        QCOMPARE(d->form()->findChild<WalletAccountSelectView*>(QStringLiteral("receiverPicker"))->field()->placeholderText(),
                 QStringLiteral("请输入或选择一个account"));
        typeRange(picker, QStringLiteral("1-3"));
        QCOMPARE(static_cast<TransferMoreOne*>(d->form())->senders().size(), 3);
        // That something does not happen cannot be polled for: QTRY_VERIFY would pass at once. The
        // fixed wait gives a queued close the time to run before the check.
        QTest::qWait(50);
        QVERIFY(d->isVisible()); // Enter in a picker does not close the dialog
        picture(d, QStringLiteral("transfer_more_one.png"));
        QCOMPARE(picker->height(), 44); // the dialog is as tall as its form needs

        verifyFormFits(d);

        // Each switch brings a new form, so form() is asked again and picker, which belongs to the
        // first form, is not used from here on.
        d->tabBar()->setCurrentIndex(1);
        QVERIFY(qobject_cast<TransferOneMore*>(d->form()));
        verifyFormFits(d); // a form shown by a tab switch is sized like the first one
        QCOMPARE(d->form()->findChild<WalletAccountSelectView*>(QStringLiteral("senderPicker"))->field()->placeholderText(),
                 QStringLiteral("请输入或选择一个account"));
        d->tabBar()->setCurrentIndex(2);
        auto* mm = qobject_cast<TransferMoreMore*>(d->form());
        QVERIFY(mm);
        QVERIFY(mm->wallets().isEmpty());
        QVERIFY(mm->findChild<QLabel*>(QStringLiteral("chainNote")));
        verifyFormFits(d);
        picture(d, QStringLiteral("transfer_more_more.png"));
        d->tabBar()->setCurrentIndex(0);
        QVERIFY(static_cast<TransferMoreOne*>(d->form())->senders().isEmpty()); // a fresh form
        verifyFormFits(d);
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("transferClose")), Qt::LeftButton);
        // The dialog may delete itself while this polls. The guarded pointer then turns null, so
        // the null test has to come before the call.
        QTRY_VERIFY(!d || !d->isVisible());
    }

    // Opening the dialog while "ETH" has no address says so once, on the dialog (not under it); typing
    // in the token field does not say it again.
    void missingEthUrlToastsAtOnce()
    {
        // Created before the dialog, so that a toast raised during opening is recorded too.
        Toasts toasts;
        const auto d = open();
        // Comparing the whole list, not just the last entry, is what proves the message came
        // exactly once.
        QTRY_COMPARE(toasts.seen, QStringList{QStringLiteral("请先设置ETH的RPC地址")});
        auto* layer = d->findChild<ToastLayer*>();
        QVERIFY(layer && layer->isVisible());
        QCOMPARE(layer->visibleTexts(), QStringList{QStringLiteral("请先设置ETH的RPC地址")});
        // All in lower case, so the checksum rule for mixed-case addresses cannot be the reason
        // the token is not taken over.
        retype(d->form()->coinChooser()->field(), QStringLiteral("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"));
        // Gives a second toast the time to appear; without the wait the next two checks could pass
        // too early.
        QTest::qWait(50);
        QCOMPARE(toasts.seen, QStringList{QStringLiteral("请先设置ETH的RPC地址")});
        QCOMPARE(layer->visibleTexts(), QStringList{QStringLiteral("请先设置ETH的RPC地址")});
        // no token was taken over: after the senders the submit stops at the token
        typeRange(d->form()->findChild<WalletAccountSelectView*>(QStringLiteral("senderPicker")), QStringLiteral("1-2"));
        QTest::mouseClick(d->form()->submitButton(), Qt::LeftButton);
        QCOMPARE(toasts.last(), QStringLiteral("请选择代币"));
        d->close();
    }

    // A submit stops at the first field that is empty or wrong. Filling one field between clicks
    // therefore walks through the order: senders, receiver, amount, gas.
    void manyToOneChecksInOrderThenStarts()
    {
        setUrl("ETH", "http://127.0.0.1:9");
        Toasts toasts;
        const auto d = open();
        auto* form = static_cast<TransferMoreOne*>(d->form());
        QCOMPARE(form->token(), QStringLiteral("ETH")); // the chooser's first report
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        QCOMPARE(toasts.last(), QStringLiteral("发送账号不能为空"));
        // the dialog is a window over the main window's toasts: it shows them itself
        auto* dialogToasts = d->findChild<ToastLayer*>();
        QVERIFY(dialogToasts);
        QCOMPARE(dialogToasts->visibleTexts(), QStringList{QStringLiteral("发送账号不能为空")});
        // The layer is a child of the dialog, so equal rectangles mean it covers the dialog from
        // corner to corner.
        QCOMPARE(dialogToasts->geometry(), d->rect());

        // Starting at 2 tells serials apart from positions in the batch: the same 2, 3 and 4 must
        // come back in errorList at the end.
        typeRange(form->findChild<WalletAccountSelectView*>(QStringLiteral("senderPicker")), QStringLiteral("2-4"));
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        QCOMPARE(toasts.last(), QStringLiteral("接收账号不能为空"));

        // the receiver from the drop-down, a real click on its row
        auto* receiver = form->findChild<WalletAccountSelectView*>(QStringLiteral("receiverPicker"));
        QTest::mouseClick(receiver->field()->arrow(), Qt::LeftButton);
        WalletAlertView* alert = receiver->dropDown();
        // dropDown() gives the list only while it is open, so this also shows that the click on
        // the arrow opened it.
        QVERIFY(alert);
        // This picker takes one wallet, so its list offers no way to select all of them.
        QVERIFY(!alert->selectAllLabel());
        picture(d, QStringLiteral("transfer_receiver_dropdown.png"));
        // Rows count from 0, so row 5 is the sixth wallet, w6.
        alert->tapRow(5);
        alert->close();
        QCOMPARE(form->receiver()->accountName, QStringLiteral("w6"));

        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        QCOMPARE(toasts.last(), QStringLiteral("转账数量不能为空"));

        // "1" typed, then cleared: the field is empty and so is the amount sent
        auto* amount = form->findChild<WalletTransferInput*>(QStringLiteral("amountInput"));
        retype(amount->field(), QStringLiteral("1"));
        retype(amount->field(), QString());
        QCOMPARE(amount->field()->text(), QString());
        QCOMPARE(form->amount(), QString());
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        QCOMPARE(toasts.last(), QStringLiteral("转账数量不能为空"));
        retype(amount->field(), QStringLiteral("1"));

        // a gas price that is not a whole number of gwei is refused
        auto* gas = form->findChild<CommonInput*>(QStringLiteral("gasInput"));
        retype(gas, QStringLiteral("1.5"));
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        QCOMPARE(toasts.last(), QStringLiteral("网络费用须为整数(gwei)"));
        // clearing the gas field works: empty is the chain's current price
        retype(gas, QString());
        QCOMPARE(form->gas(), QString());
        retype(gas, QStringLiteral("3"));

        // The list already holds the refusals from above. An unchanged size after the click shows
        // that this submit raised nothing new.
        const int before = toasts.seen.size();
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        QCOMPARE(toasts.seen.size(), before);
        QTRY_VERIFY(!d || !d->isVisible()); // closes once the runs are under way
        // The batch belongs to the provider, not to the dialog, so it can still be read after the
        // dialog has closed.
        const TransferBatchState& st = walletTransferProvider(*ref).state();
        QVERIFY(st.isOpen);
        QCOMPARE(st.allLength, 3);
        // no worker registered here: each run fails and names its sender
        QTRY_VERIFY(walletTransferProvider(*ref).state().isDone);
        // Comparing string lists also compares their order, so the failures have to be recorded in
        // the order of the senders.
        QCOMPARE(walletTransferProvider(*ref).state().errorList,
                 (QStringList{QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}));
    }

    // Every input that becomes part of a transaction is checked before anything starts; each refusal
    // names its field, and nothing is started.
    void badInputsAreRefused_data()
    {
        // "field" names the one input a row spoils and "text" is what goes into it; the test fills
        // the others with good values, so "toast" can only be about that input.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toast");
        const QString amountRule = "转账数量格式错误：须为大于0的数量、百分比（大于0且不超过100%）或范围a-b（0<a≤b）";
        // Several rows sit just past a limit in the rule: "0" is not above 0, "200%" is over 100%,
        // and "0.8-0.5" is a range whose start is above its end.
        for (const char* t : {"abc", "-5", "1e99", "0", "200%", "0.8-0.5"})
            QTest::newRow(qPrintable(QStringLiteral("amount ") + t)) << "amount" << QString(t) << amountRule;
        // Spaces count as an empty field, so the message is the one for a missing amount and not
        // the one for a bad format.
        QTest::newRow("amount of spaces") << "amount" << "   " << "转账数量不能为空";
        for (const char* t : {"1.5", "-1", "x"})
            QTest::newRow(qPrintable(QStringLiteral("gas ") + t)) << "gas" << QString(t) << "网络费用须为整数(gwei)";
        // Delays are whole seconds, so "2.5" fails, and "9-3" runs backwards. Unlike an amount, a
        // delay may be 0, which is why "0" is not among these rows.
        for (const char* t : {"-1", "2.5", "9-3", "abc"})
            QTest::newRow(qPrintable(QStringLiteral("delay ") + t))
                << "delay" << QString(t) << "转账延迟格式错误：须为整数秒（不小于0）或范围a-b（0≤a≤b）";
        // Four hex digits where forty are needed.
        QTest::newRow("token 0xdead") << "token" << "0xdead" << "代币合约地址格式错误：须为0x开头的40位十六进制地址";
        // The length and the digits are right, so it passes the format check; only the mix of
        // capitals fails. missingEthUrlToastsAtOnce() types the same digits in lower case, where
        // there is no checksum to break.
        QTest::newRow("token bad checksum")
            << "token" << "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD" << "代币合约地址校验失败：大小写混合的地址须符合EIP-55校验和";
        // A symbol is accepted only for the chain's own coin. Other tokens have to be given by
        // contract address.
        QTest::newRow("token not the chain's") << "token" << "USDT" << "代币格式错误：须为ETH或0x开头的40位十六进制合约地址";
        // the second sender's balance, read on ETH, cannot cover the amount "200"
        QTest::newRow("balance 0.5") << "balance" << "0.5" << "余额不足：w2 的余额 0.5 ETH 少于 200 ETH";
        // The gap is 200 - 199.999999999999999999 = 0.000000000000000001 ETH, one wei. A double
        // would round this balance to 200 and let the batch through, so the comparison has to be
        // exact.
        QTest::newRow("balance a wei short")
            << "balance" << "199.999999999999999999" << "余额不足：w2 的余额 199.999999999999999999 ETH 少于 200 ETH";
    }
    // One body serves all rows: fill the form, spoil the named field, submit. The last checks show
    // that a refusal leaves the dialog open and starts no batch.
    void badInputsAreRefused()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, toast);
        setUrl("ETH", "http://127.0.0.1:9");
        Toasts toasts;
        const auto d = open();
        auto* form = static_cast<TransferMoreOne*>(d->form());
        typeRange(form->findChild<WalletAccountSelectView*>(QStringLiteral("senderPicker")), QStringLiteral("1-2"));
        WalletAlertView* alert = form->findChild<WalletAccountSelectView*>(QStringLiteral("receiverPicker"))->openDropDown();
        // Row 3 is w4, a wallet outside the sender range 1-2.
        alert->tapRow(3);
        alert->close();
        // A balance row needs a good amount that the recorded balance cannot cover, hence 200. The
        // remaining rows get 0.01, so that the amount is not what stops them.
        retype(form->findChild<WalletTransferInput*>(QStringLiteral("amountInput"))->field(),
               field == "amount" ? text : field == "balance" ? QStringLiteral("200") : QStringLiteral("0.01"));
        // Only w2 gets a reading. w1 has none, and an unknown balance does not refuse, so the
        // toast names w2. The third argument is the balance that is compared and shown; the second
        // stays at 0.500 in both rows.
        if (field == "balance")
            walletInfoProvider(*ref, wallet(2).address).succeed(QStringLiteral("ETH"), QStringLiteral("0.500"), text, std::nullopt);
        if (field == "gas")
            retype(form->findChild<CommonInput*>(QStringLiteral("gasInput")), text);
        if (field == "delay")
            retype(form->findChild<CommonInput*>(QStringLiteral("delayInput")), text);
        if (field == "token")
            retype(form->coinChooser()->field(), text);
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        QCOMPARE(toasts.last(), toast);
        QVERIFY(d->isVisible());
        QVERIFY(!walletTransferProvider(*ref).state().isOpen);
        d->close();
    }

    // Gas and delay of only spaces are empty fields: the chain's current gas price and no delay, never
    // the spaces themselves (the worker cannot read them).
    void blankGasAndDelayAreTheDefaults()
    {
        // Records the arguments each job is started with, which is as close as this test gets to
        // what the worker would read. Output and endings are ignored.
        struct Sink : JobEventSink {
            QList<QStringList> arguments;
            void jobStarted(const JobStart& job) override { arguments << job.arguments; }
            void jobLine(quint64, const QString&) override {}
            void jobEnded(quint64, JobOutcome, const QString&) override {}
        } sink;
        JobEventSink* before = jobEvents::sink();
        jobEvents::setSink(&sink);
        setUrl("ETH", "http://127.0.0.1:9");
        const auto d = open();
        auto* form = static_cast<TransferMoreOne*>(d->form());
        // A range of one wallet, so exactly one job starts and its arguments are the first entry.
        typeRange(form->findChild<WalletAccountSelectView*>(QStringLiteral("senderPicker")), QStringLiteral("1-1"));
        WalletAlertView* alert = form->findChild<WalletAccountSelectView*>(QStringLiteral("receiverPicker"))->openDropDown();
        alert->tapRow(3);
        alert->close();
        // The spaces around the number test trimming: the job must get amount=0.01, without them.
        retype(form->findChild<WalletTransferInput*>(QStringLiteral("amountInput"))->field(), QStringLiteral(" 0.01 "));
        retype(form->findChild<CommonInput*>(QStringLiteral("gasInput")), QStringLiteral("  "));
        retype(form->findChild<CommonInput*>(QStringLiteral("delayInput")), QStringLiteral("   "));
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        QTRY_VERIFY(!d || !d->isVisible());
        // The dialog being gone does not by itself mean that the job has started, so this polls
        // for the start.
        QTRY_COMPARE(sink.arguments.size(), 1);
        // jobEvents holds a pointer to a local object, so the former sink is put back before this
        // one goes out of scope.
        jobEvents::setSink(before);
        const QStringList args = sink.arguments.first();
        // contains() on a string list matches whole entries, so leftover spaces, as in "gas=  ",
        // would not pass as "gas=0".
        QVERIFY2(args.contains(QStringLiteral("gas=0")), qPrintable(args.join(' ')));
        QVERIFY2(args.contains(QStringLiteral("delay=0")), qPrintable(args.join(' ')));
        QVERIFY2(args.contains(QStringLiteral("amount=0.01")), qPrintable(args.join(' ')));
    }

    // A balance read on the form's chain for its token and not out of date since refuses a batch it
    // cannot cover, in every form; an out-of-date one, or one read on another chain, lets it start.
    void knownBalanceRefusesOnlyWhenShort_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("readOn");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<QString>("toast"); // "" when the batch starts
        QTest::newRow("many-to-one") << 0 << "1" << "ETH" << false << "余额不足：w1 的余额 0.9 ETH 少于 1 ETH";
        // One wallet pays for all three transfers: 3 x 0.300000000000000001 = 0.900000000000000003
        // ETH, three wei more than the 0.9 it has. The single amount would fit, so the total has
        // to be what is compared, and exactly.
        QTest::newRow("one-to-many, all three transfers") << 1 << "0.300000000000000001" << "ETH" << false
                                                           << "余额不足：w1 的余额 0.9 ETH 少于 0.900000000000000003 ETH（3 笔，每笔 0.300000000000000001 ETH）";
        QTest::newRow("many-to-many") << 2 << "5" << "ETH" << false << "余额不足：w1 的余额 0.9 ETH 少于 5 ETH";
        // Same numbers as the first row, which is refused; only the stale flag differs. The next
        // row likewise changes only the chain the balance was read on.
        QTest::newRow("out of date") << 0 << "1" << "ETH" << true << "";
        QTest::newRow("read on another chain") << 0 << "1" << "ARB" << false << "";
        // 3 x 0.3 is exactly 0.9, the whole balance. Equal is enough, so the batch starts.
        QTest::newRow("enough for all three") << 1 << "0.3" << "ETH" << false << "";
    }
    void knownBalanceRefusesOnlyWhenShort()
    {
        QFETCH(int, tab);
        QFETCH(QString, amount);
        QFETCH(QString, readOn);
        QFETCH(bool, stale);
        QFETCH(QString, toast);
        setUrl("ETH", "http://127.0.0.1:9");
        Toasts toasts;
        const auto d = open();
        // The tab is switched before form() is read, because the switch replaces the form.
        d->tabBar()->setCurrentIndex(tab);
        TransferForm* form = d->form();
        WalletInfoNotifier& record = walletInfoProvider(*ref, wallet(1).address);
        // one-to-many sends three times from w1: 0.9 is exactly enough for three of 0.3
        record.succeed(readOn, QStringLiteral("0.900"), QStringLiteral("0.9"), std::nullopt);
        // Comes after succeed(), so that it is this new reading that goes out of date.
        if (stale)
            record.markStale();
        // One-to-many swaps the roles: the single sender is tapped in a list and the receivers are
        // typed as a range. In the other two forms the senders are the range.
        if (tab == 1) {
            WalletAlertView* alert = form->findChild<WalletAccountSelectView*>(QStringLiteral("senderPicker"))->openDropDown();
            alert->tapRow(0);
            alert->close();
            typeRange(form->findChild<WalletAccountSelectView*>(QStringLiteral("receiverPicker")), QStringLiteral("2-4"));
        } else {
            typeRange(form->findChild<WalletAccountSelectView*>(QStringLiteral("senderPicker")), QStringLiteral("1-2"));
        }
        // Only many-to-one still lacks a receiver here. Many-to-many starts from its wallets
        // alone.
        if (tab == 0) {
            WalletAlertView* alert = form->findChild<WalletAccountSelectView*>(QStringLiteral("receiverPicker"))->openDropDown();
            alert->tapRow(3);
            alert->close();
        }
        retype(form->findChild<WalletTransferInput*>(QStringLiteral("amountInput"))->field(), amount);
        // mid(before) below then holds only the toasts of this click, whatever came up earlier.
        const int before = toasts.seen.size();
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        // An empty toast column marks the rows whose batch must start: no message, the dialog gone
        // and the batch open.
        if (toast.isEmpty()) {
            QCOMPARE(toasts.seen.mid(before), QStringList());
            QTRY_VERIFY(!d || !d->isVisible());
            QVERIFY(walletTransferProvider(*ref).state().isOpen);
            return;
        }
        QCOMPARE(toasts.seen.mid(before), QStringList{toast});
        if (tab == 1)
            picture(d, QStringLiteral("transfer_short_balance.png"));
        QVERIFY(d->isVisible());
        QVERIFY(!walletTransferProvider(*ref).state().isOpen);
        d->close();
    }

    // Over the smallest window the dialog stays inside it; each form is whole or scrolls.
    void fitsTheSmallestWindow()
    {
        host->resize(1280, 720);
        const auto d = open();
        for (int tab = 0; tab < 3; ++tab) {
            d->tabBar()->setCurrentIndex(tab);
            // The limit is 704 pixels, the window's 720 less 16. It is polled because the dialog
            // is resized only after the tab switch has been laid out.
            QTRY_VERIFY2(d->height() <= 720 - 16, qPrintable(QString::number(d->height())));
            // Fetched anew on each pass, since each tab has its own form and button.
            auto* button = d->form()->submitButton();
            QTRY_VERIFY(button->isVisible());
            const QRect r(button->mapTo(d, QPoint(0, 0)), button->size());
            QVERIFY2(d->rect().contains(r), qPrintable(QStringLiteral("tab %1: button at %2 of %3").arg(tab).arg(r.bottom()).arg(d->height())));
        }
        d->close();
        host->resize(1440, 960);
    }

    // The senders and the amount are valid, so a receiver remembered after it was unticked would
    // let the batch start instead of being refused.
    void untickedSingleWalletIsNoLongerUsed()
    {
        setUrl("ETH", "http://127.0.0.1:9");
        Toasts toasts;
        const auto d = open();
        auto* moreOne = static_cast<TransferMoreOne*>(d->form());
        typeRange(moreOne->findChild<WalletAccountSelectView*>(QStringLiteral("senderPicker")), QStringLiteral("1-2"));
        retype(moreOne->findChild<WalletTransferInput*>(QStringLiteral("amountInput"))->field(), QStringLiteral("1"));
        auto* receiver = moreOne->findChild<WalletAccountSelectView*>(QStringLiteral("receiverPicker"));
        WalletAlertView* alert = receiver->openDropDown();
        // A tap does not close the list, so the same list can be tapped twice. Row 4 is w5.
        alert->tapRow(4);
        QCOMPARE(moreOne->receiver()->accountName, QStringLiteral("w5"));
        alert->tapRow(4); // the chosen row again: the field is empty, and so is the receiver
        alert->close();
        QCOMPARE(receiver->field()->text(), QString());
        QVERIFY(!moreOne->receiver());
        QTest::mouseClick(moreOne->submitButton(), Qt::LeftButton);
        QCOMPARE(toasts.last(), QStringLiteral("接收账号不能为空"));
        QVERIFY(d->isVisible());
        QVERIFY(!walletTransferProvider(*ref).state().isOpen);

        d->tabBar()->setCurrentIndex(1);
        auto* oneMore = static_cast<TransferOneMore*>(d->form());
        auto* sender = oneMore->findChild<WalletAccountSelectView*>(QStringLiteral("senderPicker"));
        alert = sender->openDropDown();
        alert->tapRow(0);
        // The second tap unticks w1 again. Nothing else is filled in on this form, yet the toast
        // is about the sender, because that check comes first.
        alert->tapRow(0);
        alert->close();
        QVERIFY(!oneMore->sender());
        QTest::mouseClick(oneMore->submitButton(), Qt::LeftButton);
        QCOMPARE(toasts.last(), QStringLiteral("发送账号不能为空"));
        QVERIFY(!walletTransferProvider(*ref).state().isOpen);
        d->close();
    }

    void maxAndChainWithoutUrl()
    {
        setUrl("ETH", "http://127.0.0.1:9");
        Toasts toasts;
        const auto d = open();
        d->tabBar()->setCurrentIndex(1);
        auto* form = static_cast<TransferOneMore*>(d->form());
        auto* amount = form->findChild<WalletTransferInput*>(QStringLiteral("amountInput"));
        // MAX writes a percentage rather than a figure, so it needs no balance to be known.
        QTest::mouseClick(amount->maxButton(), Qt::LeftButton);
        QCOMPARE(amount->field()->text(), QStringLiteral("100%"));
        QCOMPARE(form->amount(), QStringLiteral("100%"));

        // choosing "BSC" (no URL stored): toast; the chain follows, the token stays
        TransferChooseCoinView* coin = form->coinChooser();
        QTest::mouseClick(coin->arrow(), Qt::LeftButton);
        // The menu is a popup window of its own, so it is taken from the application and not
        // searched for inside the dialog.
        auto* menu = qobject_cast<ChoicePopup*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(menu->options().first(), QStringLiteral("ETH"));
        QTest::mouseClick(menu->findChild<QWidget*>(QStringLiteral("choiceItem_BSC")), Qt::LeftButton);
        QCOMPARE(toasts.last(), QStringLiteral("请先设置BSC的RPC地址"));
        QCOMPARE(coin->currentChain(), QStringLiteral("BSC"));
        QCOMPARE(coin->field()->text(), QStringLiteral("BNB"));
        QCOMPARE(form->chain(), QStringLiteral("BSC"));
        // For a chain's own coin the field shows the symbol, BNB here, while token() stays ETH.
        // The two therefore differ on purpose.
        QCOMPARE(form->token(), QStringLiteral("ETH"));
        QCOMPARE(coin->findChild<QLabel*>(QStringLiteral("coinChainLabel"))->text(), QStringLiteral("BSC"));

        // a token typed in while the chain is back on ETH: a 42-character contract address
        coin->chooseChain(QStringLiteral("ETH"));
        // "0x" and 40 digits make 42 characters. With no capitals among the letters, there is no
        // checksum to satisfy.
        const QString contract = QStringLiteral("0x") + QString(40, QLatin1Char('a'));
        retype(coin->field(), contract);
        QCOMPARE(form->token(), contract);

        // submit: one sender, three receivers, one after another
        auto* sender = form->findChild<WalletAccountSelectView*>(QStringLiteral("senderPicker"));
        WalletAlertView* alert = sender->openDropDown();
        alert->tapRow(0);
        alert->close();
        typeRange(form->findChild<WalletAccountSelectView*>(QStringLiteral("receiverPicker")), QStringLiteral("4-6"));
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        QTRY_VERIFY(!d || !d->isVisible());
        // The count is per transfer, not per sender: one sender and the receivers 4, 5 and 6 give
        // 3.
        QCOMPARE(walletTransferProvider(*ref).state().allLength, 3);
        QTRY_VERIFY(walletTransferProvider(*ref).state().isDone);
        // All three transfers come from w1, and each failure has its own entry; they are not
        // merged into one for the sender.
        QCOMPARE(walletTransferProvider(*ref).state().errorList.size(), 3);
    }

    // Starts without an address for ETH, which lets the test reach that check last, after the
    // senders and the amount.
    void manyToManyChecks()
    {
        Toasts toasts;
        const auto d = open();
        d->tabBar()->setCurrentIndex(2);
        auto* form = static_cast<TransferMoreMore*>(d->form());
        QVERIFY(d->isVisible());
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        QCOMPARE(toasts.last(), QStringLiteral("发送账号不能为空"));
        QVERIFY(d->isVisible());
        typeRange(form->findChild<WalletAccountSelectView*>(QStringLiteral("senderPicker")), QStringLiteral("1-2"));
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        QCOMPARE(toasts.last(), QStringLiteral("转账数量不能为空"));
        retype(form->findChild<WalletTransferInput*>(QStringLiteral("amountInput"))->field(), QStringLiteral("0.1"));
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        QCOMPARE(toasts.last(), QStringLiteral("请先设置ETH的RPC地址")); // many-to-many always uses ETH
        QVERIFY(d->isVisible());
        // Stored while the dialog is open. The next click reads it, so the user can correct the
        // setting and submit again without reopening.
        setUrl("ETH", "http://127.0.0.1:9");
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        QTRY_VERIFY(!d || !d->isVisible());
        // Many-to-many runs once per chosen wallet, so two wallets give 2.
        QCOMPARE(walletTransferProvider(*ref).state().allLength, 2);
    }

    // What a picker shows is what the batch uses. The sequence that once sent to a wallet the field no
    // longer showed: senders by range, the receiver clicked in the list, then another receiver typed
    // into the To field. The batch runs on the local chain: only the typed wallet receives.
    void receiverTypedAfterAClickIsTheOneSentTo()
    {
        Services chain;
        QVERIFY2(chain.start(), qPrintable(chain.errorText()));
        // From here on a batch runs real workers against the local chain, which is why the guard
        // below is set up straight after it.
        chain.configureRuntime(tmp.filePath(QStringLiteral("prefs.ini")));
        // A scope guard, because a failed check returns from the test at once and would skip
        // clean-up written at the end.
        auto noWorker = qScopeGuard([] { // the other tests run without a worker
            ScriptRuntime::instance().execMap.clear();
            ScriptRuntime::instance().setPythonOverride(testenv::python());
        });
        ref = &newProviders(); // no test wallets: only the chain's (the fixture owns the providers)
        // the wallets are the chain's accounts, named as in the wallet file a user imports
        const QString csv = tmp.filePath(QStringLiteral("chain_wallets.csv"));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("serialNum,accountName,address,privateKey,tw,dcToken,email,ip,toAdd\r\n");
        // The number is padded to five digits, so i = 3 gives acct00003. The address fills two
        // columns, address and toAdd, and the four between the key and toAdd stay empty.
        for (int i = 1; i <= 6; ++i)
            f.write(QStringLiteral("%1,acct%2,%3,%4,,,,,%3\r\n")
                        .arg(i)
                        .arg(i, 5, 10, QLatin1Char('0'))
                        .arg(chain.address(i), chain.key(i))
                        .toUtf8());
        // Closing writes out what is still buffered, so the import below reads the complete file.
        f.close();
        importWalletDataProvider(*ref).importFile(csv);
        // Polled, since the wallets need not be there when importFile() returns.
        QTRY_COMPARE(importWalletDataProvider(*ref).state().wallets.size(), 6);
        QCOMPARE(importWalletDataProvider(*ref).state().wallets.at(2).accountName, QStringLiteral("acct00003"));
        setUrl("ETH", chain.rpc());
        // Both balances are read before the dialog opens. The accounts may already hold funds, so
        // the checks at the end compare changes and not totals.
        const QString clicked = chain.balance(chain.address(3)), typed = chain.balance(chain.address(5));

        const auto d = open();
        auto* form = static_cast<TransferMoreOne*>(d->form());
        typeRange(form->findChild<WalletAccountSelectView*>(QStringLiteral("senderPicker")), QStringLiteral("1-2"));
        auto* to = form->findChild<WalletAccountSelectView*>(QStringLiteral("receiverPicker"));
        QTest::mouseClick(to->field()->arrow(), Qt::LeftButton);
        WalletAlertView* list = to->dropDown();
        QVERIFY(list);
        // An item view gets its mouse events on the viewport, and visualRect() uses the viewport's
        // coordinates. Row 2 is the third wallet.
        QTest::mouseClick(list->list()->viewport(), Qt::LeftButton, {}, list->list()->visualRect(list->model()->index(2)).center());
        QCOMPARE(to->field()->text(), QStringLiteral("acct00003"));
        QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(5, 5)); // a tap outside the rows closes the list
        QTRY_VERIFY(!to->dropDown());
        retype(to->field(), QStringLiteral("acct00005"));
        QTest::keyClick(to->field(), Qt::Key_Return);
        QCOMPARE(to->field()->text(), QStringLiteral("acct00005"));
        // A count of 1 shows that the typed wallet replaced the clicked one and was not added to
        // it.
        QCOMPARE(to->input()->countBox()->text(), QStringLiteral("1"));
        QCOMPARE(form->receiver()->accountName, QStringLiteral("acct00005"));

        retype(form->findChild<WalletTransferInput*>(QStringLiteral("amountInput"))->field(), QStringLiteral("0.001"));
        QTest::mouseClick(form->submitButton(), Qt::LeftButton);
        QTRY_VERIFY(!d || !d->isVisible());
        // Real workers and a chain take far longer than the few seconds QTRY_VERIFY waits by
        // default, so the limit is raised to three minutes.
        QTRY_VERIFY_WITH_TIMEOUT(walletTransferProvider(*ref).state().isDone, 180000);
        QCOMPARE(walletTransferProvider(*ref).state().errorList, QStringList());
        QCOMPARE(walletTransferProvider(*ref).state().allLength, 2);
        QCOMPARE(chain.balance(chain.address(3)), clicked);
        // Balances come as decimal strings in wei. 64 bits end at about 18.4 ETH, so the value is
        // built up in 128 bits, digit by digit: "120" goes 1, 12, 120. The string must hold digits
        // only.
        auto wei = [](const QString& decimal) {
            unsigned __int128 v = 0;
            for (QChar c : decimal)
                v = v * 10 + unsigned(c.digitValue());
            return v;
        };
        // Two senders at 0.001 ETH each make 2 x 10^15 wei. The receiver pays no gas, so its gain
        // can be checked to the exact wei.
        QVERIFY(wei(chain.balance(chain.address(5))) - wei(typed) == 2'000'000'000'000'000u); // 0.002 ETH
    }

    void walletPageButtonsAndBanner()
    {
        Toasts toasts;
        // clock() returns a reference to the function the list gets its time from, so this
        // assignment pins it. The time in the banner below is the batch's own and does not come
        // from here.
        WalletListView::clock() = [] { return QStringLiteral("2024-05-01 12:00:00"); };
        // A child of host, so it is deleted together with that window.
        auto* page = new WalletPage(ref, host);
        page->resize(1376, 900);
        page->show();
        auto* transfer = page->findChild<CommonButton*>(QStringLiteral("batchTransferButton"));
        QTest::mouseClick(transfer, Qt::LeftButton);
        QCOMPARE(toasts.last(), QStringLiteral("请选链查币余额再转账"));
        setUrl("ETH", "http://127.0.0.1:9");
        // Between the two clicks on the same button only these settings change, so they are what
        // turns the refusal into an open dialog.
        appInitInfoProvider(*ref).updateRPC(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("ETH"));
        QTest::mouseClick(transfer, Qt::LeftButton);
        // The page opens this dialog itself and hands back no pointer, so it is looked up among
        // the children of the host's window.
        auto* d = host->window()->findChild<WalletTransferDialogWidget*>();
        QVERIFY(d && d->isVisible());
        d->close();

        auto* list = page->findChild<WalletListView*>();
        QVERIFY(!list->transferBanner()->isVisible());
        // Started directly on the provider, with no dialog: the banner follows the batch state,
        // whoever started the batch. mid(0, 2) is w1 and w2, the two failures the text must list.
        QVERIFY(walletTransferProvider(*ref).transferMoreMore(QStringLiteral("1"), QStringLiteral("0"),
                                                              importWalletDataProvider(*ref).state().wallets.mid(0, 2),
                                                              QStringLiteral("默认Gas")));
        // Waiting for the end first matters for the text: the counts and the time of the last
        // change are final only then.
        QTRY_VERIFY(walletTransferProvider(*ref).state().isDone);
        QTRY_VERIFY(list->transferBanner()->isVisible());
        // The time of the batch's last change, then each failed wallet with its reason.
        const QString when = walletTransferProvider(*ref).state().updated.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(list->transferBanner()->text(),
                 QStringLiteral("当前转账成功0 个，交易异常 2 个. 日志:") + when
                     + QStringLiteral("\n失败 w1: 脚本执行异常\n失败 w2: 脚本执行异常"));
        picture(page, QStringLiteral("wallet_transfer_banner.png"));
        auto* closeBanner = list->transferBanner()->findChild<QWidget*>(QStringLiteral("bannerClose"));
        QVERIFY(closeBanner);
        // assistive tools tell the banners' close controls apart by what closing them does
        QAccessibleInterface* closeIface = QAccessible::queryAccessibleInterface(closeBanner);
        QVERIFY(closeIface);
        QCOMPARE(closeIface->text(QAccessible::Name), QStringLiteral("关闭"));
        QCOMPARE(closeIface->text(QAccessible::Description), QStringLiteral("关闭转账结果"));
        QTest::mouseClick(closeBanner, Qt::LeftButton);
        QTRY_VERIFY(!list->transferBanner()->isVisible());
        // Closing the banner also acts on the provider: the batch no longer counts as open, so it
        // is more than a hidden widget.
        QVERIFY(!walletTransferProvider(*ref).state().isOpen);
    }
};

// Creates the application before the test object, whose members may then rely on it. The moc file
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestTransferDialog)
#include "tst_transfer_dialog.moc"
