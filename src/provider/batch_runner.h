#pragma once
// The runner shared by the batch transfers and the exchange withdrawals: one job per wallet, all at
// once or one after another, each counted once when its process has ended (JobRun decides the
// outcome). The owner turns the counts into its own state.
#include "provider/job_run.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

class BatchRunner {
public:
    struct Item {
        JobSpec spec;
        QString errorKey;   // what the owner records for a failed job (serial number, account name)
        QString walletName; // named in the failure details
    };
    struct Callbacks {
        std::function<void(const QString& line)> line;                            // any job's line
        std::function<void(int index, const Item& item, const JobVerdict&)> counted; // one job ended
        std::function<void()> done;                                                // every job counted
    };

    // Starts the batch; returns at once. A batch keeps itself alive until every job was counted.
    static std::shared_ptr<BatchRunner> start(QList<Item> items, bool sequential, Callbacks cb);

    int size() const { return int(m_items.size()); }
    int counted() const { return m_counted; }
    bool finished() const { return m_counted == m_items.size(); }
    void stop(); // stops every job of the batch not yet ended (those not started never start)

private:
    void runAt(int index);

    QList<Item> m_items;
    QList<JobRun::Ptr> m_jobs;
    bool m_sequential = false;
    bool m_stopped = false;
    int m_counted = 0;
    Callbacks m_cb;
    std::shared_ptr<BatchRunner> m_self; // alive while jobs run
};
