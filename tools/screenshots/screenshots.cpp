// Renders the main window on each section, the balance dialog with its chain menu, a wallet list of 20
// wallets with balances and banners, and the History view with its kind drop-down into PNG files,
// against a local fake node, with a throw-away database and run journal.
// Usage: qor_screenshots <output dir> <work dir>
#include "app/main_window.h"
#include "app/theme.h"
#include "components/common/palette.h"
#include "config/script_runtime.h"
#include "components/wallet/wallet_balance_dialog.h"
#include "components/wallet/wallet_list_view.h"
#include "components/wallet/wallet_runner_hooks.h"
#include "pages/home_page.h"
#include "provider/all_balance_provider.h"
#include "provider/app_init_info.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "support/wallet_fake_rpc.h"
#include "support/wallet_fixtures.h"
#include "components/common/chain_chooser.h"
#include "components/common/toast_layer.h"
#include "components/history/history_dialog_widget.h"
#include "utils/run_journal.h"
#include <QComboBox>
#include <QMenu>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <cstdio>

namespace {
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool save(QWidget* w, const QString& dir, const QString& name)
{
    wait(300);
    const QString path = dir + QLatin1Char('/') + name;
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// The window dimmed with a dialog drawn over it at its place.
void saveOver(QWidget* window, QWidget* dialog, const QString& dir, const QString& name)
{
    wait(300);
    QPixmap shot = window->grab();
    {
        QPainter p(&shot);
        p.fillRect(shot.rect(), palette::kStillShade);
        p.drawPixmap(window->mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0))), dialog->grab());
    }
    const QString path = dir + QLatin1Char('/') + name;
    std::printf("%s %s\n", shot.save(path) ? "wrote" : "FAILED", qPrintable(path));
}

QString hashText(int i) { return QStringLiteral("0x") + QString::number(i, 16).rightJustified(64, QLatin1Char('a')); }

// A journal whose last session left two runs open (so the Task page tells that the batch was cut
// off), after finished runs of each outcome; fixed times, so the pictures do not change.
void fillJournal(const QString& dir)
{
    QFile::remove(dir + QLatin1Char('/') + RunJournal::fileName());
    {
        RunJournal j;
        if (!j.open(dir + QLatin1Char('/') + RunJournal::fileName()))
            return;
        const QDateTime base(QDate(2024, 5, 1), QTime(9, 30));
        struct Run {
            const char* wallet;
            const char* kind;
            const char* chain;
            int hashes;
            int outcome; // -1: left open
        } runs[] = {{"w1", "zksync交互", "zkSync", 2, int(JobOutcome::success)},
                    {"w2", "批量转账", "ETH", 1, int(JobOutcome::fail)},
                    {"w3", "Layerswap 跨链", "ARB", 0, int(JobOutcome::stopped)},
                    {"w4", "zksync交互", "zkSync", 3, -1},
                    {"w5", "OKX 提币", "OP", 0, -1}};
        quint64 id = 0;
        for (const Run& r : runs) {
            ++id;
            JobStart s;
            s.id = id;
            s.source = QStringLiteral("task");
            s.kind = QString::fromUtf8(r.kind);
            s.method = QStringLiteral("m");
            s.chain = QString::fromUtf8(r.chain);
            s.walletName = QString::fromUtf8(r.wallet);
            s.walletAddress = walletfx::address(int(id));
            s.arguments = {QStringLiteral("amount=0.1")};
            s.started = base.addSecs(qint64(id) * 60);
            j.jobStarted(s);
            for (int h = 0; h < r.hashes; ++h)
                j.jobTransaction(id, JobTransaction::sent(hashText(int(id) * 10 + h)));
            if (r.outcome >= 0)
                j.jobEnded(id, JobOutcome(r.outcome),
                           r.outcome == int(JobOutcome::success) ? QStringLiteral("完成tx")
                                                                 : QStringLiteral("交易失败(reverted)"));
        }
        (void)j.flush();
        j.close();
    }
    (void)RunJournal::instance().install(dir);
}
}

int main(int argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("QOR"));
    QCoreApplication::setApplicationName(QStringLiteral("QOR"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QOR_VERSION));
    QApplication app(argc, argv);
    theme::apply(app);
    if (argc < 3) {
        std::fprintf(stderr, "usage: qor_screenshots <output dir> <work dir>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString work = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);

    WalletFakeRpc node;
    walletfx::usePrefs(work, node.url());
    QFile::remove(work + QStringLiteral("/qor.db"));
    if (auto r = walletfx::openDatabase(work); !r) {
        std::fprintf(stderr, "database: %s\n", qPrintable(r.error()));
        return 1;
    }
    // a stored RPC for ETH and the shared record, so the settings show filled (masked) fields
    RPC eth;
    eth.rpcName = QStringLiteral("ETH");
    eth.rpcUrl = node.url();
    eth.okexApi = QStringLiteral("key;pass;secret");
    eth.bnApi = QStringLiteral("key;secret");
    eth.capmonsterApi = QStringLiteral("capmonster-key");
    eth.clearCacheStatus = 1;
    eth.closeStatus = 1;
    RPC shared = eth;
    shared.rpcName = shared.rpcUrl = QStringLiteral("rpc");
    (void)DatabaseHelper::instance().addRPC(eth).isOk();
    (void)DatabaseHelper::instance().addRPC(shared).isOk();

    ScriptRuntime::instance().setPythonOverride(QStringLiteral("python3")); // no environment set-up for pictures
    fillJournal(work + QStringLiteral("/journal"));
    ProviderContainer container;
    MainWindow window(&container);
    window.resize(1440, 960);
    // fixed banner states (after the page installed the real runners) and clock for stable pictures
    WalletListView::clock() = [] { return QStringLiteral("2024-05-01 12:00:00"); };
    walletRunnerHook(WalletRunner::transfer).state = [](ProviderContainer&) {
        return RunnerBannerState{true, 18, 2, QStringLiteral(" 钱包 w7 余额不足"), true};
    };
    walletRunnerHook(WalletRunner::okx).state = [](ProviderContainer&) {
        return RunnerBannerState{true, 20, 0, QString(), true};
    };
    walletRunnerHook(WalletRunner::bn).state = [](ProviderContainer&) {
        return RunnerBannerState{true, 19, 1, QStringLiteral(" w3: Insufficient balance"), true};
    };


    window.show();
    HomePage* home = window.homePage();
    wait(500); // first status refresh

    home->setCurrentIndex(0);
    save(&window, out, QStringLiteral("home_task.png"));
    home->setCurrentIndex(2);
    save(&window, out, QStringLiteral("home_setting_empty.png"));
    home->setCurrentIndex(1);
    save(&window, out, QStringLiteral("home_wallet_empty.png"));

    // 20 wallets with balances
    const QString csvPath = walletfx::writeFile(work, QStringLiteral("wallets.csv"), walletfx::csvFile(20));
    ImportWalletDataNotifier::setFilePicker([csvPath] { return std::optional<QString>(csvPath); });
    ImportWalletDataNotifier& wallets = importWalletDataProvider(container);
    (void)wallets.importWallet();
    for (int i = 1; i <= 20; ++i) {
        const double eth = i == 4 ? 0 : i == 9 ? 12345.6 : 0.0137 * i * i;
        node.balances.insert(walletfx::address(i), QStringLiteral("0x") + QString::number(qulonglong(eth * 1e15), 16) + QStringLiteral("000"));
    }
    for (int i = 1; i <= 20; i += 2)
        wallets.setActive(QStringLiteral("w%1").arg(i));
    for (int i = 2; i <= 20; i += 6)
        wallets.setActive(QStringLiteral("w%1").arg(i));
    bool done = false;
    startBalanceQuery(container, QStringLiteral("ETH"), node.url(), std::nullopt, [&] { done = true; });
    appInitInfoProvider(container).updateRPC(node.url(), QStringLiteral("ETH"));
    while (!done)
        wait(50);
    // one failure, shown as FAIL
    node.failAll = true;
    wallets.clearActive();
    wallets.setActive(QStringLiteral("w2"));
    done = false;
    startBalanceQuery(container, QStringLiteral("ETH"), node.url(), std::nullopt, [&] { done = true; });
    while (!done)
        wait(50);
    node.failAll = false;
    for (int i = 1; i <= 20; i += 2)
        wallets.setActive(QStringLiteral("w%1").arg(i));
    allBalanceSuccessProvider(container).set(13, 1);
    home->findChild<WalletListView*>()->redrawBanners();
    save(&window, out, QStringLiteral("home_wallet_list.png"));

    // the balance dialog over the wallet page, with the hover tip
    auto* dialog = WalletBalanceDialogWidget::openOver(&container, home);
    wait(200);
    QPixmap shot = window.grab();
    {
        QPainter p(&shot);
        p.fillRect(shot.rect(), palette::kStillShade);
        const QPoint at = window.mapFromGlobal(dialog->pos());
        p.drawPixmap(at, dialog->grab());
    }
    shot.save(out + QStringLiteral("/balance_dialog.png"));
    std::printf("wrote %s/balance_dialog.png\n", qPrintable(out));
    // its chain menu
    if (auto* chooser = dialog->findChild<ChainChooser*>()) {
        QMenu* menu = chooser->openMenu();
        save(menu, out, QStringLiteral("balance_chain_menu.png"));
        menu->close();
    }
    dialog->close();

    // the History view with a chosen run and its hashes, then its kind drop-down
    auto* history = HistoryDialogWidget::openOver(home);
    for (int i = 0; i < 100 && history->isLoading(); ++i)
        wait(50);
    history->selectRow(1);
    // the run was marked interrupted when the journal was installed: show a fixed end for stable pictures
    history->details()->setText(history->details()->text().replace(
        QRegularExpression(QStringLiteral("结束 [0-9: -]+")), QStringLiteral("结束 2024-05-01 09:40:00 ")));
    saveOver(&window, history, out, QStringLiteral("history_dialog.png"));
    history->kindBox()->showPopup();
    wait(300);
    if (QWidget* popup = QApplication::activePopupWidget())
        save(popup, out, QStringLiteral("history_kind_popup.png"));
    history->kindBox()->hidePopup();
    history->close();

    home->setCurrentIndex(2);
    save(&window, out, QStringLiteral("home_setting.png"));
    return 0;
}
