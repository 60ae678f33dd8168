// The History view over a journal of 100,000 runs (500 wallets, five kinds, four outcomes, 60 days,
// 1-2 hashes each), offscreen: the time from opening to the first painted frame (target < 300 ms), and the
// time of each filter step, typing a wallet name one key at a time and choosing a kind, an outcome and
// a date range, each until the table is painted again (target < 50 ms).
#include "components/history/history_dialog_widget.h"
#include "components/history/history_model.h"
#include "components/common/common_input.h"
#include "utils/run_journal.h"
#include "utils/preferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {
// Fills a journal with made-up runs, times reading it alone, then opens the dialog three times and
// drives its filters through the real widgets. Wall time decides the verdict, and the exit code is
// 0 only when both targets are met. The CPU figures printed beside it come from cpuMs, which
// counts the calling thread alone, so work the dialog does on another thread is missing from them.
// The third dialog stays open, and the filter steps begin only when it has finished loading.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
// Lets the dialog handle what the step posted and paints the table again.
void settle(HistoryDialogWidget* d)
{
    // The order matters: what the step posted is handled first, then repaint() draws at once
    // instead of scheduling a paint as update() would, and the last call handles what the painting
    // posted.
    QCoreApplication::processEvents();
    d->table()->viewport()->repaint();
    QCoreApplication::processEvents();
}
} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is built, which picks the platform then. A platform
    // already named in the environment is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(assets);
    QTemporaryDir dir;
    SharedPreferencesManager::sharedInstance().useFile(dir.filePath("prefs.ini"));
    // An argument that is not a number gives 0; the fill loop then does not run, so the division
    // by total is not reached.
    const int total = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;

    RunJournal journal;
    if (!journal.open(dir.filePath("journal.db")))
        return 1;
    const QStringList kinds{"zksync交互", "Layer Zero跨链", "Layerswap 跨链", "批量转账", "OKX 提币"};
    const QStringList chains{"zkSync", "ARB", "OP", "ETH", "BSC"};
    // Success stands twice, so half of the runs succeed. Index 2 is the failure, which is why the
    // error text below goes to runs with i % 4 == 2, such as run 6.
    const JobOutcome outcomes[] = {JobOutcome::success, JobOutcome::success, JobOutcome::fail, JobOutcome::stopped};
    const QDateTime start = QDateTime::currentDateTime().addDays(-60);
    QElapsedTimer fill;
    fill.start();
    for (int i = 1; i <= total; ++i) {
        JobStart j;
        j.id = quint64(i);
        j.source = QStringLiteral("task");
        j.kind = kinds[i % kinds.size()];
        j.method = QStringLiteral("method %1").arg(i % 7);
        j.chain = chains[i % chains.size()];
        j.walletName = QStringLiteral("wallet%1").arg(i % 500);
        // Adding 4096 gives each of the 500 wallets four hex digits before the padding: for
        // wallet42 it is 4138, so the address ends in 102a.
        j.walletAddress = QStringLiteral("0x") + QString::number(i % 500 + 4096, 16).rightJustified(40, QLatin1Char('0'));
        j.arguments = {QStringLiteral("amount=0.%1").arg(i % 97), QStringLiteral("delay=10-100")};
        // Spreads the runs evenly over the 60 days: of 100,000 runs, number 50,000 starts
        // 2,592,000 s, or 30 days, after the first day's start. The cast comes first because the
        // product outgrows 32 bits.
        j.started = start.addSecs(qint64(i) * 60 * 60 * 24 * 60 / total);
        journal.jobStarted(j);
        journal.jobTransaction(j.id, JobTransaction::sent(QStringLiteral("0x") + QString::number(i, 16).rightJustified(64, QLatin1Char('0'))));
        // Every third run gets a second hash, padded with 1 instead of 0 so that it differs from
        // the first.
        if (i % 3 == 0)
            journal.jobTransaction(j.id, JobTransaction::sent(QStringLiteral("0x") + QString::number(i, 16).rightJustified(64, QLatin1Char('1'))));
        journal.jobEnded(j.id, outcomes[i % 4], i % 4 == 2 ? QStringLiteral("交易失败(reverted)") : QString());
        // The flush after the loop takes what is left over: with 12,000 runs, the last 2,000.
        if (i % 5000 == 0)
            (void)journal.flush();
    }
    (void)journal.flush();
    std::printf("journal of %d runs written in %lld ms\n", total, (long long)fill.elapsed());

    const double fillCpu = cpuMs();
    QElapsedTimer t;
    t.start();
    const QList<RunRecord> runs = journal.loadRuns();
    const qint64 loadMs = t.elapsed();
    const double loadCpu = cpuMs();
    {
        // Only measures what filling a model costs on this thread; the dialog does not use it.
        HistoryModel probe;
        const double c0 = cpuMs();
        probe.setRuns(runs);
        std::printf("cpu: reading %.0f ms, model %.0f ms\n", loadCpu - fillCpu, cpuMs() - c0);
    }

    QWidget window;
    window.resize(1440, 960);
    window.show();
    QCoreApplication::processEvents();
    // Opened three times (the machine is shared): each figure, and the median.
    std::vector<double> opens, openCpus;
    HistoryDialogWidget* d = nullptr;
    for (int round = 0; round < 3; ++round) {
        // Removes the dialog of the round before, and handles the events this leaves behind,
        // before the timer restarts. In the first round d is null and nothing is deleted.
        delete d;
        QCoreApplication::processEvents();
        t.restart();
        const double c0 = cpuMs();
        d = new HistoryDialogWidget(journal, &window);
        d->show();
        QCoreApplication::processEvents();
        d->repaint(); // the first frame, whole
        opens.push_back(t.nsecsElapsed() / 1e6);
        openCpus.push_back(cpuMs() - c0);
        // The first two rounds let the loading end, so that no earlier read competes with the next
        // opening.
        if (round < 2)
            while (d->isLoading())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // A copy is sorted, because opens and openCpus are printed side by side in the order of the
    // rounds.
    std::vector<double> sorted = opens;
    std::sort(sorted.begin(), sorted.end());
    const double openMs = sorted[1];
    std::printf("open: %.0f / %.0f / %.0f ms to the first painted frame (cpu %.0f / %.0f / %.0f ms), median %.0f ms,"
                " %d newest runs shown at once (reading the whole journal alone: %lld ms) (target < 300 ms: %s)\n",
                opens[0], opens[1], opens[2], openCpus[0], openCpus[1], openCpus[2], openMs, d->model()->rowCount(),
                (long long)loadMs, openMs < 300 ? "met" : "MISSED");
    t.restart();
    while (d->isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("all %d runs in the view %lld ms after opening (read on a thread of its own)\n", d->model()->totalCount(),
                (long long)t.elapsed());
    std::vector<double> steps;
    // Runs the action and settle() inside one wall-clock span, so a step counts until the table is
    // painted. Printing comes after the time is taken.
    auto step = [&](const char* what, auto&& action) {
        QElapsedTimer s;
        s.start();
        const double c0 = cpuMs();
        action();
        const double c1 = cpuMs();
        settle(d);
        const double ms = s.nsecsElapsed() / 1e6;
        std::printf("  (cpu filter %.1f ms, paint %.1f ms)", c1 - c0, cpuMs() - c1);
        steps.push_back(ms);
        std::printf("  %-28s %6.1f ms, %6d rows\n", what, ms, d->model()->rowCount());
    };
    // Each key is a step of its own. Every wallet name starts with "wallet", so only the 4 and the
    // 2 tell names apart.
    for (const QString key : {QStringLiteral("w"), QStringLiteral("a"), QStringLiteral("l"), QStringLiteral("l"),
                              QStringLiteral("e"), QStringLiteral("t"), QStringLiteral("4"), QStringLiteral("2")}) {
        // Needs a name of its own, since step() gets a bare pointer into it.
        const QByteArray label = "type \"" + key.toUtf8() + "\"";
        step(label.constData(), [&] {
            QKeyEvent press(QEvent::KeyPress, key.at(0).unicode(), Qt::NoModifier, key);
            // sendEvent() delivers before it returns, so the input's handling falls within the
            // timed step, and the event can live on the stack.
            QCoreApplication::sendEvent(d->walletInput(), &press);
        });
    }
    for (int i = 0; i < 3; ++i)
        step("backspace", [&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
            QCoreApplication::sendEvent(d->walletInput(), &press);
        });
    step("clear wallet", [&] {
        // With everything selected, one Backspace empties the field in a single step.
        d->walletInput()->selectAll();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(d->walletInput(), &press);
    });
    // From here the filters add up: kind, outcome and dates are set one after another, then taken
    // back one at a time.
    step("kind", [&] { d->kindBox()->setCurrentIndex(2); });
    step("outcome fail", [&] { d->outcomeBox()->setCurrentIndex(2); });
    step("from 7 days ago", [&] { d->fromEdit()->setDate(QDate::currentDate().addDays(-7)); });
    step("dates on", [&] { d->dateCheck()->setChecked(true); });
    step("all kinds", [&] { d->kindBox()->setCurrentIndex(0); });
    step("all outcomes", [&] { d->outcomeBox()->setCurrentIndex(0); });
    step("no dates", [&] { d->dateCheck()->setChecked(false); });
    const double worst = *std::max_element(steps.begin(), steps.end());
    // The median needs the sorted order: of the 19 steps it is the tenth.
    std::sort(steps.begin(), steps.end());
    std::printf("filter: median %.1f ms, worst %.1f ms per step (target < 50 ms: %s)\n", steps[steps.size() / 2], worst,
                worst < 50 ? "met" : "MISSED");
    delete d;
    return openMs < 300 && worst < 50 ? 0 : 1;
}
