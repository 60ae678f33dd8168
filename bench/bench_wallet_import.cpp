// Wallet list at scale: importing 10,000 wallets through the Wallet page (parse, encrypt, store, list
// shown), and filtering them per keystroke in the page's search field (model reset and repaint included).
#include "app/main_window.h"
#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/wallet/wallet_list_view.h"
#include "config/script_runtime.h"
#include "pages/home_page.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "support/wallet_fixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <algorithm>
#include <cstdio>

// One key press as the user types it.
static void key(QWidget* w, int key, const QString& text)
{
    // sendEvent delivers directly and returns after the widget has handled the event, so events on
    // the stack are enough and the caller's timing includes the handling.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    // Preferences, database and data directory all point into the temporary directory, and must do
    // so before the window is created.
    walletfx::usePrefs(dir);
    if (auto r = walletfx::openDatabase(dir); !r) {
        std::fprintf(stderr, "database: %s\n", qPrintable(r.error()));
        return 1;
    }
    ScriptRuntime::instance().setPythonOverride(QStringLiteral("python3"));
    ScriptRuntime::instance().setDataDir(dir + QStringLiteral("/data"));
    constexpr int kWallets = 10000;
    const QString csv = walletfx::writeFile(dir, QStringLiteral("w.csv"), walletfx::csvFile(kWallets));
    // Replaces the file dialog with a function that returns the prepared CSV at once; without it
    // the click below would wait for a user. The path is captured by value.
    ImportWalletDataNotifier::setFilePicker([csv] { return std::optional<QString>(csv); });

    ProviderContainer ref;
    MainWindow window(&ref);
    window.show();
    // Several rounds, since handling one event can post others; this keeps start-up work out of
    // the import time.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    window.homePage()->setCurrentIndex(1);
    QApplication::processEvents();

    // The button here and the search field below are found by object name, so renaming either in
    // the page breaks this benchmark.
    auto* button = window.findChild<CommonButton*>(QStringLiteral("importWalletButton"));
    QElapsedTimer t;
    t.start();
    // click runs the connected handlers before it returns, and repaint draws at once instead of
    // queuing an update. The time is therefore complete only as long as the import itself finishes
    // inside the click.
    button->click();
    window.repaint(); // the list shown
    const double importMs = t.nsecsElapsed() / 1e6;
    const auto& s = importWalletDataProvider(ref).state();
    std::printf("import of %d wallets through the page (parse, encrypt, store, list shown): %.0f ms (target < 2000 ms)%s\n",
                int(s.wallets.size()), importMs, s.wallets.size() == kWallets ? "" : "  WRONG COUNT");
    // Reads the rows back from the database, as a check apart from the list in memory; -1 means
    // that the read failed.
    auto stored = DatabaseHelper::instance().getWallets();
    std::printf("  stored rows: %d\n", stored ? int(stored.value().size()) : -1);

    auto* search = window.findChild<SearchInput*>(QStringLiteral("walletSearch"));
    search->setFocus();
    const char* typed = "w1234";
    QList<double> perKey;
    // Three rounds of five characters and five erasures give 30 samples. Each round ends with an
    // empty field, so the next starts from the unfiltered list.
    for (int round = 0; round < 3; ++round) {
        for (const char* c = typed; *c; ++c) {
            t.restart();
            // Qt's codes for letter keys are the upper-case characters, so "w" is sent with the
            // code of "W" and the text "w"; digits are unchanged by toUpper.
            key(search, QChar(*c).toUpper().unicode(), QString(QChar(*c)));
            window.repaint();
            perKey.append(t.nsecsElapsed() / 1e6);
        }
        // The count must match the length of the typed text, five characters, or the field would
        // not be empty for the next round.
        for (int i = 0; i < 5; ++i) {
            t.restart();
            key(search, Qt::Key_Backspace, QString());
            window.repaint();
            perKey.append(t.nsecsElapsed() / 1e6);
        }
    }
    // Sorting puts the median at index 15 of 30, the upper of the two middle values, and the
    // maximum last.
    std::sort(perKey.begin(), perKey.end());
    double sum = 0;
    for (double v : perKey)
        sum += v;
    std::printf("filter at %d wallets per keystroke (typing \"%s\" and erasing it, x3, repaint included): "
                "mean %.1f ms, median %.1f ms, max %.1f ms (target < 30 ms)\n",
                kWallets, typed, sum / perKey.size(), perKey.at(perKey.size() / 2), perKey.last());
    return 0;
}
