// Wallet pickers at 10,000 wallets: "全选" in the drop-down, a typed range "1-10000" and one tick in the
// checklist, each timed from the user's action until the picker, its field and the drop-down have been
// redrawn. Target: under 100 ms each.
#include "components/selectors/wallet_account_select_view.h"
#include "components/selectors/wallet_address_view.h"
#include "components/selectors/wallet_alert_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <cstdio>

namespace {
// Times the wallet pickers by calling their own methods in place of mouse and keyboard input. main
// puts one picker of each kind into a shared window and passes both through run three times; run
// performs the actions in a fixed order, each wrapped in timed, which forces the repaint before it
// reads the clock. The chosen counts are printed beside the times, so that a fast action that
// selected nothing is noticed.
QList<Wallet> makeWallets(int n)
{
    QList<Wallet> out;
    out.reserve(n);
    for (int i = 1; i <= n; ++i) {
        Wallet w;
        w.serialNum = i;
        w.accountName = QStringLiteral("account%1").arg(i);
        // Hexadecimal, padded with zeros to 40 digits: wallet 255 ends in "ff" after 38 zeros.
        w.address = QStringLiteral("0x%1").arg(i, 40, 16, QLatin1Char('0'));
        out << w;
    }
    return out;
}

// Runs action, then lets the window lay out and paint; returns the milliseconds taken.
double timed(QWidget* window, const std::function<void()>& action)
{
    QElapsedTimer t;
    t.start();
    action();
    window->repaint();
    QApplication::processEvents();
    return double(t.nsecsElapsed()) / 1e6;
}

void run(const char* name, WalletPicker* picker, QWidget* window, const QList<Wallet>& all)
{
    // The source refers to the caller's list without copying it, and the picker may keep the
    // function after run returns. The list must therefore outlive the pickers; main declares it
    // before the window that owns them.
    picker->setWalletSource([&all] { return all; });
    WalletAlertView* alert = nullptr;
    const double open = timed(window, [&] { alert = picker->openDropDown(); });
    const double selectAll = timed(window, [&] { alert->tapSelectAll(); });
    // Read here because the next tapSelectAll switches the selection off again.
    const int afterAll = int(picker->chosen().size());
    const double deselect = timed(window, [&] { alert->tapSelectAll(); });
    const double tick = timed(window, [&] { alert->tapRow(5000); });
    alert->close();
    QApplication::processEvents();
    // Clears the row ticked above, so that the range starts from an empty selection and the last
    // count belongs to it alone.
    picker->deselectAll();
    const double range = timed(window, [&] {
        // The text is set by code, not typed, so the edit is marked by hand before it is
        // committed; keep these three calls in this order.
        picker->field()->setText(QStringLiteral("1-10000"));
        picker->markEdited();
        picker->commitEdit();
    });
    std::printf("%-24s open %6.1f ms  select all %7.1f ms (%d chosen)  deselect all %6.1f ms  one tick %6.1f ms  "
                "range 1-10000 %7.1f ms (%d chosen)\n",
                name, open, selectAll, afterAll, deselect, tick, range, int(picker->chosen().size()));
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QList<Wallet> all = makeWallets(10000);
    QWidget window;
    window.resize(1280, 720);
    auto* lay = new QVBoxLayout(&window);
    auto* account = new WalletAccountSelectView({}, true, false, &window);
    auto* address = new WalletAddressView({}, {}, &window);
    lay->addWidget(account);
    lay->addWidget(address);
    lay->addStretch(1);
    window.show();
    QApplication::processEvents();
    std::printf("wallet pickers, %d wallets (target: each action under 100 ms)\n", int(all.size()));
    // Each round prints its own figures instead of a mean, so a cost that arises only on first use
    // stays visible.
    for (int round = 0; round < 3; ++round) {
        run("WalletAccountSelectView", account, &window, all);
        run("WalletAddressView", address, &window, all);
    }
    return 0;
}
