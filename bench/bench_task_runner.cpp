// The task runner's throughput: 200 rows of a 0.2 s stand-in job at the limit of 10 jobs at once.
// The ideal is 20 waves of 0.2 s = 4 s; the figure is the measured total as a ratio to it. A second
// figure uses a job that lasts 0.2 s counted from its process start (interpreter start-up included),
// to show the runner's own share apart from the interpreter's start-up.
#include "config/script_runtime.h"
#include "provider/provider_container.h"
#include "provider/task_list_provider.h"
#include "support/task_support.h"
#include "utils/preferences.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {
double runOnce(ScriptRuntime& rt, const QString& job)
{
    ProviderContainer ref;
    TaskListNotifier& n = taskListProvider(ref, 0);
    n.runtime = &rt;
    n.rpcSource = [] { return tasktest::zkRpc(); };
    for (int i = 1; i <= 200; ++i) {
        n.addTask(tasktest::jobRow(i, job));
        n.selectedOne(*n.find(i));
    }
    QElapsedTimer t;
    t.start();
    n.startTask();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!n.startInProgress() && n.pendingCount() == 0)
            loop.quit();
    });
    poll.start(2);
    loop.exec();
    const double s = t.nsecsElapsed() / 1e9;
    int ok = 0;
    for (const auto& r : n.state().data)
        ok += r->status == TaskStatus::success;
    if (ok != 200)
        std::printf("  warning: %d of 200 rows succeeded\n", ok);
    return s;
}

// Interpreter start-up: a bare `python -c pass` of the worker environment, median of 10.
double interpreterStart()
{
    std::vector<double> v;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start(testenv::python(), {QStringLiteral("-c"), QStringLiteral("pass")});
        p.waitForFinished();
        v.push_back(t.nsecsElapsed() / 1e9);
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SharedPreferencesManager::sharedInstance().useFile(dir.filePath("prefs.ini"));
    SharedPreferencesManager::sharedInstance().setTaskMaxNum(10);
    ScriptRuntime rt;
    tasktest::useFixture(rt);
    qputenv("QOR_TASK_EVENTS", QByteArray());
    const double start = interpreterStart();
    // Quiet the per-line console echo of the runner for the measurement.
    const double wall = runOnce(rt, QStringLiteral("sleep=0.2;marker"));
    std::printf("task runner: 200 rows x 0.2 s job, limit 10: %.3f s total, ratio to ideal 4 s = %.3f (target < 1.15)\n",
                wall, wall / 4.0);
    std::printf("  interpreter start-up (python -c pass, median): %.1f ms per job -> %.3f s over 20 waves\n",
                start * 1000, start * 20);
    std::printf("  runner overhead beyond sleep + interpreter start: %.1f ms per wave\n",
                (wall - 4.0 - start * 20) / 20 * 1000);
    const double wall2 = runOnce(rt, QStringLiteral("until=0.2;marker"));
    std::printf("task runner: 200 rows x job of 0.2 s from its process start, limit 10: %.3f s, ratio to 4 s = %.3f\n",
                wall2, wall2 / 4.0);
    return 0;
}
