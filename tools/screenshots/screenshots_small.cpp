// Renders the window at its smallest size, 1280 x 720, on each page and with every dialog over it, and
// checks that nothing is cut: each dialog lies inside the window and its action button is in sight.
// Usage: qor_screenshots_small <output dir> <work dir>   (exit status 1 when something does not fit)
#include "app/main_window.h"
#include "app/theme.h"
#include "components/common/common_button.h"
#include "components/common/custom_tab_bar.h"
#include "components/common/palette.h"
#include "components/selectors/wallet_account_select_view.h"
#include "components/selectors/wallet_alert_view.h"
#include "components/transfer/wallet_transfer_dialog_widget.h"
#include "components/wallet/wallet_balance_dialog.h"
#include "components/withdraw/wallet_withdraw_dialog_widget.h"
#include "config/script_runtime.h"
#include "pages/home_page.h"
#include "provider/app_init_info.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "support/task_dialog_driver.h"
#include "support/wallet_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPainter>
#include <QTabBar>
#include <QTimer>
#include <cstdio>

namespace {
// Raised only by report() and read at the end of main(), where it decides the exit status. It
// counts layout checks; whether a PNG could be written is only printed.
int g_problems = 0;

// Runs a nested event loop for ms milliseconds, so timers, layout and paint events are handled
// while main() stands at this call. Blocking the thread instead would leave them queued, and the
// sizes read afterwards would be stale.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A failed check is counted and printed but does not stop the run, so the later pages and dialogs
// are still rendered and checked.
void report(bool ok, const QString& what)
{
    if (!ok)
        ++g_problems;
    // Both words are padded to five characters, which keeps the descriptions in one column.
    std::printf("%s %s\n", ok ? "fits " : "CUT  ", qPrintable(what));
}

// w's rectangle in window coordinates lies inside the window.
bool inside(QWidget* window, QWidget* w)
{
    // mapTo() needs window to be an ancestor of w, so this test is for widgets inside the main
    // window; a dialog with a window of its own goes through inWindowOf(). Touching the edge still
    // counts as inside: in a window 1280 wide, a button 100 wide at x = 1180 ends on pixel 1279
    // and fits, while at x = 1181 it does not.
    const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
    return window->rect().contains(r);
}

// The same test for a top-level widget. It has no parent chain to map through, so its corner goes
// to screen coordinates and back into those of the window.
bool inWindowOf(QWidget* window, QWidget* top)
{
    const QRect r(window->mapFromGlobal(top->mapToGlobal(QPoint(0, 0))), top->size());
    return window->rect().contains(r);
}

void save(QWidget* window, const QString& dir, const QString& name, QWidget* dialog = nullptr)
{
    // Gives pending layout and repaint events time to run before the picture is taken.
    wait(250);
    QPixmap shot = window->grab();
    if (dialog) { // a dialog is a window of its own: draw it where it stands over the main window
        QPainter p(&shot);
        // The shade goes on before the dialog, so only the window behind it is dimmed. The painter
        // ends with this block, before the pixmap is saved.
        p.fillRect(shot.rect(), palette::kStillShade);
        p.drawPixmap(window->mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0))), dialog->grab());
    }
    const QString path = dir + QLatin1Char('/') + name;
    std::printf("%s %s\n", shot.save(path) ? "wrote" : "FAILED", qPrintable(path));
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("QOR"));
    QCoreApplication::setApplicationName(QStringLiteral("QOR"));
    QApplication app(argc, argv);
    theme::apply(app);
    if (argc < 3) {
        std::fprintf(stderr, "usage: qor_screenshots_small <output dir> <work dir>\n");
        return 2;
    }
    // The subdirectories keep these pictures, the database and the preferences apart from those of
    // another tool started with the same two arguments.
    const QString out = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/small");
    const QString work = QString::fromLocal8Bit(argv[2]) + QStringLiteral("/small");
    QDir().mkpath(out);
    QDir().mkpath(work);
    walletfx::usePrefs(work);
    // Must come before openDatabase(), so that wallets from an earlier run do not add to the ones
    // imported below.
    QFile::remove(work + QStringLiteral("/qor.db"));
    if (auto r = walletfx::openDatabase(work); !r) {
        std::fprintf(stderr, "database: %s\n", qPrintable(r.error()));
        return 1;
    }
    ScriptRuntime::instance().setPythonOverride(QStringLiteral("python3"));
    ScriptRuntime::instance().setDataDir(work + QStringLiteral("/data"));

    ProviderContainer container;
    MainWindow window(&container);
    window.resize(MainWindow::kMinWidth, MainWindow::kMinHeight);
    window.show();
    wait(300);
    // The size is read back after show(), because the minimum size of the contents or the window
    // system can make the window larger than asked. The expected size is written as numbers, so a
    // change of kMinWidth or kMinHeight is reported too.
    report(window.size() == QSize(1280, 720), QStringLiteral("window is 1280 x 720 (%1 x %2)").arg(window.width()).arg(window.height()));
    HomePage* home = window.homePage();

    // 20 wallets, one with a very long name, and a current chain
    QByteArray csv = walletfx::csvFile(20);
    // Appended as row 21 behind the 20 generated rows, so it relies on the text from csvFile()
    // ending with a line break.
    csv += "21," + QByteArray("a-very-long-account-name-that-goes-on-and-on-and-on-and-on-and-on") + "," +
           walletfx::address(21).toUtf8() + ",key21,,,,,\r\n";
    const QString csvPath = walletfx::writeFile(work, QStringLiteral("wallets.csv"), csv);
    // Has to be set before importWallet(), which then gets this path instead of asking the user
    // for a file.
    ImportWalletDataNotifier::setFilePicker([csvPath] { return std::optional<QString>(csvPath); });
    (void)importWalletDataProvider(container).importWallet();
    appInitInfoProvider(container).updateRPC(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("ETH"));
    wait(2800); // the start-up toasts fade

    // The order follows the page indexes of HomePage: 0 is the Task page, 1 the Wallet page and 2
    // the Setting page. The calls to setCurrentIndex() further down use the same numbers.
    const char* pages[] = {"page_task.png", "page_wallet.png", "page_setting.png"};
    for (int i = 0; i < 3; ++i) {
        home->setCurrentIndex(i);
        save(&window, out, QString::fromLatin1(pages[i]));
    }
    // every button of the Wallet page in sight
    home->setCurrentIndex(1);
    // The page has just been switched; its layout must settle before button positions are read.
    wait(100);
    for (const char* name : {"deleteWalletsButton", "clearSelectionButton", "importWalletButton", "queryBalanceButton",
                             "batchTransferButton", "okxWithdrawButton", "bnWithdrawButton"}) {
        auto* b = window.findChild<CommonButton*>(QLatin1String(name));
        // A button that is not found counts as a failure. isVisible() stays true for a widget that
        // lies partly or wholly beyond the edge, so its rectangle is tested as well.
        report(b && b->isVisible() && inside(&window, b), QStringLiteral("wallet page button ") + QLatin1String(name));
    }
    home->setCurrentIndex(2);
    wait(100);
    if (auto* b = window.findChild<CommonButton*>(QStringLiteral("saveButton")))
        report(b->isVisible() && inside(&window, b), QStringLiteral("setting page 保存"));

    // the new-task dialog with each form: Save and Clear All in sight
    home->setCurrentIndex(0);
    auto* page = home->findChild<TaskPage*>();
    for (const tasktest::PictureForm& f : tasktest::pictureForms()) {
        // Each form gets a fresh dialog, so nothing typed for one kind carries over into the next
        // picture.
        auto* d = tasktest::openCreate(*page);
        tasktest::chooseKind(d, QString::fromUtf8(f.kind), QString::fromUtf8(f.option));
        tasktest::typeWallets(d->form(), QStringLiteral("1-3"));
        wait(100);
        for (const char* name : {"taskSave", "taskClearAll"}) {
            auto* b = d->findChild<CommonButton*>(QLatin1String(name));
            // This dialog lives inside the main window, so its buttons can be mapped with
            // inside(), and the save() below needs no dialog argument: grabbing the window already
            // includes it.
            report(b && b->isVisible() && inside(&window, b),
                   QStringLiteral("task dialog %1: %2").arg(QString::fromUtf8(f.kind), QLatin1String(name)));
        }
        save(&window, out, QString::fromLatin1(f.file));
        d->close();
        wait(50);
    }

    // the Wallet page's dialogs
    home->setCurrentIndex(1);
    wait(100);
    auto* balance = WalletBalanceDialogWidget::openOver(&container, home);
    wait(100);
    // Unlike the task dialog, this one is a separate window, hence inWindowOf() here and the
    // dialog passed to save().
    report(inWindowOf(&window, balance), QStringLiteral("balance dialog"));
    save(&window, out, QStringLiteral("dialog_balance.png"), balance);
    balance->close();

    auto* transfer = WalletTransferDialogWidget::openOver(&container, home);
    const char* tabs[] = {"dialog_transfer_more_one.png", "dialog_transfer_one_more.png", "dialog_transfer_more_more.png"};
    // One dialog serves all three tabs. Its place and height are measured again after each switch,
    // and the height is printed to help find a tab that is too tall.
    for (int i = 0; i < 3; ++i) {
        transfer->tabBar()->setCurrentIndex(i);
        wait(150);
        auto* button = transfer->findChild<CommonButton*>(QStringLiteral("transferButton"));
        // Two steps put the button in sight: the dialog lies in the window, and the button lies in
        // the dialog. The null test stands before mapTo() is called on the button.
        report(inWindowOf(&window, transfer) && button && button->isVisible()
                   && transfer->rect().contains(QRect(button->mapTo(transfer, QPoint(0, 0)), button->size())),
               QStringLiteral("transfer dialog tab %1 (%2 high)").arg(i).arg(transfer->height()));
        save(&window, out, QString::fromLatin1(tabs[i]), transfer);
    }
    transfer->close();

    for (const char* kind : {"okx", "bn"}) {
        auto* w = WalletWithdrawDialogWidget::openOver(&container, QString::fromLatin1(kind), home);
        wait(150);
        auto* button = w->findChild<CommonButton*>(QStringLiteral("withdrawButton"));
        report(inWindowOf(&window, w) && button && w->rect().contains(QRect(button->mapTo(w, QPoint(0, 0)), button->size())),
               QStringLiteral("withdraw dialog %1 (%2 high)").arg(QLatin1String(kind)).arg(w->height()));
        save(&window, out, QStringLiteral("dialog_withdraw_%1.png").arg(QLatin1String(kind)), w);
        if (QLatin1String(kind) == QLatin1String("okx")) {
            // the wallet drop-down: its panel inside the dialog
            auto* picker = w->findChild<WalletAccountSelectView*>(QStringLiteral("withdrawPicker"));
            WalletAlertView* alert = picker->openDropDown();
            wait(150);
            // The panel is a descendant of the dialog, so it is measured against the dialog and
            // appears in the dialog's own picture below.
            report(w->rect().contains(QRect(alert->panel()->mapTo(w, QPoint(0, 0)), alert->panel()->size())),
                   QStringLiteral("withdraw dialog wallet drop-down"));
            save(&window, out, QStringLiteral("dialog_withdraw_okx_dropdown.png"), w);
            alert->close();
        }
        w->close();
        wait(50);
    }
    std::printf("%d problem(s)\n", g_problems);
    // The count is reduced to 0 or 1 because many systems keep only the low 8 bits of an exit
    // status, where 256 problems would read as success.
    return g_problems ? 1 : 0;
}
