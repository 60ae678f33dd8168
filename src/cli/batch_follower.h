#pragma once
// Follows the jobs of one batch started from the terminal and says what happens: on a terminal, one
// progress line (done, failed, running, rate, time left) with each running job's last line below it;
// otherwise one line per finished job; with --json one JSON object per finished job. At the end it names
// every job that did not succeed and gives the exit status. No secret is ever printed: the worker's
// lines are scrubbed of anything that looks like a key (transaction hashes stay).
#include "cli/session.h"
#include "utils/job_events.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace cli {

class BatchFollower : public JobEventSink {
public:
    struct Options {
        bool json = false;
        bool terminal = false; // standard output is a terminal: the redrawn progress block
    };
    explicit BatchFollower(Options options);
    ~BatchFollower() override;

    // How many jobs the batch is to run (for the progress line and the time left).
    void setExpected(int jobs) { m_expected = jobs; }
    // Called when the runner has planned or ended the batch (the task list's batches).
    std::function<void(bool stopped)> onBatchEnded;

    void jobStarted(const JobStart& job) override;
    void jobLine(quint64 id, const QString& line) override;
    void jobTransaction(quint64 id, const JobTransaction& tx) override;
    void jobEnded(quint64 id, JobOutcome outcome, const QString& reason) override;
    void batchEnded(quint64 id, bool stopped) override;

    int finished() const { return m_finished; }
    int running() const { return int(m_running.size()); }
    // 0 when every job succeeded (and there was one), else 1; the names go to standard error.
    int summarize();
    // Redraws the progress block now (a timer calls it every second on a terminal).
    void redraw();

private:
    struct Job {
        JobStart start;
        QString lastLine;
        QStringList hashes;
        JobOutcome outcome = JobOutcome::fail;
        QString reason;
        bool ended = false;
    };
    QString scrubbed(const Job& job, const QString& text) const;
    void printFinished(const Job& job);
    void clearBlock();

    Options m_options;
    int m_expected = 0;
    int m_finished = 0;
    int m_failed = 0;
    QHash<quint64, Job> m_jobs;
    QList<quint64> m_order;   // in start order
    QList<quint64> m_running; // started, not ended
    QElapsedTimer m_clock;
    int m_blockLines = 0;     // lines of the progress block on the terminal now
};

// Runs one batch: start(done) starts it (false: refused, nothing started; the reason was said) and the
// runner calls done once every job is counted; stop() is the runner's Stop. SIGINT (and SIGTERM,
// SIGHUP) stop it; the jobs' processes are waited for. Returns the exit status: 0, 1, 2 (refused),
// 130 (SIGINT) or 128 + the signal.
int runBatch(Session& session, BatchFollower& follower, const std::function<bool(std::function<void()> done)>& start,
             const std::function<void()>& stop);

} // namespace cli
