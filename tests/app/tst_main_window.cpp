// The window, its title bar, the toast layer and the unhandled-error guard, offscreen.
#include "app/guarded_application.h"
#include "app/main_window.h"
#include "app/theme.h"
#include "components/common/confirm_dialog.h"
#include "components/common/toast_layer.h"
#include <QDialog>
#include "components/history/history_dialog_widget.h"
#include "components/task/task_dialog_first_widget.h"
#include "components/transfer/wallet_transfer_dialog_widget.h"
#include "components/wallet/wallet_balance_dialog.h"
#include "components/withdraw/wallet_withdraw_dialog_widget.h"
#include "config/script_runtime.h"
#include "provider/provider_container.h"
#include "support/gui_fixture.h"
#include "support/test_env.h"
#include "utils/global_ref.h"
#include "utils/notices.h"

#include <QAccessible>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <stdexcept>

class TestMainWindow : public QObject, guitest::GuiFixture {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        startGui();
    }

    void windowOptions()
    {
        ProviderContainer ref;
        MainWindow w(&ref);
        w.showCentered();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("QOR"));
        QCOMPARE(w.minimumSize(), QSize(1280, 720)); // fits a 1366 x 768 laptop
        w.resize(800, 600);
        QVERIFY(w.width() >= 1280 && w.height() >= 720);
#ifndef Q_OS_WIN
        QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(w.findChild<QWidget*>("titleBar"));
        QVERIFY(w.findChild<QPushButton*>("minimizeButton"));
#endif
        // the packaged icon, drawn at the sizes window lists and docks ask for
        const QIcon icon = w.windowIcon();
        QVERIFY(!icon.isNull());
        for (const int size : {16, 48, 256}) {
            const QImage img = icon.pixmap(size, size).toImage();
            QCOMPARE(img.size(), QSize(size, size));
            QCOMPARE(img.pixelColor(size / 2, size / 2 - size / 16).alpha(), 255); // the drawing, not a blank
            QCOMPARE(img.pixelColor(0, 0).alpha(), 0);                             // rounded, see-through corners
        }
        QCOMPARE(GlobalRef::instance().ref.data(), &ref); // the home page set the global reference
        // the worker set-up started by the home page told the user, and nothing was lost before the layer existed
        QVERIFY(w.toastLayer()->visibleTexts().contains(QStringLiteral("正在准备Python运行环境...")));
    }

    // Assistive tools see the window as an application frame named after it (its frameless look
    // notwithstanding) and each dialog, separate window or panel over the page, as a dialog.
    void accessibleRolesOfWindowAndDialogs()
    {
        ProviderContainer ref;
        MainWindow w(&ref);
        w.showCentered();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(&w);
        QVERIFY(frame);
        QCOMPARE(frame->role(), QAccessible::Window);
        QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("QOR"));
        // the frame is what the application lists as its window
        QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
        QVERIFY(app && app->indexOfChild(frame) >= 0);
#ifndef Q_OS_WIN
        QVERIFY(w.windowFlags() & Qt::FramelessWindowHint); // the look is unchanged
#endif

        const struct {
            const char* what;
            std::function<QWidget*()> open;
            QAccessible::Role role;
        } dialogs[] = {
            {"new task", [&]() -> QWidget* { return TaskDialogFirstWidget::openOver(&ref, {}, std::nullopt, &w); },
             QAccessible::Dialog},
            {"balance", [&]() -> QWidget* { return WalletBalanceDialogWidget::openOver(&ref, &w); }, QAccessible::Dialog},
            {"transfer", [&]() -> QWidget* { return WalletTransferDialogWidget::openOver(&ref, &w); }, QAccessible::Dialog},
            {"withdrawal", [&]() -> QWidget* { return WalletWithdrawDialogWidget::openOver(&ref, QStringLiteral("okx"), &w); },
             QAccessible::Dialog},
            {"history", [&]() -> QWidget* { return HistoryDialogWidget::openOver(&w); }, QAccessible::Dialog},
            {"question", [&]() -> QWidget* { return askConfirm(&w, QStringLiteral("确定？"), QStringLiteral("删除"), [] {}); },
             QAccessible::AlertMessage},
        };
        for (const auto& d : dialogs) {
            QPointer<QWidget> dialog = d.open();
            QVERIFY2(dialog, d.what);
            QTRY_VERIFY2(dialog->isVisible(), d.what);
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(dialog);
            QVERIFY2(iface, d.what);
            QVERIFY2(iface->role() == d.role, qPrintable(QStringLiteral("%1: role %2").arg(d.what).arg(iface->role())));
            dialog->close();
            if (dialog && !dialog->testAttribute(Qt::WA_DeleteOnClose))
                delete dialog;
        }
        QCOMPARE(frame->role(), QAccessible::Window);
    }

    // While a dialog holds the window, an assistive tool can no more act behind it than the mouse can:
    // Create and the window's close button pressed through their actions do nothing; once the dialog
    // is closed, Create opens the new-task dialog.
    void assistiveToolsCannotActBehindAModalDialog()
    {
        ProviderContainer ref;
        MainWindow w(&ref);
        w.showCentered();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto press = [](QWidget* control) {
            QAccessibleInterface* i = QAccessible::queryAccessibleInterface(control);
            QVERIFY(i && i->actionInterface());
            QVERIFY(i->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
            i->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        };
        QWidget* create = w.findChild<QWidget*>("taskCreate");
        QVERIFY(create);
        QPointer<QWidget> transfer = WalletTransferDialogWidget::openOver(&ref, &w);
        QTRY_VERIFY(transfer && transfer->isVisible());
        press(create);
        press(w.findChild<QPushButton*>("closeButton"));
        QTest::qWait(300); // a pressed button clicks after a short animation
        QVERIFY(!w.findChild<TaskDialogFirstWidget*>());
        QVERIFY(w.isVisible());
        QVERIFY(transfer && transfer->isVisible());
        transfer->close();
        QTRY_VERIFY(!transfer || !transfer->isVisible());
        press(create);
        QTRY_VERIFY(w.findChild<TaskDialogFirstWidget*>());
    }

    void closeButtonEndsTheProgram()
    {
        ProviderContainer ref;
        MainWindow w(&ref);
        w.showCentered();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(w.findChild<QPushButton*>("closeButton"), Qt::LeftButton);
        QTRY_VERIFY(!w.isVisible());
        // closing the only window quits the event loop, and with it the process
        QVERIFY(w.testAttribute(Qt::WA_QuitOnClose));
        QVERIFY(qApp->quitOnLastWindowClosed());
    }

    void toastsShowTogetherAndFade()
    {
        ProviderContainer ref;
        MainWindow w(&ref);
        w.showCentered();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        ToastLayer* layer = w.toastLayer();
        QTRY_VERIFY_WITH_TIMEOUT(layer->visibleTexts().isEmpty(), 4000); // start-up notices gone
        QVERIFY(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
        showToast("导入完成");
        QTest::qWait(500);
        showToast("文件导入失败"); // a new toast does not dismiss the first
        QCOMPARE(layer->visibleTexts(), QStringList({"导入完成", "文件导入失败"}));
        for (QWidget* t : layer->findChildren<QWidget*>("toast")) {
            const QRect g = t->geometry();
            QVERIFY(g.left() >= 50 && g.right() <= w.width() - 50);
            QVERIFY(qAbs(g.center().x() - w.width() / 2) <= 2);
            QVERIFY2(g.height() < 2 * t->fontMetrics().height() + 20 + 4, "a short toast stays on one line");
        }
        // fade in 250 ms, 2.3 s shown, fade out 250 ms
        QTRY_COMPARE_WITH_TIMEOUT(layer->visibleTexts(), QStringList({"文件导入失败"}), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(layer->visibleTexts().isEmpty(), 1500);
        // it follows the window
        w.resize(1600, 1000);
        QCOMPARE(layer->size(), w.size());
    }

    // A toast raised by a dialog that then closes (a refusal, then closing) is not lost with the dialog:
    // it goes on, once, on the main window's layer.
    void toastOfAClosingDialogMovesToTheWindow()
    {
        ProviderContainer ref;
        MainWindow w(&ref);
        w.showCentered();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        ToastLayer* main = w.toastLayer();
        QTRY_VERIFY_WITH_TIMEOUT(main->visibleTexts().isEmpty(), 4000);
        auto* dialog = new QDialog(&w);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->resize(400, 300);
        auto* own = new ToastLayer(dialog);
        dialog->open();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        showToast("未找到BN API信息，请前往setting添加");
        QCOMPARE(own->visibleTexts(), QStringList{"未找到BN API信息，请前往setting添加"});
        QVERIFY(main->visibleTexts().isEmpty());
        dialog->accept();
        QTRY_COMPARE(main->visibleTexts(), QStringList{"未找到BN API信息，请前往setting添加"});
        QVERIFY(main->isVisible());
        // a dialog closed with no toast on it hands nothing on
        auto* quiet = new QDialog(&w);
        new ToastLayer(quiet);
        quiet->open();
        quiet->reject();
        QTest::qWait(50);
        QCOMPARE(main->visibleTexts(), QStringList{"未找到BN API信息，请前往setting添加"});
        delete quiet;
    }

    void unhandledAsyncErrorPrintsOneRunAppLine()
    {
        QStringList console;
        auto c = connect(&Notices::instance(), &Notices::consoleWritten, this, [&](const QString& l) { console << l; });
        QTimer::singleShot(0, this, [] { throw std::runtime_error("status fetch failed"); });
        QTRY_COMPARE(console, QStringList({"runApp: status fetch failed"}));
        QTest::qWait(50);
        QCOMPARE(console.size(), 1);
        disconnect(c);
    }
};

int main(int argc, char** argv)
{
    GuardedApplication app(argc, argv);
    theme::apply(app);
    TestMainWindow t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_main_window.moc"
