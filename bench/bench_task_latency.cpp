// Event-loop latency of the Task page while 10 jobs each print 200 lines per second into a list of
// 10,000 rows (the page shown, offscreen). A 5 ms timer measures how late the loop serves it; the
// figure is the 99th percentile of that lateness.
#include "components/task/task_list_model.h"
#include "components/task/task_project_view.h"
#include "config/script_runtime.h"
#include "pages/task_page.h"
#include "provider/provider_container.h"
#include "provider/task_list_provider.h"
#include "support/task_support.h"
#include "utils/global_ref.h"
#include "utils/preferences.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

// Builds a task list in which only the last ten rows are selected, shows it on a real Task page,
// then starts those rows and samples a timer until none is pending. List, jobs, page and probe
// share this one thread and its event loop, so time spent on row updates and painting shows up as
// lateness. Preferences, interpreter and script are set before the list is created, and the global
// reference before the first row is added.
int main(int argc, char** argv)
{
    // Keeps a platform chosen by the caller and falls back to offscreen. It has to precede
    // QApplication, which loads the platform plugin in its constructor.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(assets);
    QTemporaryDir dir;
    SharedPreferencesManager::sharedInstance().useFile(dir.filePath("prefs.ini"));
    // The limit equals the number of selected rows, so all ten can run at the same time.
    SharedPreferencesManager::sharedInstance().setTaskMaxNum(10);
    ScriptRuntime::instance().setPythonOverride(QStringLiteral("python3"));
    ScriptRuntime::instance().execMap[int(ExecEnum::task)] = tasktest::fixtureScript();

    ProviderContainer ref;
    GlobalRef::instance().ref = &ref;
    TaskListNotifier& n = taskListProvider(ref, 0);
    n.rpcSource = [] { return tasktest::zkRpc(); };
    QElapsedTimer fill;
    fill.start();
    for (int i = 1; i <= 9990; ++i)
        n.addTask(tasktest::jobRow(i, QString()));
    const int seconds = 5;
    for (int i = 9991; i <= 10000; ++i) {
        // With 5 seconds this gives "lines=1000@200": 1,000 lines at 200 per second for each job.
        n.addTask(tasktest::jobRow(i, QStringLiteral("lines=%1@200").arg(200 * seconds)));
        n.selectedOne(*n.find(i));
    }
    TaskPage page(&ref);
    page.resize(1400, 900);
    page.show();
    // The clock began before the first addTask, so this figure also covers building and showing
    // the page.
    const double fillMs = fill.nsecsElapsed() / 1e6;
    // Show the running rows, so each line repaints a visible row.
    QListView* lv = page.projectView(0)->listView();
    lv->scrollToBottom();
    QApplication::processEvents();

    int lines = 0;
    QObject::connect(&n, &TaskListNotifier::published, [&](const TaskListChange& c) {
        if (c.kind == TaskListChange::rows)
            ++lines;
    });
    std::vector<double> late;
    QElapsedTimer clock;
    clock.start();
    qint64 expected = 5'000'000;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        late.push_back(std::max<qint64>(0, now - expected) / 1e6);
        // Counted from the actual firing, so a delay is recorded once and does not carry over into
        // the samples after it.
        expected = now + 5'000'000;
    });
    // Started before startTask, so any time that call holds the thread counts as lateness in the
    // first sample.
    tick.start(5);
    QElapsedTimer t;
    t.start();
    n.startTask();
    QEventLoop loop;
    QTimer poll;
    // Leaves the loop only when no start is under way and nothing is pending. The check runs every
    // 20 ms, so the printed duration can exceed the real one by about that much.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!n.startInProgress() && n.pendingCount() == 0)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    tick.stop();
    std::sort(late.begin(), late.end());
    // Expects sorted samples: with 1,000 of them, 0.99 picks index 990. The bound covers p = 1,
    // and an empty list gives 0.
    auto pct = [&](double p) { return late.empty() ? 0.0 : late[std::min(late.size() - 1, size_t(p * late.size()))]; };
    std::printf("task list latency: 10 jobs x 200 lines/s into 10,000 rows for %.1f s (%d row updates)\n",
                t.nsecsElapsed() / 1e9, lines);
    std::printf("  event-loop lateness of a 5 ms timer: p50 %.2f ms, p99 %.2f ms (target < 30 ms), max %.2f ms\n",
                pct(0.5), pct(0.99), late.empty() ? 0.0 : late.back());
    std::printf("  filling the list with 10,000 rows: %.0f ms\n", fillMs);
    return 0;
}
