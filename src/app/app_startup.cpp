#include "app/app_startup.h"

#include "components/common/key_file_dialog.h"
#include "config/script_runtime.h"
#include "provider/batch_report.h"
#include "provider/app_init_info.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "provider/unconfirmed_watcher.h"
#include "utils/database.h"
#include "utils/global_ref.h"
#include "utils/key_file.h"
#include "utils/preferences.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

QString AppStartup::prepareProcess()
{
    SharedPreferencesManager::sharedInstance().initSharedPreferences();
    if (auto r = DatabaseHelper::instance().initDatabase(); !r)
        return QStringLiteral("database: ") + r.error();
    const QString python = qEnvironmentVariable("QOR_PYTHON");
    if (!python.isEmpty()) {
        if (!QFileInfo(python).isExecutable())
            return QStringLiteral("QOR_PYTHON is not an executable file: ") + python;
        ScriptRuntime::instance().setPythonOverride(python);
    }
    // The database key: in the system keyring, or where none answers in a passphrase-protected key file
    // whose passphrase the window asks for when the key is first needed.
    DatabaseHelper::instance().setSecretStore(
        keystore::open(ScriptRuntime::instance().dataDir(), KeyFileDialogWidget::source()));
    return {};
}

AppStartup::AppStartup(ProviderContainer* ref, QObject* parent) : QObject(parent), m_ref(ref)
{
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("statusRefreshTimer"));
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_ref)
            appInitInfoProvider(*m_ref).refreshGasStatus();
    });
}

AppStartup::~AppStartup() { m_timer->stop(); }

void AppStartup::start()
{
    if (m_started || !m_ref)
        return;
    m_started = true;
    ProviderContainer& ref = *m_ref;
    // no secret store at all: said once, before the loads below would meet it
    DatabaseHelper::instance().reportMissingSecretStore();
    // stored wallets and settings (the settings also choose the current chain)
    importWalletDataProvider(ref).initWallets();
    (void)rpcSettingProvider(ref).initSetting().isOk(); // a failure is on the console already
    // transactions left unconfirmed (by this run's jobs, or by an earlier run) are followed to their end
    unconfirmedWatcherProvider(ref).start();
    // batch reports an earlier run (this program or qor-cli) could not deliver before it ended
    BatchReporter::instance().sendKept();
    // chain status now and every minute
    appInitInfoProvider(ref).refreshGasStatus();
    m_timer->start();
    // the runtime reaches the log through the global reference, so it is set before the worker set-up
    GlobalRef::instance().ref = m_ref;
    ScriptRuntime::instance().initPy();
    // the version from the application's package information, once the event loop runs
    QTimer::singleShot(0, this, [this] {
        const QString v = QCoreApplication::applicationVersion();
        if (!v.isEmpty() && v != m_version) {
            m_version = v;
            emit versionChanged(m_version);
        }
    });
}
