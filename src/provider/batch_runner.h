#pragma once
// The one runner of every batch of jobs: the selected task rows of a task list, the batch transfers and
// the exchange withdrawals. It starts the batch's jobs in item order, at most "the most jobs at once"
// (the preference "taskMaxNum", read before each start, so a change applies from the next job on) and
// never two jobs of one queue key at once: jobs of one signing wallet (or one exchange account) run one
// after another, in item order, while jobs of other wallets go ahead of them. Each job is counted
// once, when its process has ended (JobRun decides the outcome); the owner turns the counts into its
// own state.
//
// Use:
//     BatchRunner::Item it;
//     it.spec = ...;                 // the job: worker method, arguments, outcome rule, wallet
//     auto batch = BatchRunner::start({it, ...}, callbacks);
// start() returns at once with the first jobs started; the batch keeps itself alive until every item
// has been counted, whoever holds it. Once every item is counted the batch's report goes out
// (BatchReporter: to the user's Telegram chat or webhook, when set), after the owner's done.
#include "provider/batch_report.h"
#include "provider/job_run.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class BatchRunner {
public:
    struct Item {
        JobSpec spec;       // the job (unless `make` is given)
        QString errorKey;   // what the owner records for a failed job (serial number, account name)
        QString walletName; // named in the failure details
        // Jobs with the same key run one after another. Empty: the job's wallet (JobSpec::lockKey); a job
        // with neither waits for no other job of the batch.
        QString queueKey;
        // Optional: makes the job (not started) only when its turn comes, for owners whose jobs depend
        // on what is true then. A null job skips the item: it is neither run nor counted as a job.
        std::function<JobRun::Ptr()> make;
    };
    struct Callbacks {
        std::function<void(const Item& item, const QString& line)> line;             // any job's line
        std::function<void(int index, const Item& item, const JobVerdict&)> counted; // one job ended
        std::function<void()> done;                                                   // every item counted
    };

    // Starts the batch: as many jobs as the limit allows now, the rest as jobs end. limit (optional)
    // replaces the preference; a limit below 1 runs one job at a time.
    static std::shared_ptr<BatchRunner> start(QList<Item> items, Callbacks cb, std::function<int()> limit = {});

    // The most jobs at once as the preferences hold it ("taskMaxNum", 10 when never set), unclamped.
    static int configuredLimit();

    int size() const { return int(m_items.size()); }
    int counted() const { return m_counted; }
    bool finished() const { return m_counted == m_items.size(); }
    int running() const { return m_running; }        // jobs started and not yet ended
    int queued() const { return int(m_queue.size()); } // items not yet started
    // Stops every running job of the batch; the queued ones never start (each counts as stopped).
    void stop();
    // The queued items never start (each counts as stopped); the running jobs go on.
    void cancelQueued();

    // Stops every batch (quitting): nothing queued starts any more.
    static void stopAll();

private:
    BatchRunner() = default;
    QString keyOf(int index) const;
    void pump();
    void launch(int index);
    void onJobEnded(int index, const JobVerdict& v);
    void finishIfDone();
    void record(int index, const JobVerdict& v);

    QList<Item> m_items;
    BatchSummary m_summary; // what the batch's report says, counted as the runs end
    QElapsedTimer m_clock;
    QHash<int, JobStart> m_jobInfo; // what each started job was (items made when their turn came)
    QList<int> m_queue; // indexes not yet started, in item order
    QHash<int, JobRun::Ptr> m_jobs; // running jobs by index
    QHash<QString, int> m_busyKeys; // queue keys with a running job
    std::function<int()> m_limit;
    int m_running = 0;
    int m_counted = 0;
    bool m_pumping = false;
    bool m_pumpAgain = false;
    bool m_doneCalled = false;
    Callbacks m_cb;
    std::shared_ptr<BatchRunner> m_self; // alive until every item has been counted
};
