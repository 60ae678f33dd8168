// The script runtime with real Python processes running small fixture scripts.
#include "config/script_runtime.h"
#include "config/line_splitter.h"
#include "config/worker_host.h"
#include "provider/logging_provider.h"
#include "provider/provider_container.h"
#include "support/proc_stat.h"
#include "support/test_env.h"
#include "utils/global_ref.h"
#include "utils/notices.h"
#include "utils/preferences.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {
// Like orphanProbe, with the worker set up in a data directory so that the job is forked by the
// warm host: prints "pid=<job> host=<host>".
int hostProbe(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Static, so the lambdas below can use it without capturing it. The inner lambda, go, runs
    // from a signal after the outer one has returned.
    static ScriptRuntime rt;
    rt.setDataDir(QString::fromLocal8Bit(argv[2]));
    rt.setPythonOverride(testenv::python());
    // Connected before initPy() is called, since a set-up with nothing to install can finish
    // before initPy() returns and the signal would be missed.
    QObject::connect(&rt, &ScriptRuntime::setupFinished, &app, [] {
        auto wait = std::make_shared<QMetaObject::Connection>();
        auto go = [] {
            rt.exec(ExecEnum::task, QStringLiteral("test"), {}, [](const QString&) {}, {}, [](ProcessHandlePtr h) {
                printf("pid=%lld host=%lld\n", h->processId(), rt.workerHost()->processId());
                // Standard output is a pipe here and so fully buffered. Without the flush the line
                // would stay in the buffer, because app.exec() keeps the probe running.
                fflush(stdout);
            });
        };
        // The host may be ready before or after the set-up ends. The state is looked at first, and
        // the signal is waited for only when the host is not up yet.
        if (rt.workerHost()->isReady())
            go();
        else
            *wait = QObject::connect(rt.workerHost(), &WorkerHost::ready, go);
    });
    rt.initPy();
    return app.exec();
}

// A program that starts one long script through the runtime, prints the script's process id and
// then waits for ever: its death with SIGKILL must take the script with it.
int orphanProbe(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    static ScriptRuntime rt;
    rt.setPythonOverride(QStringLiteral("python3"));
    // This probe does not call initPy(), so the script path from the command line is entered by
    // hand; exec() finds the script of a kind in this map.
    rt.execMap[int(ExecEnum::task)] = QString::fromLocal8Bit(argv[2]);
    rt.exec(ExecEnum::task, QStringLiteral("sleep"), {}, [](const QString& l) {
        // The process id comes from the script's own output, not from a handle. Other forwarded
        // lines are passed over.
        if (l.startsWith(QLatin1String("pid="))) {
            printf("%s\n", qPrintable(l));
            fflush(stdout);
        }
    }, {}, {}, {}, true);
    return app.exec();
}
}

namespace {
// What one exec() call has delivered so far. The callbacks hold it through a shared_ptr, so it
// stays valid when a failed check leaves the test function while the script still runs. An empty
// result is a legal outcome, so done is what tells that the run has ended.
struct Run {
    QStringList lines;
    QString result;
    bool done = false;
    ProcessHandlePtr handle;
};
}

// Tests of running scripts mostly share m_rt, which is given the fixture script directly; tests of
// the set-up or the warm host build a local ScriptRuntime with its own data directory, so
// m_rt.execMap stays as initTestCase left it. The log and the preferences are shared by all the
// slots, so a slot that changes a preference has to put it back.
class TestScriptRuntime : public QObject {
    Q_OBJECT
    ProviderContainer m_ref;
    // Declared after m_ref, and members are destroyed in reverse order, so the runtime is gone
    // before the container that GlobalRef points to.
    ScriptRuntime m_rt;
    QTemporaryDir m_tmp;
    QString m_script = testenv::sourceDir() + QStringLiteral("/tests/config/fixtures/fixture.py");

    // Starts a script on m_rt and returns without waiting for its end. The Run fills up while the
    // caller turns the event loop, which the QTRY_ macros do, so a caller waits for done before it
    // reads the result.
    std::shared_ptr<Run> run(const QString& method, const QList<ScriptArg>& args = {}, ExecEnum kind = ExecEnum::task)
    {
        auto r = std::make_shared<Run>();
        m_rt.exec(kind, method, args, [r](const QString& l) { r->lines << l; },
                  [r](const QString& res) { r->result = res; r->done = true; },
                  [r](ProcessHandlePtr h) { r->handle = h; });
        return r;
    }
    // Starts this test program as one of its probes and waits for its "pid=" line (the probe's output
    // also carries the runtime's console echo of each line).
    static bool startProbe(QProcess& probe, const QStringList& args, int timeoutMs, QByteArray* pidLine)
    {
        // main() picks a probe only when argc is 3, so args must be exactly two strings: the flag
        // and one path.
        probe.start(QCoreApplication::applicationFilePath(), args);
        if (!probe.waitForStarted(10000))
            return false;
        QElapsedTimer t;
        t.start();
        // Waiting in slices of 100 ms lets the deadline be looked at between them. canReadLine()
        // holds back a half-arrived line, so a process id cannot be read cut short.
        while (t.elapsed() < timeoutMs) {
            while (probe.canReadLine()) {
                *pidLine = probe.readLine().trimmed();
                // Lines before this one are skipped. After a timeout *pidLine holds the last line
                // read, or what the caller had put there if none came.
                if (pidLine->startsWith("pid="))
                    return true;
            }
            probe.waitForReadyRead(100);
        }
        return false;
    }
    // Returns the messages of one level in the reverse of the stored order. The entries come from
    // the whole container and not from a single run, so the tests look for a message among them
    // and do not compare the full list.
    QStringList logMessages(int level)
    {
        QStringList out;
        for (const auto& e : loggingProvider(m_ref).state().entries)
            if (e.level == level)
                out.prepend(e.message);
        return out;
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        GlobalRef::instance().ref = &m_ref;
        m_rt.setPythonOverride(QStringLiteral("python3"));
        // The fixture takes the place of task.py, so the method name given to run() selects a case
        // inside fixture.py.
        m_rt.execMap[int(ExecEnum::task)] = m_script;
        // Endpoints and switches set by the tests go to a file in the temporary folder, which is
        // removed with this object.
        SharedPreferencesManager::sharedInstance().useFile(m_tmp.filePath("prefs.ini"));
    }

    void setupWritesTheEmbeddedScriptsAndRegistersThem()
    {
        // Declared before the runtime, so the folder outlives it.
        QTemporaryDir data;
        ScriptRuntime rt;
        rt.setDataDir(data.path());
        rt.setPythonOverride(testenv::python());
        QSignalSpy finished(&rt, &ScriptRuntime::setupFinished);
        rt.initPy();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        for (const char* name : {"task.py", "open.py", "requirements.txt"}) {
            QFile written(data.filePath(name)), source(testenv::sourceDir() + "/worker/" + name);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QVERIFY(source.open(QIODevice::ReadOnly));
            const QByteArray w = written.readAll();
            // Two empty files would compare equal, so the written one must have content before the
            // comparison means anything.
            QVERIFY2(!w.isEmpty(), name);
            QCOMPARE(w, source.readAll());
        }
        // the worker package beside task.py, module for module
        const QDir package(testenv::sourceDir() + "/worker/qorworker");
        const QStringList modules = package.entryList({"*.py"}, QDir::Files);
        // entryList() gives an empty list for a folder that does not exist, and the loop below
        // would then pass without checking a file. Two known names rule that out.
        QVERIFY(modules.contains("entry.py") && modules.contains("context.py"));
        for (const QString& name : modules) {
            QFile written(data.filePath("qorworker/" + name)), source(package.filePath(name));
            QVERIFY2(written.open(QIODevice::ReadOnly), qPrintable(name));
            QVERIFY(source.open(QIODevice::ReadOnly));
            QCOMPARE(written.readAll(), source.readAll());
        }
        QCOMPARE(rt.execMap.value(int(ExecEnum::task)), data.filePath("task.py"));
        QCOMPARE(rt.execMap.value(int(ExecEnum::open)), data.filePath("open.py"));
        // No starkNet.py lies in this data directory, so that kind gets no entry.
        QVERIFY(!rt.execMap.contains(int(ExecEnum::starkNet)));

        // The real worker answers its test method through the runtime.
        QStringList lines;
        QString result;
        bool done = false;
        rt.exec(ExecEnum::task, "test", {}, [&](const QString& l) { lines << l; },
                [&](const QString& r) { result = r; done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        // A failed run also ends through the result callback, with kExecFailed as its text, so
        // done alone does not show that the worker answered.
        QVERIFY(result != ScriptRuntime::kExecFailed);
    }

    void setupFailuresAreReported()
    {
        QTemporaryDir data;
        // task.py cannot be created (a folder stands in its way): toast "wTask: " + the error, open.py still written
        QVERIFY(QDir(data.path()).mkpath("task.py"));
        {
            // Each case has its own block, so its runtime is destroyed before the next case
            // starts.
            ScriptRuntime rt;
            rt.setDataDir(data.path());
            rt.setPythonOverride(testenv::python());
            QStringList toasts;
            auto c = connect(&Notices::instance(), &Notices::toastRequested, this, [&](const QString& t) { toasts << t; });
            QSignalSpy finished(&rt, &ScriptRuntime::setupFinished);
            rt.initPy();
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
            // Notices is a singleton that outlives this block, while the lambda refers to the
            // local toasts list.
            disconnect(c);
            // The prefix "wTask: " is 7 characters long, so a size above 7 means that some error
            // text follows it.
            QVERIFY(std::any_of(toasts.begin(), toasts.end(), [](const QString& t) { return t.startsWith("wTask: ") && t.size() > 7; }));
            QVERIFY(!rt.execMap.contains(int(ExecEnum::task)));
            QVERIFY(rt.execMap.contains(int(ExecEnum::open)));
            QString result;
            rt.exec(ExecEnum::task, "test", {}, [](const QString&) {}, [&](const QString& r) { result = r; });
            // With no entry for the kind, exec() still calls the result callback, so a caller
            // waiting for the end is not left hanging.
            QTRY_COMPARE_WITH_TIMEOUT(result, ScriptRuntime::kExecFailed, 5000);
        }
        // the data directory cannot be created: nothing registered, the set-up reports the failure
        {
            // A plain file stands where a parent folder is needed, so "file/qor" cannot be created
            // by any user, root included; a folder without write permission would not stop root.
            QFile blocker(data.filePath("file"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            ScriptRuntime rt;
            rt.setDataDir(data.filePath("file/qor"));
            rt.setPythonOverride(testenv::python());
            QSignalSpy finished(&rt, &ScriptRuntime::setupFinished);
            rt.initPy();
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
            QCOMPARE(finished.at(0).at(0).toBool(), false);
            QVERIFY(rt.execMap.isEmpty());
        }
        // a StarkNet script placed in the data directory by the user is registered
        {
            QTemporaryDir own;
            // An empty file is enough: the set-up registers the script because it is there, and
            // this test does not run it.
            QFile stark(own.filePath("starkNet.py"));
            QVERIFY(stark.open(QIODevice::WriteOnly));
            stark.close();
            ScriptRuntime rt;
            rt.setDataDir(own.path());
            rt.setPythonOverride(testenv::python());
            QSignalSpy finished(&rt, &ScriptRuntime::setupFinished);
            rt.initPy();
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
            QCOMPARE(rt.execMap.value(int(ExecEnum::starkNet)), own.filePath("starkNet.py"));
        }
    }

    void splitterTable_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("expected");
        // A carriage return followed by a line feed is one line end: four such bytes here, two
        // lines out.
        QTest::newRow("crlf") << QList<QByteArray>{"a\r\nb\r\n"} << QStringList{"a", "b"};
        QTest::newRow("lone cr") << QList<QByteArray>{"a\rb\r"} << QStringList{"a", "b"};
        // The final "b" has no line end; it comes out only when the splitter is closed.
        QTest::newRow("blank lines dropped") << QList<QByteArray>{"\n\na\n\r\n\nb"} << QStringList{"a", "b"};
        // "hel" and "lo\r" join to "hello"; the "\n" that opens the third chunk adds no line of
        // its own. "wor" and "ld" join to "world", which is delivered at close().
        QTest::newRow("split across chunks") << QList<QByteArray>{"hel", "lo\r", "\nwor", "ld"} << QStringList{"hello", "world"};
        // The three bytes e4 bd a0 make one character. Decoding each chunk by itself would break
        // it, so bytes have to be gathered into a whole line before they are decoded.
        QTest::newRow("utf8 split across chunks") << QList<QByteArray>{"\xe4\xbd", "\xa0\n"} << QStringList{QString::fromUtf8("你")};
        // The bytes ff fe are not valid UTF-8. The whole line is dropped, and the lines before and
        // after it still come through.
        QTest::newRow("bad utf8 dropped") << QList<QByteArray>{"ok\n\xff\xfe\nok2\n"} << QStringList{"ok", "ok2"};
    }
    void splitterTable()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, expected);
        QStringList got;
        LineSplitter s([&](const QString& l) { got << l; });
        for (const auto& c : chunks) s.feed(c);
        // Delivers an unfinished last line. Without it the rows that end in "b" and "world" would
        // come up one line short.
        s.close();
        QCOMPARE(got, expected);
    }

    void finalOutputTable()
    {
        // Unlike the line splitter, this keeps blank lines: each kind of line end becomes "\n",
        // and the one at the very end is removed.
        QCOMPARE(finalOutputText("a\r\nb\n\nc\rd\n"), QStringLiteral("a\nb\n\nc\nd"));
        // A null QString compares equal to an empty one, so this does not tell the two apart.
        QCOMPARE(finalOutputText(""), QString());
        QCOMPARE(finalOutputText("x"), QStringLiteral("x"));
    }

    void streamsLinesWithTheRulesOfTheLineStream()
    {
        auto r = run("lines");
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 15000);
        // first line not forwarded, "None" not forwarded, blank and undecodable lines dropped;
        // standard output lines are forwarded too (they arrive in their own order)
        QStringList fromErr, fromOut;
        for (const QString& l : r->lines)
            (l.startsWith("out") ? fromOut : fromErr) << l;
        QCOMPARE(fromErr, QStringList({"alpha", "beta", "gamma", QString::fromUtf8("δelta 你好"), "last"}));
        QCOMPARE(fromOut, QStringList({"out1", "out2", "out3", "out4"}));
        // the final output is standard output alone
        QCOMPARE(r->result, QStringLiteral("out1\nout2\n\nout3\nout4"));
        // the log holds the first line and "None" too, and the final output at level 1
        const QStringList level0 = logMessages(0);
        QVERIFY(level0.contains("first line"));
        QVERIFY(level0.contains("None"));
        QVERIFY(logMessages(1).contains("out1\nout2\n\nout3\nout4"));
    }

    void singleLineIsLoggedButNotForwarded()
    {
        auto r = run("single");
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 15000);
        // The first line is held back from the callback, so a script that writes just one forwards
        // nothing; the log check below shows that the line was read all the same.
        QVERIFY(r->lines.isEmpty());
        auto u = run("unterminated");
        QTRY_VERIFY_WITH_TIMEOUT(u->done, 15000);
        // The end of the stream completes a line that has no line break, so the last words of a
        // script are not lost.
        QCOMPARE(u->lines, QStringList({"tail without line break"}));
        QCOMPARE(r->result, QString());
        QVERIFY(logMessages(0).contains("only line"));
    }

    void echoOfTheArgumentTextIsRemoved()
    {
        auto r = run("echo", {ScriptArg("http://127.0.0.1:1"), ScriptArg("0xabc"), secretArg("0xdeadbeefsecret")});
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 15000);
        // The argument text is cut out of the line, and the spaces on both sides of the gap stay,
        // hence two in a row.
        QCOMPARE(r->lines, QStringList({"echo:  :end"}));
        // the logged command line masks the secret
        bool found = false;
        for (const QString& m : logMessages(0))
            if (m.contains(" echo http://127.0.0.1:1 0xabc @secret")) found = true;
        QVERIFY(found);
        // Entries of every level are searched, since the secret could show up in a script line as
        // well as in the command line record.
        for (const auto& e : loggingProvider(m_ref).state().entries)
            QVERIFY(!e.message.contains("0xdeadbeefsecret"));
    }

    void secretsTravelOverStandardInputOnly()
    {
        // Both endpoints are set before the script starts, and the expected output lists "okx"
        // alone: "status" is not handed to the script.
        SharedPreferencesManager::sharedInstance().setEndpoint("okx", "http://127.0.0.1:9");
        SharedPreferencesManager::sharedInstance().setEndpoint("status", "http://127.0.0.1:8");
        auto r = run("secrets", {ScriptArg("plain"), secretArg("key-one"), secretArg("api;secret;pass")});
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 15000);
        // The script answers with digests, so the test can prove that each secret arrived whole
        // without the secret itself appearing in the output.
        auto sha = [](const char* s) { return QString::fromLatin1(QCryptographicHash::hash(s, QCryptographicHash::Sha256).toHex()); };
        // "api;secret;pass" counts as one secret: the semicolons do not split it, so two secrets
        // give count=2. In argv each of them is replaced by the same "@secret" mark.
        QCOMPARE(r->lines, QStringList({"argv=plain,@secret,@secret", "count=2", "sha=" + sha("key-one"),
                                        "sha=" + sha("api;secret;pass"), "endpoints={\"okx\": \"http://127.0.0.1:9\"}"}));
    }

    void runningWorkerCommandLineHoldsNoSecret()
    {
        auto r = run("sleep", {ScriptArg("0xaddress"), secretArg("0xTOPSECRETKEY")});
        // A forwarded line proves that the script itself is running. Between fork and exec, /proc
        // would still show the command line of the parent process.
        QTRY_VERIFY_WITH_TIMEOUT(r->lines.size() >= 1, 15000);
        QVERIFY(r->handle);
        QVERIFY(r->handle->isRunning());
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(r->handle->processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray cl = cmdline.readAll();
        // Finding the plain argument and the mark shows that the right command line was read; an
        // empty read would also pass the check for the missing key. The arguments are separated by
        // zero bytes, which QByteArray::contains() copes with.
        QVERIFY(cl.contains("0xaddress"));
        QVERIFY(cl.contains("@secret"));
        QVERIFY(!cl.contains("TOPSECRET"));
        // This holds the environment the process was started with, the other place where a key
        // handed over at the start could be seen by other programs.
        QFile environ(QStringLiteral("/proc/%1/environ").arg(r->handle->processId()));
        QVERIFY(environ.open(QIODevice::ReadOnly));
        QVERIFY(!environ.readAll().contains("TOPSECRET"));

        // kill ends the script; exec completes with what it had written to standard output
        r->handle->kill();
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 5000);
        QVERIFY(!r->lines.contains("not killed"));
        QCOMPARE(r->result, QString());
        r->handle->kill(); // after the end: nothing happens
    }

    void stopEndsTheScriptAndWhatItStarted()
    {
        auto r = run("with_child");
        // The wait also stops when the run ends, so a script that fails early is reported by the
        // next check at once and not after 15 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!r->lines.isEmpty() || r->done, 15000);
        QVERIFY(!r->done);
        QVERIFY2(r->lines.first().startsWith("child="), qPrintable(r->lines.first()));
        const qint64 child = r->lines.first().mid(6).toLongLong();
        // The child must be seen alive before the kill; otherwise the last check would also be met
        // by a process that had never run.
        QVERIFY(procstat::alive(child));
        r->handle->kill();
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 5000);
        // The script started the child itself, so the end of the run need not coincide with the
        // child's end. The check is therefore repeated for a while.
        QTRY_VERIFY_WITH_TIMEOUT(!procstat::alive(child), 5000);
    }

    void scriptsEndWithTheProgramEvenWhenItIsKilled()
    {
        QProcess probe;
        QByteArray line;
        QVERIFY(startProbe(probe, {QStringLiteral("--orphan-probe"), m_script}, 20000, &line));
        // Skips the 4 characters of "pid=".
        const qint64 script = line.mid(4).toLongLong();
        QVERIFY(procstat::alive(script));
        ::kill(pid_t(probe.processId()), SIGKILL);
        // SIGKILL cannot be caught, so no destructor or handler of the probe runs. Whatever ends
        // the script must have been arranged before this moment.
        QVERIFY(probe.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!procstat::alive(script), 2000);
    }

    void jobsAreForkedByTheWarmHostAndStopAlone()
    {
        QTemporaryDir data;
        ScriptRuntime rt;
        rt.setDataDir(data.path());
        rt.setPythonOverride(testenv::python());
        rt.initPy();
        // workerHost() can be null at first, so it is tested before isReady() each time the
        // condition is tried.
        QTRY_VERIFY_WITH_TIMEOUT(rt.workerHost() && rt.workerHost()->isReady(), 60000);
        // Kept in a variable because the id is needed later both as the parent to compare with and
        // as the process to kill.
        const qint64 hostPid = rt.workerHost()->processId();

        // one job: the same lines and final text as a spawned one, in a child of the host
        auto one = std::make_shared<Run>();
        rt.exec(ExecEnum::task, "test", {}, [one](const QString& l) { one->lines << l; },
                [one](const QString& r) { one->result = r; one->done = true; },
                [one](ProcessHandlePtr h) { one->handle = h; });
        // The handle may arrive some time after exec() has returned, so it is waited for. The
        // parent has to be read while the job is still running.
        QTRY_VERIFY_WITH_TIMEOUT(one->handle, 20000);
        QCOMPARE(procstat::parentOf(one->handle->processId()), hostPid);
        QTRY_VERIFY_WITH_TIMEOUT(one->done, 30000);
        QCOMPARE(one->lines, QStringList({"当前进度-=-=: 1", "当前进度-=-=: 2", "当前进度-=-=: 3", "当前进度-=-=: 4", "5"}));
        QCOMPARE(one->result, QString());
        QVERIFY(!one->handle->isRunning());

        // Stop ends one job and leaves the others running
        auto a = std::make_shared<Run>(), b = std::make_shared<Run>();
        // r is a copy of the shared_ptr, and each set of callbacks captures its own, so the lines
        // of the two jobs cannot mix.
        for (auto r : {a, b})
            rt.exec(ExecEnum::task, "test", {}, [r](const QString& l) { r->lines << l; },
                    [r](const QString& res) { r->result = res; r->done = true; },
                    [r](ProcessHandlePtr h) { r->handle = h; });
        // Both jobs must have started before one is stopped, or the test would not show that a
        // running neighbour is left alone.
        QTRY_VERIFY_WITH_TIMEOUT(a->handle && b->handle, 20000);
        const qint64 aPid = a->handle->processId();
        a->handle->kill();
        QTRY_VERIFY_WITH_TIMEOUT(a->done, 5000);
        // Checked once, without retries: by the time the run is reported as done, the process must
        // already be gone.
        QVERIFY(!procstat::alive(aPid));
        QVERIFY(!b->done && b->handle->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(b->done, 30000);
        // "5" is the last line of the test method, so b ran to its own end and was not cut short
        // by the kill of a.
        QCOMPARE(b->lines.last(), QStringLiteral("5"));

        // a dead host: jobs are spawned again, as children of the program
        ::kill(pid_t(hostPid), SIGKILL);
        // Jobs are started only after the runtime has noticed the death; before that it still
        // takes the host for ready.
        QTRY_VERIFY_WITH_TIMEOUT(!rt.workerHost()->isReady(), 5000);
        QList<std::shared_ptr<Run>> batch;
        for (int i = 0; i < 3; ++i) {
            auto r = std::make_shared<Run>();
            // A method the worker does not know gives a fixed one-line answer, enough to show that
            // a job ran and its output came back. The checks look at that output and not at the
            // parent of the process.
            rt.exec(ExecEnum::task, "nosuch", {}, [r](const QString& l) { r->lines << l; },
                    [r](const QString& res) { r->result = res; r->done = true; },
                    [r](ProcessHandlePtr h) { r->handle = h; }, {}, true);
            batch << r;
        }
        for (auto& r : batch) {
            QTRY_VERIFY_WITH_TIMEOUT(r->done, 30000);
            QCOMPARE(r->lines, QStringList({"Invalid function name"}));
        }
    }

    void hostAndJobsEndWithTheProgramEvenWhenItIsKilled()
    {
        QTemporaryDir data;
        QProcess probe;
        QByteArray line;
        // The probe prints its line only after the set-up has ended and the host is ready, hence
        // the longer limit than for the orphan probe.
        QVERIFY(startProbe(probe, {QStringLiteral("--host-probe"), data.path()}, 60000, &line));
        const QList<QByteArray> parts = line.split(' ');
        // For example "pid=12 host=7" splits into "pid=12" and "host=7"; skipping 4 and 5
        // characters leaves 12 and 7. value() gives an empty array for a missing part, which
        // converts to 0 and does not read past the list.
        const qint64 job = parts.value(0).mid(4).toLongLong(), host = parts.value(1).mid(5).toLongLong();
        QVERIFY(procstat::alive(job) && procstat::alive(host));
        // Shows that the job really came from the host, so the kill below tests a grandchild of
        // this program's probe and not a directly spawned script.
        QCOMPARE(procstat::parentOf(job), host);
        ::kill(pid_t(probe.processId()), SIGKILL);
        QVERIFY(probe.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!procstat::alive(host) && !procstat::alive(job), 2000);
    }

    void hostPreferenceOffSpawnsEveryJob()
    {
        QTemporaryDir data;
        // Set before initPy() and kept until the set-up has finished, so the set-up sees the host
        // switched off.
        SharedPreferencesManager::sharedInstance().setValue("workerHost", false);
        ScriptRuntime rt;
        rt.setDataDir(data.path());
        rt.setPythonOverride(testenv::python());
        QSignalSpy finished(&rt, &ScriptRuntime::setupFinished);
        rt.initPy();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        // Put back before the check: a failing QVERIFY returns from the function and would leave
        // the host off for later tests.
        SharedPreferencesManager::sharedInstance().setValue("workerHost", true);
        QVERIFY(!rt.workerHost());
    }

    void starkNetScriptGetsItsSecretsWithoutACommandLine()
    {
        QTemporaryDir own;
        QFile stark(own.filePath("starkNet.py"));
        QVERIFY(stark.open(QIODevice::WriteOnly));
        // The flushed prints arrive while the script is still running, since Python buffers output
        // to a pipe. The sleep keeps the process alive for the look at its command line. argv[1]
        // is the method and argv[2] the address, so argv[3] is the key.
        stark.write("import os, sys, time\n"
                    "print('start', flush=True)\n"
                    "print('pid=%d' % os.getpid(), flush=True)\n"
                    "print('argv=' + '|'.join(sys.argv[1:]), flush=True)\n"
                    "sys.stderr.write('signing with ' + sys.argv[3] + '\\n')\n"
                    "time.sleep(1.5)\n"
                    "print('\u4ea4\u6613\u5df2\u63d0\u4ea4')\n");
        stark.close();
        ScriptRuntime rt;
        rt.setDataDir(own.path());
        rt.setPythonOverride(testenv::python());
        // With the host off the script is spawned as a process of its own, the case in which a key
        // could end up on a command line.
        SharedPreferencesManager::sharedInstance().setValue("workerHost", false);
        QSignalSpy finished(&rt, &ScriptRuntime::setupFinished);
        rt.initPy();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        SharedPreferencesManager::sharedInstance().setValue("workerHost", true);
        auto r = std::make_shared<Run>();
        // "ab" 32 times is 64 hex digits, 66 characters with the prefix. The regular pattern lets
        // a search for "abababab" find even a fragment of the key.
        const QString key = "0x" + QString("ab").repeated(32);
        rt.exec(ExecEnum::starkNet, "deployArgentXacc", {ScriptArg("0xabc"), secretArg(key), ScriptArg("1")},
                [r](const QString& l) { r->lines << l; }, [r](const QString& res) { r->result = res; r->done = true; },
                [r](ProcessHandlePtr h) { r->handle = h; });
        // After two lines the script is past its start and has its sleep still ahead or in
        // progress, so /proc can be read while the process exists.
        QTRY_VERIFY_WITH_TIMEOUT(r->lines.size() >= 2, 20000);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(r->handle->processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        QVERIFY(!cmdline.readAll().contains("abababab"));
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 20000);
        // the script saw its full argument list; the key shows nowhere in the row's lines
        QVERIFY(r->lines.contains("argv=deployArgentXacc|0xabc|***|1"));
        // The masking covers standard error too and works on the key inside a longer line, not
        // just on a line made of the key alone.
        QVERIFY(r->lines.contains("signing with ***"));
        QVERIFY(r->lines.contains(QString::fromUtf8("交易已提交")));
        for (const auto& e : loggingProvider(m_ref).state().entries)
            QVERIFY(!e.message.contains("abababab"));
    }

    void unregisteredKindFails()
    {
        // m_rt has an entry for the task kind only, so this exec() has no script to start.
        auto r = run("test", {}, ExecEnum::starkNet);
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 5000);
        QCOMPARE(r->result, ScriptRuntime::kExecFailed);
        QVERIFY(!logMessages(-1).isEmpty());
    }

    void interpreterThatCannotStartFails()
    {
        ScriptRuntime rt;
        rt.setPythonOverride(QStringLiteral("/nonexistent/python-qor"));
        rt.execMap[int(ExecEnum::task)] = m_script;
        // Both spies are in place before exec(), so records made during the call are counted as
        // well.
        QSignalSpy logged(&rt, &ScriptRuntime::logged);
        QSignalSpy hub(&RuntimeLog::instance(), &RuntimeLog::message);
        QString result;
        rt.exec(ExecEnum::task, "single", {}, [](const QString&) {}, [&](const QString& res) { result = res; });
        QTRY_COMPARE_WITH_TIMEOUT(result, ScriptRuntime::kExecFailed, 5000);
        // the runtime reports its records through its own signals; the log holder listens
        QVERIFY(std::any_of(logged.begin(), logged.end(), [](const QList<QVariant>& a) { return a.at(1).toInt() == -1; }));
        // Each record of this runtime reaches the shared RuntimeLog once: neither lost nor
        // doubled.
        QCOMPARE(hub.count(), logged.count());
        QVERIFY(!logMessages(-1).isEmpty());
    }

    // The program ended while the worker's environment was being made: the next start finds an
    // interpreter without pip and must make the environment again instead of failing at every start.
    void anUnfinishedEnvironmentIsMadeAgain()
    {
        QTemporaryDir data;
        const QString venv = data.filePath("venv");
        QVERIFY(QDir().mkpath(venv + "/bin"));
        // The link makes an interpreter that starts, but the ".qor-venv-ready" marker is missing.
        // The marker, not the presence of bin/python, has to decide whether the environment is
        // complete.
        QVERIFY(QFile::link(QStandardPaths::findExecutable("python3"), venv + "/bin/python"));
        qputenv("PIP_NO_INDEX", "1"); // nothing to fetch here: the install fails, the environment stays
        // No interpreter override is set here, so the set-up has to work with the environment in
        // the data directory. Child processes inherit the variable set above.
        ScriptRuntime rt;
        rt.setDataDir(data.path());
        QSignalSpy finished(&rt, &ScriptRuntime::setupFinished);
        rt.initPy();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 180000);
        // The variable belongs to the whole test program, so it is removed as soon as the set-up
        // has ended.
        qunsetenv("PIP_NO_INDEX");
        QVERIFY(QFileInfo::exists(venv + "/.qor-venv-ready"));
        // The hand-made folder had no pyvenv.cfg, so its presence shows that a real environment
        // was created over the leftover one.
        QVERIFY(QFileInfo::exists(venv + "/pyvenv.cfg"));
        QProcess pip;
        pip.start(venv + "/bin/python", {"-m", "pip", "--version"});
        QVERIFY(pip.waitForFinished(60000));
        QCOMPARE(pip.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(venv + "/.qor-requirements")); // the install itself could not finish
    }

    // The environment's stamp names the requirements list pip last completed: an unchanged list starts
    // without pip, and a pip run that fails leaves no stamp (the stamp of the list the environment held
    // before would let a later start with that list skip pip over half-changed packages).
    void requirementsStampFollowsWhatPipCompleted()
    {
        QTemporaryDir data;
        const QString venv = data.filePath("venv");
        QVERIFY(QDir().mkpath(venv + "/bin"));
        // A stand-in interpreter: each pip install is counted, and fails while "pip-fails" exists;
        // anything else runs the test interpreter.
        QFile fake(venv + "/bin/python");
        QVERIFY(fake.open(QIODevice::WriteOnly));
        // "$*" joins the arguments into one string. A call holding "-m pip" adds one line to
        // pip-calls, then exits with 1 if pip-fails exists and with 0 otherwise; any other call is
        // replaced by the real interpreter through exec. Giving both values to one arg() call
        // fills them in a single pass, so a percent sign in a path is not taken for a placeholder.
        fake.write(QStringLiteral("#!/bin/sh\n"
                                  "case \"$*\" in *\"-m pip\"*)\n"
                                  "  echo \"$*\" >> '%1/pip-calls'\n"
                                  "  [ -e '%1/pip-fails' ] && exit 1\n"
                                  "  exit 0;;\n"
                                  "esac\n"
                                  "exec '%2' \"$@\"\n")
                       .arg(data.path(), testenv::python())
                       .toUtf8());
        // Closing writes out the buffered text, and Linux refuses to execute a file that is still
        // open for writing.
        fake.close();
        QVERIFY(fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile ready(venv + "/.qor-venv-ready");
        QVERIFY(ready.open(QIODevice::WriteOnly));
        ready.close();
        // no warm worker process: only the set-up is looked at here
        SharedPreferencesManager::sharedInstance().setWorkerHostEnabled(false);
        // Runs on every way out of the function, including the early return of a failed
        // comparison, so later tests get the host back.
        auto hostBack = qScopeGuard([] { SharedPreferencesManager::sharedInstance().setWorkerHostEnabled(true); });
        // Plays one start of the program: a new runtime on the same data directory, destroyed at
        // the end, so only the files carry over to the next start.
        auto start = [&] {
            ScriptRuntime rt;
            rt.setDataDir(data.path());
            QSignalSpy finished(&rt, &ScriptRuntime::setupFinished);
            rt.initPy(); // with nothing to install it ends before it returns
            // wait() looks for a new emission only. If the signal came during initPy(), waiting
            // for it would run into the timeout, so the spy is checked first.
            if (finished.isEmpty() && !finished.wait(60000))
                return QString("no end");
            return finished.at(0).at(0).toBool() ? QString("ok") : QString("failed");
        };
        auto pipRuns = [&] {
            QFile calls(data.filePath("pip-calls"));
            return calls.open(QIODevice::ReadOnly) ? int(calls.readAll().count('\n')) : 0;
        };
        auto stamp = [&] {
            QFile f(venv + "/.qor-requirements");
            // "(none)" keeps a missing stamp apart from one that exists but is empty.
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("(none)");
        };
        const QByteArray list =
            QCryptographicHash::hash(ScriptRuntime::requirementsText().toUtf8(), QCryptographicHash::Sha256).toHex();

        // There is no stamp yet, so pip runs once and the stamp of the current list is written.
        QCOMPARE(start(), QString("ok"));
        QCOMPARE(pipRuns(), 1);
        QCOMPARE(stamp(), list);
        QCOMPARE(start(), QString("ok")); // the same list: no pip
        QCOMPARE(pipRuns(), 1);

        // The environment was completed with another list, and pip fails now (offline, say).
        QFile other(venv + "/.qor-requirements");
        QVERIFY(other.open(QIODevice::WriteOnly));
        // The digest of a different list: it does not match the current one, so the next start has
        // to call pip, which raises the count from 1 to 2.
        other.write(QCryptographicHash::hash("web3==6.0.0\n", QCryptographicHash::Sha256).toHex());
        other.close();
        QFile fails(data.filePath("pip-fails"));
        QVERIFY(fails.open(QIODevice::WriteOnly));
        fails.close();
        QCOMPARE(start(), QString("failed"));
        QCOMPARE(pipRuns(), 2);
        // The stamp of the other list must be gone as well, not merely left unreplaced.
        QCOMPARE(stamp(), QByteArray("(none)"));

        QVERIFY(QFile::remove(data.filePath("pip-fails")));
        // With no stamp left, the start after the failure calls pip again, the third call. The
        // start after that finds a matching stamp, and the count stays at 3.
        QCOMPARE(start(), QString("ok"));
        QCOMPARE(pipRuns(), 3);
        QCOMPARE(stamp(), list);
        QCOMPARE(start(), QString("ok"));
        QCOMPARE(pipRuns(), 3);
    }

    void manyRunsAtOnceKeepTheirOwnLines()
    {
        QList<std::shared_ptr<Run>> runs;
        // All eight are started before the event loop turns again, so they overlap. Each has its
        // own digit as argument: if a run got the line of another, or had the wrong text removed,
        // a digit would remain between "echo:" and ":end".
        for (int i = 0; i < 8; ++i)
            runs << run("echo", {ScriptArg(QString::number(i))});
        for (auto& r : runs)
            QTRY_VERIFY_WITH_TIMEOUT(r->done, 20000);
        for (auto& r : runs)
            QCOMPARE(r->lines, QStringList({"echo:  :end"}));
    }
};

int main(int argc, char** argv)
{
    // The probes are chosen before the application object is made, because each probe creates its
    // own and a process may have just one. Other arguments go on to QTest unchanged.
    if (argc == 3 && qstrcmp(argv[1], "--orphan-probe") == 0)
        return orphanProbe(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--host-probe") == 0)
        return hostProbe(argc, argv);
    QCoreApplication app(argc, argv);
    // Created after the application object and so destroyed before it; the runtime inside it works
    // with processes and signals that need the application.
    TestScriptRuntime t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}
#include "tst_script_runtime.moc"
