#include "cli/session.h"

#include "config/script_runtime.h"
#include "config/worker_host.h"
#include "provider/batch_report.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "provider/unconfirmed_watcher.h"
#include "utils/database.h"
#include "utils/global_ref.h"
#include "utils/key_file.h"
#include "utils/notices.h"
#include "utils/preferences.h"
#include "utils/run_journal.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace cli {

std::shared_ptr<SecretStore> chooseSecretStore()
{
    // As the window chooses: the key file once there is one, else the desktop's Secret Service where one
    // answers, else a key file. Its passphrase comes from the file named by QOR_PASSPHRASE_FILE, or from
    // the terminal without echo; never from the command line.
    return keystore::open(ScriptRuntime::instance().dataDir(), keyfile::standardSource());
}

// ---- job events --------------------------------------------------------------------------------

QString JobTap::cliSource(const QString& source)
{
    if (source == JobStart::kDryRunSource) // the journal tells a dry run by its source alone
        return source;
    if (source.isEmpty() || source == QLatin1String("task"))
        return QStringLiteral("cli");
    if (source.startsWith(QLatin1String("cli")))
        return source;
    return QStringLiteral("cli-") + source;
}

void JobTap::jobStarted(const JobStart& job)
{
    JobStart marked = job;
    marked.source = cliSource(job.source);
    if (journal)
        journal->jobStarted(marked);
    if (follower)
        follower->jobStarted(marked);
}

void JobTap::jobLine(quint64 id, const QString& line)
{
    if (journal)
        journal->jobLine(id, line);
    if (follower)
        follower->jobLine(id, line);
}

void JobTap::jobTransaction(quint64 id, const JobTransaction& tx)
{
    if (journal)
        journal->jobTransaction(id, tx);
    if (follower)
        follower->jobTransaction(id, tx);
}

void JobTap::jobEnded(quint64 id, JobOutcome outcome, const QString& reason)
{
    if (journal)
        journal->jobEnded(id, outcome, reason);
    if (follower)
        follower->jobEnded(id, outcome, reason);
}

void JobTap::batchStarted(const BatchPlan& plan)
{
    BatchPlan marked = plan;
    marked.source = cliSource(plan.source);
    if (journal)
        journal->batchStarted(marked);
    if (follower)
        follower->batchStarted(marked);
}

void JobTap::batchEnded(quint64 id, bool stopped)
{
    if (journal)
        journal->batchEnded(id, stopped);
    if (follower)
        follower->batchEnded(id, stopped);
}

// ---- session -----------------------------------------------------------------------------------

Session::Session() = default;

Session::~Session()
{
    if (!m_open)
        return;
    // Reports still under way (kept ones sent again at this start) are waited for briefly, then kept.
    if (BatchReporter::instance().pending() > 0 && !BatchReporter::instance().waitForPending(kReportWaitMs))
        BatchReporter::instance().keepUndelivered();
    jobEvents::setSink(nullptr);
    RunJournal::instance().close();
    DatabaseHelper::instance().close(); // folds the write-ahead log into the file
    QObject::disconnect(m_toasts);
    GlobalRef::instance().ref = nullptr;
    m_ref.reset();
}

QString Session::holderText(qint64 pid)
{
    if (pid <= 0)
        return QStringLiteral("another process");
    QString text = QStringLiteral("process %1").arg(pid);
#ifdef Q_OS_LINUX
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (!name.isEmpty())
            text += QStringLiteral(" (") + name + QLatin1Char(')');
    }
#endif
    return text;
}

int Session::open(const Globals& globals)
{
    SharedPreferencesManager::sharedInstance().initSharedPreferences();
    DatabaseHelper& db = DatabaseHelper::instance();
    db.setSecretStore(chooseSecretStore());
    const QString path = globals.databasePath.isEmpty() ? DatabaseHelper::defaultPath()
                                                        : QFileInfo(globals.databasePath).absoluteFilePath();
    if (auto r = db.openAsOwner(path); !r) {
        if (const auto holder = db.heldBy())
            return usageError(QStringLiteral("the database %1 is in use by %2; qor-cli works only while no other "
                                             "QOR (window or qor-cli) has it open")
                                  .arg(path, holderText(*holder)));
        return usageError(QStringLiteral("cannot open the database %1: %2").arg(path, r.error()));
    }
    m_open = true;
    // What the window shows as toasts is said on standard error, each text once in a row.
    m_toasts = QObject::connect(&Notices::instance(), &Notices::toastRequested, [this](const QString& text) {
        if (!m_notices.isEmpty() && m_notices.last() == text)
            return;
        m_notices << text;
        err(QStringLiteral("qor-cli: ") + text);
    });

    // The journal of every job run; a journal that cannot be opened costs the history only.
    RunJournal& journal = RunJournal::instance();
    if (auto r = journal.install(ScriptRuntime::instance().dataDir()); !r)
        err(QStringLiteral("qor-cli: journal: ") + r.error());
    m_tap.journal = journal.isOpen() ? static_cast<JobEventSink*>(&journal) : nullptr;
    jobEvents::setSink(&m_tap);

    m_ref = std::make_unique<ProviderContainer>();
    GlobalRef::instance().ref = m_ref.get();
    db.reportMissingSecretStore(); // said once, before the loads below would meet it
    importWalletDataProvider(*m_ref).initWallets();
    (void)rpcSettingProvider(*m_ref).initSetting().isOk(); // a failure was said already
    // A database key that cannot be read (a wrong passphrase for the key file, a locked keyring) ends
    // the command here, before it changes anything: the window asks again, a terminal command is simply
    // run again with the right passphrase.
    if (db.keyStatus() == DatabaseHelper::KeyStatus::Unavailable)
        return usageError(QStringLiteral("the database key cannot be read; nothing was changed"));
    // Batch reports an earlier run (this program or the window) could not deliver before it ended.
    BatchReporter::instance().sendKept();
    return -1;
}

bool Session::prepareWorker()
{
    ScriptRuntime& rt = ScriptRuntime::instance();
    const QString python = qEnvironmentVariable("QOR_PYTHON");
    if (!python.isEmpty()) {
        if (!QFileInfo(python).isExecutable()) {
            err(QStringLiteral("qor-cli: QOR_PYTHON is not an executable file: ") + python);
            return false;
        }
        rt.setPythonOverride(python);
    }
    if (rt.setupState() != ScriptRuntime::SetupState::ready) {
        bool ok = false;
        QString why;
        QEventLoop loop;
        QObject::connect(&rt, &ScriptRuntime::setupFinished, &loop, [&](bool done, const QString& error) {
            ok = done;
            why = error;
            loop.quit();
        });
        if (rt.setupState() == ScriptRuntime::SetupState::idle)
            rt.initPy();
        if (rt.setupState() == ScriptRuntime::SetupState::running)
            loop.exec();
        else
            ok = rt.setupState() == ScriptRuntime::SetupState::ready;
        if (!ok) {
            err(QStringLiteral("qor-cli: the worker could not be prepared: ") + why);
            return false;
        }
    }
    // A batch starts right away here, not minutes after the program (as in the window): the warm worker
    // host is waited for (a few seconds at most), so the jobs fork from it instead of each starting an
    // interpreter of its own, which costs ten times as long for a batch of a hundred.
    if (WorkerHost* host = rt.workerHost(); host && !host->isReady()) {
        QEventLoop wait;
        QObject::connect(host, &WorkerHost::ready, &wait, &QEventLoop::quit);
        QObject::connect(host, &WorkerHost::died, &wait, &QEventLoop::quit);
        QTimer::singleShot(20000, &wait, &QEventLoop::quit);
        if (!host->isReady())
            wait.exec();
    }
    // Transactions left unconfirmed (by these jobs, or by an earlier run) are followed as in the window.
    unconfirmedWatcherProvider(*m_ref).start();
    return true;
}

} // namespace cli
