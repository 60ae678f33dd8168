#pragma once
// What a qor-cli command opens, in the window's order: the preferences, the database as its one user
// (one process per database), the run journal, the stored wallets and settings, and (for commands that
// run jobs) the worker runtime. Closing folds the database's write-ahead log into the file and marks
// anything still open in the journal, as the window does when it quits.
#include "cli/cli.h"
#include "utils/job_events.h"
#include "utils/secret_store.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class ProviderContainer;

namespace cli {

// How long a command waits at its end for batch reports still being sent before it keeps them for the
// next start.
inline constexpr int kReportWaitMs = 4000;

// The one place that chooses where the database key is kept for a command-line run.
std::shared_ptr<SecretStore> chooseSecretStore();

// Every job event of this process: forwarded to the run journal with the runs marked as coming from the
// terminal (source "cli", "cli-transfer", "cli-withdraw"), and handed to whoever follows the batch.
class JobTap : public JobEventSink {
public:
    JobEventSink* journal = nullptr; // forwarded to (may be none)
    JobEventSink* follower = nullptr;

    static QString cliSource(const QString& source);

    void jobStarted(const JobStart& job) override;
    void jobLine(quint64 id, const QString& line) override;
    void jobTransaction(quint64 id, const JobTransaction& tx) override;
    void jobEnded(quint64 id, JobOutcome outcome, const QString& reason) override;
    void batchStarted(const BatchPlan& plan) override;
    void batchEnded(quint64 id, bool stopped) override;
};

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens everything but the worker runtime. Returns -1 when open, else the exit status after the
    // message is printed (another process holds the database, or it cannot be opened: 2).
    int open(const Globals& globals);
    // Prepares the worker runtime (QOR_PYTHON names a ready interpreter; else the window's virtual
    // environment, set up with pip when needed) and waits for it; then follows unconfirmed transactions
    // as the window does. False after saying why.
    bool prepareWorker();

    ProviderContainer& ref() { return *m_ref; }
    JobTap& tap() { return m_tap; }
    // Messages the core meant as toasts, in order (each is printed on standard error as it comes).
    const QStringList& notices() const { return m_notices; }

    // The text naming the process that holds a database: "process 123 (qor-cli)".
    static QString holderText(qint64 pid);

private:
    std::unique_ptr<ProviderContainer> m_ref;
    JobTap m_tap;
    QStringList m_notices;
    QMetaObject::Connection m_toasts;
    bool m_open = false;
};

} // namespace cli
