// Renders the Task page with rows in all four states and the new-task dialog with each of its five
// forms into PNG files, with a throw-away database and wallet list.
// Usage: qor_screenshots_tasks <output dir> <work dir>
#include "app/main_window.h"
#include "app/theme.h"
#include "config/script_runtime.h"
#include "pages/home_page.h"
#include "provider/provider_container.h"
#include "provider/task_list_provider.h"
#include "support/task_dialog_driver.h"
#include "support/task_wallets.h"
#include "utils/preferences.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>

namespace {
// Keeps the event loop running for ms milliseconds, so that layout, painting and toast timers go
// on between the steps of main().
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Grabs w together with its child widgets. The calls below pass the main window even while a task
// dialog is open, as that dialog is drawn inside it.
void save(QWidget* w, const QString& dir, const QString& name)
{
    wait(300);
    const QString path = dir + QLatin1Char('/') + name;
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("QOR"));
    QCoreApplication::setApplicationName(QStringLiteral("QOR"));
    QApplication app(argc, argv);
    theme::apply(app);
    if (argc < 3) {
        std::fprintf(stderr, "usage: qor_screenshots_tasks <output dir> <work dir>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Only the work directory gets a subdirectory of its own; the pictures go straight into the
    // output directory.
    const QString work = QString::fromLocal8Bit(argv[2]) + QStringLiteral("/tasks");
    QDir().mkpath(out);
    QDir().mkpath(work);
    // Done before the container and the window are built, so that they start with the preferences
    // file in the work directory.
    SharedPreferencesManager::sharedInstance().useFile(work + QStringLiteral("/prefs.ini"));
    ScriptRuntime::instance().setPythonOverride(QStringLiteral("python3"));

    ProviderContainer container;
    MainWindow window(&container);
    window.resize(1440, 960);
    window.show();
    QFile::remove(work + QStringLiteral("/qor.db"));
    // The 12 wallets cover the eight rows below, which use indexes 0 to 7, and the range 1-3 typed
    // into the forms.
    if (!tasktest::importWallets(container, work, 12)) {
        std::fprintf(stderr, "could not import the wallets\n");
        return 1;
    }
    HomePage* home = window.homePage();
    home->setCurrentIndex(0);
    auto* page = home->findChild<TaskPage*>();
    TaskListNotifier& list = taskListProvider(container, 0);
    const auto wallets = importWalletDataProvider(container).state().wallets;
    struct Shown { const char* status; const char* log; };
    // Entry i describes row i, so the table and the loop bound of 8 must change together. A null
    // status or log leaves what addTask() set, which is how rows 3 and 7 show the fourth state.
    const Shown shown[] = {
        {"success", "完成tx"}, {"progress", "txHash:0x9c1f1d6c0b2e7a51f3c4f9a0e58f2d6a7b8c9d0e1f2a3b4c5d6e7f8091a2b3c4"},
        {"fail", "error info: insufficient funds for gas * price + value"}, {nullptr, nullptr},
        {"success", "完成tx"}, {"progress", "当前gas高于设定gas，请等待"}, {"fail", nullptr}, {nullptr, nullptr},
    };
    for (int i = 0; i < 8; ++i) {
        // Even rows get the EVM contract kind and odd rows the zksync one, so both appear on the
        // page.
        TaskItem row;
        row.category = i % 2 ? QStringLiteral("zksync交互") : QStringLiteral("EVM链合约交互");
        row.method = i % 2 ? QStringLiteral("syncswap swap") : QStringLiteral("ARB");
        row.amount = QStringLiteral("0.01");
        row.taskDelay = QStringLiteral("10-100");
        row.gas = QStringLiteral("0");
        row.model = wallets.value(i);
        list.addTask(row);
        // The row just added is the last one; status and log are set on this list entry, after
        // adding.
        auto r = list.state().data.last();
        // Turns the text into its enum value by comparing names: for "success" the first pass does
        // not match and the second sets the status.
        for (TaskStatus st : {TaskStatus::progress, TaskStatus::success, TaskStatus::fail})
            if (shown[i].status && taskStatusName(st) == QString::fromUtf8(shown[i].status))
                r->status = st;
        if (shown[i].log)
            r->log = QString::fromUtf8(shown[i].log);
    }
    // The result of find() is dereferenced, so tasks 2 and 5 must already be in the list.
    list.selectedOne(*list.find(2));
    list.selectedOne(*list.find(5));
    wait(3000); // let the start-up toasts fade
    save(&window, out, QStringLiteral("task_page.png"));

    for (const tasktest::PictureForm& f : tasktest::pictureForms()) {
        auto* d = tasktest::openCreate(*page);
        // The kind comes first, because the fields filled next belong to the form it brings up.
        tasktest::chooseKind(d, QString::fromUtf8(f.kind), QString::fromUtf8(f.option));
        tasktest::typeWallets(d->form(), QStringLiteral("1-3"));
        tasktest::type(d->form(), QStringLiteral("input_taskDelay"), QStringLiteral("10-100"));
        save(&window, out, QString::fromLatin1(f.file));
        d->close();
        // Lets the events of the closed dialog be handled before the next one opens.
        wait(50);
    }
    return 0;
}
