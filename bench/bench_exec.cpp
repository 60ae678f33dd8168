// Overhead of ScriptRuntime::exec: start to first forwarded line of a trivial script, against a bare
// start of the same script read directly (the runtime forwards from the second line on).
#include "config/script_runtime.h"
#include "config/worker_host.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Compares the medians of thirty direct starts of a small Python script with thirty starts through
// ScriptRuntime::exec, then times thirty jobs of the installed worker once its warm host is ready.
// Each round runs an event loop of its own that a callback quits, and the time is taken in the
// callback that sees the line. The first two parts share script and interpreter, so their ratio
// shows what the runtime adds.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString venv = qEnvironmentVariable("QOR_VENV", QStringLiteral(QOR_SOURCE_DIR "/.venv"));
    const QString python = QFileInfo::exists(venv + "/bin/python") ? venv + "/bin/python" : QStringLiteral("python3");
    QTemporaryDir dir;
    const QString script = dir.filePath("trivial.py");
    {
        // The block closes the file, so the whole script is on disk before an interpreter reads
        // it.
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        f.write("import sys\nsys.stderr.write('one\\n')\nsys.stderr.write('two\\n')\n");
    }
    const int rounds = 30;
    std::vector<double> bare, viaExec;
    for (int i = 0; i < rounds; ++i) {
        // The same script started directly, timed to the arrival of its second line.
        QEventLoop loop;
        QElapsedTimer t;
        t.start();
        QProcess p;
        QByteArray seen;
        double at = -1;
        QObject::connect(&p, &QProcess::readyReadStandardError, [&] {
            // Output can arrive in pieces, so it is collected and its line ends counted: after
            // "one\n" the count is 1 and nothing is noted, after "two\n" it is 2 and the time is
            // taken, once.
            seen += p.readAllStandardError();
            if (at < 0 && seen.count('\n') >= 2) { at = t.nsecsElapsed() / 1e6; }
        });
        // The loop runs until the process has ended, so p is not destroyed while running; the exit
        // itself is not in the figure.
        QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
        p.start(python, {script, "test"});
        loop.exec();
        bare.push_back(at);
    }
    ScriptRuntime rt;
    rt.setPythonOverride(python);
    rt.execMap[int(ExecEnum::task)] = script;
    for (int i = 0; i < rounds; ++i) {
        QEventLoop loop;
        QElapsedTimer t;
        t.start();
        double first = -1;
        rt.exec(ExecEnum::task, "test", {}, [&](const QString&) { if (first < 0) first = t.nsecsElapsed() / 1e6; },
                [&](const QString&) { loop.quit(); });
        loop.exec();
        viaExec.push_back(first);
    }
    const double b = median(bare), e = median(viaExec);
    std::printf("direct start to second line: %.1f ms; exec start to first forwarded line: %.1f ms; ratio %.2f (target < 1.5)\n",
                b, e, e / b);

    // The installed worker through the warm host (Linux): exec start to the worker's first line.
    QTemporaryDir data;
    ScriptRuntime warm;
    warm.setDataDir(data.path());
    warm.setPythonOverride(python);
    warm.initPy();
    QElapsedTimer ready;
    ready.start();
    // Waits up to 60 s in steps of 10 ms. Each step runs an event loop, so that signals and timers
    // are still handled while waiting.
    while (!(warm.workerHost() && warm.workerHost()->isReady()) && ready.elapsed() < 60000) {
        QEventLoop wait;
        QTimer::singleShot(10, &wait, &QEventLoop::quit);
        wait.exec();
    }
    if (!warm.workerHost() || !warm.workerHost()->isReady()) {
        std::printf("worker host: not available here\n");
        // A missing host is no failure: the figures printed above stand on their own.
        return 0;
    }
    std::vector<double> forked;
    for (int i = 0; i < rounds; ++i) {
        QEventLoop loop;
        QElapsedTimer t;
        t.start();
        double first = -1;
        ProcessHandlePtr handle;
        warm.exec(ExecEnum::task, "test", {}, [&](const QString&) {
            if (first < 0) {
                first = t.nsecsElapsed() / 1e6;
                // Quits at the first line rather than at the end of the job, which may still be
                // running then; the handle is kept so that it can be killed after the loop.
                loop.quit();
            }
        }, {}, [&](ProcessHandlePtr h) { handle = h; }, {}, true);
        loop.exec();
        if (handle)
            handle->kill();
        forked.push_back(first);
    }
    std::printf("worker task.py test through the warm host: exec start to first line %.1f ms (spawned interpreter start "
                "alone: %.1f ms)\n", median(forked), b);
    return 0;
}
