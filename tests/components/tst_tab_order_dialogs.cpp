// The keyboard in every dialog, opened as a user opens it in the real window: Tab walks the controls
// in reading order (top to bottom, left to right), reaches each of them once, never leaves the dialog
// and comes back to the first; Shift+Tab walks back; Enter or Space presses the focused button; Escape
// closes the dialog.
#include "app/main_window.h"
#include "components/common/common_button.h"
#include "components/common/custom_tab_bar.h"
#include "components/history/history_dialog_widget.h"
#include "components/selectors/choice_popup.h"
#include "components/selectors/selected_button.h"
#include "components/selectors/wallet_alert_view.h"
#include "components/task/task_category_view.h"
#include "components/task/task_dialog_first_widget.h"
#include "components/task/task_form.h"
#include "components/transfer/transfer_forms.h"
#include "components/transfer/wallet_transfer_dialog_widget.h"
#include "components/wallet/wallet_balance_dialog.h"
#include "components/withdraw/wallet_withdraw_dialog_widget.h"
#include "config/script_runtime.h"
#include "pages/home_page.h"
#include "pages/task_page.h"
#include "provider/app_init_info.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "support/gui_fixture.h"
#include "support/test_env.h"
#include "utils/run_journal.h"
#include "support/wallet_fixtures.h"

#include <QAccessible>
#include <QPointer>
#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {

// What a screen reader says for w: its accessible name, or its class and object name when it has none
// (so a nameless control shows in a failure).
QString nameOf(QWidget* w)
{
    if (!w)
        return QStringLiteral("<no focus>");
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    const QString n = i ? i->text(QAccessible::Name) : QString();
    return n.isEmpty() ? QStringLiteral("<%1 %2>").arg(QLatin1String(w->metaObject()->className()), w->objectName())
                       : n;
}

// The controls the keyboard can reach inside scope: shown, enabled and taking the focus with Tab.
QList<QWidget*> reachable(QWidget* scope)
{
    QList<QWidget*> out;
    for (QWidget* w : scope->findChildren<QWidget*>()) {
        if (w->isWindow() || !w->isVisibleTo(scope) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        if (w->focusProxy())
            continue; // its proxy stands for it
        bool inPopup = false;
        for (QWidget* p = w->parentWidget(); p && p != scope; p = p->parentWidget())
            inPopup = inPopup || p->isWindow();
        if (!inPopup)
            out << w;
    }
    return out;
}

// w's rectangle in its window, where it is when it has the focus (a scrolling form has scrolled to it).
QRect placeOf(QWidget* w) { return w ? QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()) : QRect(); }

// b comes after a in reading order: on a lower line, or on the same line further right.
bool readsAfter(const QRect& a, const QRect& b)
{
    const int overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    const bool sameLine = overlap > std::min(a.height(), b.height()) / 3;
    return sameLine ? b.left() >= a.right() - 4 : b.top() >= a.center().y();
}

struct Walk {
    QStringList names;       // in the order Tab reached them, from the focus at the start
    QList<QWidget*> widgets;
    QList<QRect> places;
    QStringList outside;     // controls outside the dialog that Tab reached
    bool cycled = false;     // Tab came back to where it started
};

Walk walk(QWidget* scope, Qt::Key key = Qt::Key_Tab, int limit = 120)
{
    Walk out;
    QWidget* start = QApplication::focusWidget();
    out.names << nameOf(start);
    out.widgets << start;
    out.places << placeOf(start);
    for (int i = 0; i < limit && start; ++i) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QWidget* f = QApplication::focusWidget();
        if (f == start) {
            out.cycled = true;
            break;
        }
        if (!f || !scope->isAncestorOf(f))
            out.outside << nameOf(f);
        out.names << nameOf(f);
        out.widgets << f;
        out.places << placeOf(f);
        if (!f)
            break;
    }
    return out;
}

} // namespace

class TstTabOrderDialogs : public QObject, guitest::GuiFixture {
    Q_OBJECT
    QString m_dir;
    ProviderContainer* m_ref = nullptr;
    std::unique_ptr<MainWindow> m_window;

    void showSection(int index)
    {
        m_window->homePage()->setCurrentIndex(index);
        QApplication::processEvents();
    }
    // Presses a button of the window with the keyboard, as a user does.
    void pressByKey(QWidget* button)
    {
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Return);
    }
    template <typename D>
    D* waitForDialog()
    {
        D* d = nullptr;
        QTest::qWaitFor([&] { return (d = m_window->findChild<D*>()) && d->isVisible(); }, 10000);
        return d && d->isVisible() ? d : nullptr;
    }
    // The focus is inside the dialog on its first control, and Tab walks it once around.
    void checkWalk(QWidget* dialog, const QStringList& order)
    {
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isAncestorOf(QApplication::focusWidget()), 10000);
        // the walk starts where the focus is
        QStringList expected = order;
        const qsizetype at = order.indexOf(nameOf(QApplication::focusWidget()));
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("focus on ") + nameOf(QApplication::focusWidget())));
        std::rotate(expected.begin(), expected.begin() + at, expected.end());
        const Walk forward = walk(dialog);
        if (forward.names != expected || !forward.cycled || !forward.outside.isEmpty())
            qWarning().noquote() << "Tab walk:" << forward.names.join(QStringLiteral(" | "));
        QVERIFY2(forward.outside.isEmpty(), qPrintable(forward.outside.join(QStringLiteral(", "))));
        QVERIFY(forward.cycled);
        QCOMPARE(forward.names, expected);
        // the table is the reading order of the screen: top to bottom, left to right
        const qsizetype first = (order.size() - at) % order.size(); // where the order starts in the walk
        for (qsizetype k = 1; k < order.size(); ++k) {
            const qsizetype i = (first + k - 1) % order.size(), j = (first + k) % order.size();
            QVERIFY2(readsAfter(forward.places[i], forward.places[j]),
                     qPrintable(forward.names[j] + QStringLiteral(" stands before ") + forward.names[i]));
        }
        // nothing the keyboard can reach is skipped
        for (QWidget* w : reachable(dialog))
            QVERIFY2(forward.widgets.contains(w), qPrintable(QStringLiteral("skipped: ") + nameOf(w)));
        // Shift+Tab walks the same way back
        const Walk back = walk(dialog, Qt::Key_Backtab);
        QStringList reversed(expected.crbegin(), expected.crend());
        reversed.prepend(reversed.takeLast());
        QVERIFY(back.cycled);
        QCOMPARE(back.names, reversed);
    }
    // The offscreen platform hands the activation back to the window late after a pop-up closes: wait
    // for it, so that the keys go where the user's would.
    void settleAfterPopup(QWidget* inside = nullptr)
    {
        QWidget* window = inside ? inside->window() : m_window.get();
        QTest::qWait(100);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
    }
    void focusOn(QWidget* dialog, const QString& name)
    {
        for (int i = 0; i < 120 && nameOf(QApplication::focusWidget()) != name; ++i) {
            QVERIFY2(QApplication::focusWidget(), qPrintable(QStringLiteral("no focus on the way to ") + name));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(nameOf(QApplication::focusWidget()), name);
        QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
    }

private slots:
    void initTestCase()
    {
        m_dir = QDir::homePath() + QStringLiteral("/tab");
        startGui(m_dir + QStringLiteral("/data"));
        walletfx::usePrefs(m_dir);
        QVERIFY(walletfx::openDatabase(m_dir).isOk());
        m_ref = &newProviders();
        m_window = std::make_unique<MainWindow>(m_ref);
        setRoot(m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        const QString csv = walletfx::writeFile(m_dir, QStringLiteral("w.csv"), walletfx::csvFile(5));
        ImportWalletDataNotifier::setFilePicker([csv] { return std::optional<QString>(csv); });
        QVERIFY(importWalletDataProvider(*m_ref).importWallet());
        appInitInfoProvider(*m_ref).updateRPC(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("ETH"));
        // one finished run with a hash in the History (the table has a row to walk through)
        QVERIFY(RunJournal::instance().install(ScriptRuntime::instance().dataDir()));
        JobStart run;
        run.id = 7;
        run.source = QStringLiteral("task");
        run.kind = QStringLiteral("zksync交互");
        run.method = QStringLiteral("m");
        run.chain = QStringLiteral("zkSync");
        run.walletName = QStringLiteral("w1");
        run.walletAddress = walletfx::address(1);
        run.started = QDateTime::currentDateTime();
        RunJournal::instance().jobStarted(run);
        RunJournal::instance().jobTransaction(7, JobTransaction::sent(QStringLiteral("0x") + QString(64, QLatin1Char('a'))));
        RunJournal::instance().jobEnded(7, JobOutcome::success, QStringLiteral("完成tx"));
        QVERIFY(RunJournal::instance().flush());
        // the StarkNet forms show their fields only where the StarkNet script is
        walletfx::writeFile(ScriptRuntime::instance().dataDir(), QStringLiteral("starkNet.py"), "print('stub')\n");
    }
    void cleanupTestCase()
    {
        m_window.reset();
        dropProviders();
        m_ref = nullptr;
        RunJournal::instance().close();
    }

    // The new-task dialog: the close icon, the category items, the kinds, then the chosen kind's form
    // field by field, then Clear All and Save. A kind and its option are chosen with the keyboard only.
    void taskDialog_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("first page (EVM contract form)")
            << QString() << QString()
            << QStringList{"钱包地址", "TaskContract", "TaskGas", "Data input", "ContractFunctionName", "ETHvalue",
                           "TaskDelay"};
        QTest::newRow("EVM contract on ARB")
            << "EVM链合约交互" << "ARB"
            << QStringList{"钱包地址", "TaskContract", "TaskGas", "Data input", "ContractFunctionName", "ETHvalue",
                           "TaskDelay"};
        QTest::newRow("zkSync swap") << "zksync交互" << "syncswap swap"
                                     << QStringList{"钱包地址", "币对", "Amount", "TaskDelay", "TaskGas"};
        QTest::newRow("Layer Zero") << "Layer Zero跨链" << QString()
                                    << QStringList{"钱包地址", "ETH/USDC", "当前链", "目标链", "Amount", "TaskDelay",
                                                   "TaskGas"};
        QTest::newRow("Layerswap") << "Layerswap 跨链" << QString()
                                   << QStringList{"钱包地址", "To", "当前链", "目标链", "是否补充目标链gas", "Amount",
                                                  "TaskDelay"};
        QTest::newRow("StarkNet DEX swap") << "StarkNet交互" << "DEX swap"
                                           << QStringList{"钱包地址", "项目名称", "任务类型", "TokenA", "Token B",
                                                          "Amount", "TaskDelay"};
        // the delay is made before these options' fields but stands after (or before) them on screen
        QTest::newRow("StarkNet gol2") << "StarkNet交互" << "gol2游戏"
                                       << QStringList{"钱包地址", "TaskDelay", "任务类型"};
        QTest::newRow("StarkNet token balance") << "StarkNet交互" << "查询代币余额"
                                                << QStringList{"钱包地址", "代币名称", "TaskDelay"};
    }
    void taskDialog()
    {
        QFETCH(QString, kind);
        QFETCH(QString, option);
        QFETCH(QStringList, fields);
        showSection(0);
        QWidget* create = find<QWidget>("taskCreate");
        pressByKey(create);
        auto* d = waitForDialog<TaskDialogFirstWidget>();
        QVERIFY(d);
        QTRY_COMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("关闭")); // the first control
        if (!kind.isEmpty()) {
            focusOn(d, kind);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            if (auto* menu = qobject_cast<ChoicePopup*>(QApplication::activePopupWidget())) {
                // the options in their order, round and round
                QTest::keyClick(menu, Qt::Key_Tab);
                const Walk inMenu = walk(menu);
                QVERIFY(inMenu.cycled);
                QCOMPARE(inMenu.names, menu->options());
                for (int k = 0; k < 10 && nameOf(QApplication::focusWidget()) != option; ++k)
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            }
            QTRY_COMPARE(d->chosenKind(), kind);
            QCOMPARE(d->chosenOption(), option.isEmpty() ? kind : option);
            settleAfterPopup();
            QTRY_COMPARE(nameOf(QApplication::focusWidget()), kind); // back on the kind after its menu
        }
        const QStringList head{"关闭", "项目交互", "NFT抽奖", "媒体互动", "EVM链合约交互", "zksync交互",
                               "Layer Zero跨链", "Layerswap 跨链", "StarkNet交互"};
        checkWalk(d, head + fields + QStringList{"Clear All", "Save"});

        // Enter presses the focused button: Save checks the form (nothing chosen: the first toast)
        walletfx::ToastRecorder toasts;
        focusOn(d, QStringLiteral("Save"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!toasts.texts.isEmpty());
        if (kind.isEmpty())
            QCOMPARE(toasts.last(), QStringLiteral("请选择任务类型"));
        QVERIFY(d->isVisible());
        // Escape closes the dialog from any control, and the keyboard is back on "Create"
        focusOn(d, fields.first());
        QPointer<TaskDialogFirstWidget> guard(d);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!guard);
        QCOMPARE(QApplication::focusWidget(), create);
    }

    // A choice of a form (the pair of the zkSync swap) opens its options with Space; Tab goes round
    // them, Escape closes the list and leaves the keyboard on the choice.
    void choiceListOfAForm()
    {
        showSection(0);
        pressByKey(find<QWidget>("taskCreate"));
        auto* d = waitForDialog<TaskDialogFirstWidget>();
        QVERIFY(d);
        QTRY_VERIFY(d->isAncestorOf(QApplication::focusWidget()));
        focusOn(d, QStringLiteral("zksync交互"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        auto* kinds = qobject_cast<ChoicePopup*>(QApplication::activePopupWidget());
        QVERIFY(kinds);
        kinds->pick(QStringLiteral("syncswap swap"));
        settleAfterPopup();
        QTRY_VERIFY(d->isAncestorOf(QApplication::focusWidget()));
        focusOn(d, QStringLiteral("币对"));
        QWidget* pair = QApplication::focusWidget();
        QTest::keyClick(pair, Qt::Key_Space);
        auto* menu = qobject_cast<ChoicePopup*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QTest::keyClick(menu, Qt::Key_Tab);
        const Walk inMenu = walk(menu);
        QVERIFY(inMenu.cycled);
        QCOMPARE(inMenu.names, menu->options());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        settleAfterPopup();
        QTRY_COMPARE(QApplication::focusWidget(), pair);
        d->close();
    }

    // The transfer form's chain list opens from the keyboard (Alt+Down in the token field); Tab goes
    // round the chains and Enter picks one.
    void chainListOfTheTransferForm()
    {
        showSection(1);
        pressByKey(find<QWidget>("batchTransferButton"));
        auto* t = waitForDialog<WalletTransferDialogWidget>();
        QVERIFY(t);
        QTRY_VERIFY(t->isAncestorOf(QApplication::focusWidget()));
        focusOn(t, QStringLiteral("请选择代币"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::AltModifier);
        auto* menu = qobject_cast<ChoicePopup*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QTest::keyClick(menu, Qt::Key_Tab);
        const Walk inMenu = walk(menu);
        QVERIFY(inMenu.cycled);
        QCOMPARE(inMenu.names, (QStringList{"ETH", "ARB", "OP", "Polygon", "BSC", "zkSync"}));
        for (int k = 0; k < 10 && nameOf(QApplication::focusWidget()) != QStringLiteral("ARB"); ++k)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(t->findChild<QLabel*>("coinChainLabel")->text(), QStringLiteral("ARB"));
        t->close();
        QTRY_VERIFY(!m_window->findChild<WalletTransferDialogWidget*>());
    }

    // The balance dialog's chain menu: Space on the chain opens it, Tab goes down the chains, Enter picks
    // one (the token follows it), Escape leaves the menu without a change.
    void chainMenuOfTheBalanceDialog()
    {
        showSection(1);
        pressByKey(find<QWidget>("queryBalanceButton"));
        auto* b = waitForDialog<WalletBalanceDialogWidget>();
        QVERIFY(b);
        QTRY_VERIFY(b->isAncestorOf(QApplication::focusWidget()));
        focusOn(b, QStringLiteral("ETH"));
        QWidget* chooser = QApplication::focusWidget();
        QTest::keyClick(chooser, Qt::Key_Space);
        QMenu* menu = nullptr;
        QVERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        QStringList walked;
        for (int k = 0; k < 6; ++k) {
            QTest::keyClick(menu, Qt::Key_Tab);
            walked << (menu->activeAction() ? menu->activeAction()->text() : QString());
        }
        QCOMPARE(walked, (QStringList{"ETH", "ARB", "OP", "Polygon", "BSC", "zkSync"}));
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        settleAfterPopup(b);
        QCOMPARE(nameOf(chooser), QStringLiteral("ETH"));
        chooser->setFocus(Qt::TabFocusReason);
        QTest::keyClick(chooser, Qt::Key_Return); // a click that shows, so a moment later
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        QTest::keyClick(menu, Qt::Key_Tab);
        QTest::keyClick(menu, Qt::Key_Tab);
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_COMPARE(nameOf(chooser), QStringLiteral("ARB"));
        QCOMPARE(b->findChild<QLineEdit*>("balanceTokenInput")->text(), QStringLiteral("ETH")); // ARB's token
        b->close();
    }

    // A wallet picker's list from the keyboard: Alt+Down in the field opens it, Tab goes on to "全选"
    // (a one-wallet picker has none) and the rows, Space ticks the row the keyboard is on (a one-wallet
    // picker's tick moves to it), Escape closes the list and leaves the keyboard in the field, and Tab
    // then goes on to the dialog's next control.
    void walletListFromKeyboard_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("oneWallet");
        QTest::newRow("new-task dialog") << "taskCreate" << "钱包地址" << "TaskContract" << false;
        QTest::newRow("transfer dialog, senders") << "batchTransferButton" << "Send" << "To" << false;
        QTest::newRow("transfer dialog, the one receiver") << "batchTransferButton" << "To" << "请选择代币" << true;
        QTest::newRow("withdrawal dialog") << "okxWithdrawButton" << "Enter number of accounts" << "输入延迟数值" << false;
    }
    void walletListFromKeyboard()
    {
        QFETCH(QString, opener);
        QFETCH(QString, field);
        QFETCH(QString, next);
        QFETCH(bool, oneWallet);
        showSection(opener == QLatin1String("taskCreate") ? 0 : 1);
        pressByKey(find<QWidget>(qPrintable(opener)));
        QWidget* d = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((d = m_window->findChild<TaskDialogFirstWidget*>()) ||
                                     (d = m_window->findChild<QDialog*>()),
                                 10000);
        QTRY_VERIFY(d->isVisible() && d->isAncestorOf(QApplication::focusWidget()));
        focusOn(d, field);
        QWidget* f = QApplication::focusWidget();
        QTest::keyClick(f, Qt::Key_Down, Qt::AltModifier);
        WalletAlertView* list = nullptr;
        QTRY_VERIFY((list = m_window->findChild<WalletAlertView*>()) && list->isVisible());
        QCOMPARE(QApplication::focusWidget(), f); // typing a range still works while it is open
        QTest::keyClick(f, Qt::Key_Tab);
        if (!oneWallet) {
            QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("全选"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list->list()));
        QTest::keyClick(list->list(), Qt::Key_Space);
        QTest::keyClick(list->list(), Qt::Key_Down);
        QTest::keyClick(list->list(), Qt::Key_Space);
        QCOMPARE(list->findChild<QLabel*>("walletAlertCount")->text(), oneWallet ? QStringLiteral("1") : QStringLiteral("2"));
        if (oneWallet)
            QCOMPARE(list->model()->index(1).data(WalletAlertModel::ChosenRole).toBool(), true);
        if (const QString shots = qEnvironmentVariable("QOR_SCREENSHOT_DIR"); !shots.isEmpty()) {
            QDir().mkpath(shots);
            list->window()->grab().save(shots + QStringLiteral("/wallet_list_keyboard_%1.png").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        }
        QPointer<WalletAlertView> guard(list);
        QTest::keyClick(list->list(), Qt::Key_Escape);
        QTRY_VERIFY(!guard);
        QVERIFY(d->isVisible()); // Escape closed the list, not the dialog
        QCOMPARE(QApplication::focusWidget(), f);
        QTest::keyClick(f, Qt::Key_Tab);
        QCOMPARE(nameOf(QApplication::focusWidget()), next);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!m_window->findChild<TaskDialogFirstWidget*>() &&
                    !(m_window->findChild<QDialog*>() && m_window->findChild<QDialog*>()->isVisible()));
    }

    // The Wallet page's dialogs, each opened with the keyboard from its button.
    void walletDialogs_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("balance") << "queryBalanceButton" << -1
                                 << QStringList{"关闭", "ETH", "2.请选择代币", "查询"};
        // the transfer fields are named by the captions above them
        QTest::newRow("transfer many to one")
            << "batchTransferButton" << 0
            << QStringList{"多对一转账", "关闭", "Send", "To", "请选择代币", "转账数量", "网络费用", "转账延迟", "转账", "演练"};
        QTest::newRow("transfer one to many")
            << "batchTransferButton" << 1
            << QStringList{"一对多转账", "关闭", "Send", "To", "请选择代币", "转账数量", "网络费用", "转账延迟", "转账", "演练"};
        QTest::newRow("transfer many to many")
            << "batchTransferButton" << 2
            << QStringList{"多对多转账", "关闭", "Send", "请选择代币", "转账数量", "网络费用", "转账延迟", "转账", "演练"};
        const QStringList withdraw{"关闭", "输入代币名称", "输入提币链名称", "输入提币数量",
                                   "Enter number of accounts", "输入延迟数值", "提币"};
        QTest::newRow("OKX withdrawal") << "okxWithdrawButton" << -1 << withdraw;
        QTest::newRow("Binance withdrawal") << "bnWithdrawButton" << -1 << withdraw;
        QTest::newRow("history") << "historyButton" << -1
                                 << QStringList{"关闭", "钱包名字或地址", "全部类型", "全部结果", "日期", "导出CSV",
                                                "历史记录", "交易哈希"};
    }
    void walletDialogs()
    {
        QFETCH(QString, button);
        QFETCH(int, tab);
        QFETCH(QStringList, order);
        showSection(1);
        QWidget* opener = find<QWidget>(qPrintable(button));
        pressByKey(opener);
        QDialog* d = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((d = m_window->findChild<QDialog*>()) && d->isVisible(), 10000);
        if (tab >= 0) {
            auto* transfer = qobject_cast<WalletTransferDialogWidget*>(d);
            QVERIFY(transfer);
            QTRY_VERIFY(d->isAncestorOf(QApplication::focusWidget()));
            // the tabs switch with the arrow keys on the tab bar
            transfer->tabBar()->setFocus(Qt::TabFocusReason);
            for (int k = 0; k < tab; ++k)
                QTest::keyClick(transfer->tabBar(), Qt::Key_Right);
            QCOMPARE(transfer->tabBar()->currentIndex(), tab);
            // the old form goes on the next turn; the walk must not meet it
            QTRY_COMPARE(transfer->findChildren<TransferForm*>().size(), 1);
        }
        checkWalk(d, order);
        // Escape closes it, and the keyboard goes back to the window
        QPointer<QDialog> guard(d);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!guard || !guard->isVisible());
        QTRY_VERIFY(m_window->isAncestorOf(QApplication::focusWidget()));
    }

    // Enter or Space on the focused button presses it: the submit buttons check their forms, the close
    // icon closes.
    void buttonsPressedByKeys()
    {
        showSection(1);
        walletfx::ToastRecorder toasts;
        pressByKey(find<QWidget>("okxWithdrawButton"));
        auto* w = waitForDialog<WalletWithdrawDialogWidget>();
        QVERIFY(w);
        QTRY_VERIFY(w->isAncestorOf(QApplication::focusWidget()));
        focusOn(w, QStringLiteral("提币"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_COMPARE(toasts.last(), QStringLiteral("提币链不能为空"));
        QVERIFY(w->isVisible());
        focusOn(w, QStringLiteral("关闭"));
        QPointer<QDialog> guard(w);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!guard || !guard->isVisible());

        pressByKey(find<QWidget>("queryBalanceButton"));
        auto* b = waitForDialog<WalletBalanceDialogWidget>();
        QVERIFY(b);
        QTRY_VERIFY(b->isAncestorOf(QApplication::focusWidget()));
        focusOn(b, QStringLiteral("查询"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(toasts.last(), QStringLiteral("未找到RPC地址，请前往设置添加"));
        b->close();
    }

    // The delete question: the safe answer has the focus, Tab goes between the two answers, Escape keeps
    // the wallets, Enter on "删除" deletes them.
    void deleteQuestion()
    {
        showSection(1);
        auto& wallets = importWalletDataProvider(*m_ref);
        if (!wallets.state().isAllActive)
            QTest::mouseClick(find<QWidget>("selectAllBox"), Qt::LeftButton);
        QCOMPARE(wallets.state().selectAccounts.size(), 5);
        pressByKey(find<QWidget>("deleteWalletsButton"));
        auto* box = waitForDialog<QMessageBox>();
        QVERIFY(box);
        QTRY_COMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("取消"));
        checkWalk(box, {"删除", "取消"});
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!m_window->findChild<QMessageBox*>());
        QCOMPARE(wallets.state().wallets.size(), 5);

        pressByKey(find<QWidget>("deleteWalletsButton"));
        box = waitForDialog<QMessageBox>();
        QVERIFY(box);
        QTRY_VERIFY(box->isAncestorOf(QApplication::focusWidget()));
        focusOn(box, QStringLiteral("删除"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(wallets.state().wallets.isEmpty());
    }
};

QTEST_MAIN(TstTabOrderDialogs)
#include "tst_tab_order_dialogs.moc"
