// qor-cli's batch time beside the window's runner and the threaded reference: 100 many-to-one gas-token
// transfers (every wallet sends 0.001 to one receiver) on the batch benchmark's local anvil (base fee 0,
// 100 wallets), the most jobs at once at 10 for all three:
//   - qor-cli: `qor-cli transfer many-to-one` as a user runs it (a process of its own: database, journal,
//     worker host start and the batch), timed from its start to its exit; and its fixed cost alone
//     (`qor-cli wallets list`, the same opening and closing without a batch);
//   - the window's runner: the same batch through WalletTransferNotifier in this process with a warm host
//     (what the Wallet page's dialog starts);
//   - the reference: the same worker method in one Python process with 10 threads.
// Two rounds, alternating. Printed: each wall and qor-cli's ratio to both.
#include "config/script_runtime.h"
#include "config/worker_host.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "provider/wallet_transfer_provider.h"
#include "batch_chain.h"
#include "support/test_env.h"
#include "utils/global_ref.h"
#include "utils/notices.h"
#include "utils/preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

void waitUntil(const std::function<bool()>& cond, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// The window's runner in this process; returns (wall, succeeded).
std::pair<double, int> windowRunner(const QJsonObject& chain)
{
    const QJsonArray accounts = chain.value("accounts").toArray();
    ProviderContainer ref;
    GlobalRef::instance().ref = &ref;
    RPC eth;
    eth.rpcName = QStringLiteral("ETH");
    eth.rpcUrl = chain.value("rpc").toString();
    rpcSettingProvider(ref).updateSetting(eth);
    QList<Wallet> senders;
    for (int i = 0; i < accounts.size(); ++i) {
        Wallet w;
        w.serialNum = i + 1;
        w.accountName = QStringLiteral("bench%1").arg(i + 1);
        w.address = accounts.at(i).toArray().at(0).toString();
        w.privateKey = accounts.at(i).toArray().at(1).toString();
        senders << w;
    }
    Wallet receiver;
    receiver.serialNum = 1000;
    receiver.accountName = QStringLiteral("receiver");
    receiver.address = chain.value("to").toString();
    WalletTransferNotifier& transfers = walletTransferProvider(ref);
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    bool finished = false;
    if (!transfers.transferMoreOne(QStringLiteral("0.001"), QStringLiteral("ETH"), QStringLiteral("0"), senders, QString(),
                                   QStringLiteral("ETH"), receiver, [&] {
                                       finished = true;
                                       loop.quit();
                                   }))
        return {0, 0};
    if (!finished)
        loop.exec();
    const double wall = t.elapsed() / 1000.0;
    const int ok = transfers.state().successLength;
    GlobalRef::instance().ref = nullptr;
    return {wall, ok};
}

struct CliRun {
    double wall = 0;
    int status = -1;
    int succeeded = 0;
    QString err;
};

CliRun runCli(const QProcessEnvironment& env, const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral(QOR_CLI_PATH), args);
    p.waitForFinished(600000);
    CliRun r;
    r.wall = t.elapsed() / 1000.0;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.succeeded = int(QString::fromUtf8(p.readAllStandardOutput()).count(QStringLiteral("\nsuccess")));
    r.err = QString::fromUtf8(p.readAllStandardError()).right(600);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Notices::setConsoleTarget(Notices::ConsoleTarget::none); // the runners' echo of every worker line
    QTemporaryDir home;
    SharedPreferencesManager& prefs = SharedPreferencesManager::sharedInstance();
    prefs.useFile(home.filePath("prefs.ini"));
    prefs.setTaskMaxNum(10);
    const QString python = testenv::python();

    QProcess chainProc;
    const benchchain::Chain started = benchchain::start(chainProc, 100, 120000);
    const QByteArray& line = started.line;
    const QJsonObject& chain = started.info;
    if (chain.isEmpty()) {
        std::printf("cannot start the chain: %s\n", chainProc.readAllStandardError().constData());
        return 1;
    }
    const QJsonArray accounts = chain.value("accounts").toArray();
    const int n = int(accounts.size());

    // qor-cli's own home: its preferences (10 jobs at once, the explorer), its database with the 100
    // wallets and the receiver, the chain's RPC address.
    QTemporaryDir cliHome;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), cliHome.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), cliHome.filePath(".config"));
    env.insert(QStringLiteral("QOR_PYTHON"), python);
    env.remove(QStringLiteral("DISPLAY"));
    {
        QSettings cliPrefs(cliHome.filePath(".config/QOR/QOR.conf"), QSettings::IniFormat);
        cliPrefs.setValue(QStringLiteral("taskMaxNum"), 10);
        cliPrefs.setValue(QStringLiteral("endpoints/explorer/ETH"), chain.value("explorer").toString());
        cliPrefs.setValue(QStringLiteral("endpoints/status"), QStringLiteral("http://127.0.0.1:9"));
    }
    QStringList csv{QStringLiteral("serialNum,accountName,address,privateKey,tw,dcToken,email,ip,toAdd")};
    for (int i = 0; i < n; ++i)
        csv << QStringLiteral("%1,bench%1,%2,%3,,,,,").arg(i + 1).arg(accounts.at(i).toArray().at(0).toString(),
                                                                     accounts.at(i).toArray().at(1).toString());
    csv << QStringLiteral("%1,receiver,%2,0x%3,,,,,").arg(n + 1).arg(chain.value("to").toString(), QString(64, QLatin1Char('1')));
    QFile f(cliHome.filePath("wallets.csv"));
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    f.write(csv.join(QLatin1Char('\n')).toUtf8() + "\n");
    f.close();
    for (const QStringList& args : {QStringList{"wallets", "import", cliHome.filePath("wallets.csv")},
                                    QStringList{"rpc", "set", "ETH", chain.value("rpc").toString()}}) {
        const CliRun r = runCli(env, args);
        if (r.status != 0) {
            std::printf("qor-cli %s failed: %s\n", qPrintable(args.join(' ')), qPrintable(r.err));
            return 1;
        }
    }

    // The window's runtime with its warm host, as the program sets it up.
    QTemporaryDir data;
    ScriptRuntime& rt = ScriptRuntime::instance();
    rt.setDataDir(data.path());
    rt.setPythonOverride(python);
    prefs.setEndpoint(QStringLiteral("explorer/ETH"), chain.value("explorer").toString());
    rt.initPy();
    waitUntil([&] { return rt.workerHost() && rt.workerHost()->isReady(); }, 120000);

    const QStringList batch{"transfer", "many-to-one", "--from", QStringLiteral("1-%1").arg(n), "--to",
                            QString::number(n + 1), "--amount", "0.001", "--delay", "0"};
    double cliSum = 0, windowSum = 0, refSum = 0, fixedSum = 0;
    for (int round = 1; round <= 2; ++round) {
        const double ref = benchchain::runReference(QStringLiteral("transfer"), line).wall;
        const auto [windowWall, windowOk] = windowRunner(chain);
        const CliRun cli = runCli(env, batch);
        const CliRun fixed = runCli(env, {"wallets", "list"});
        std::printf("round %d, %d transfers: qor-cli %.3f s (exit %d, %d succeeded; opening and closing alone %.3f s), "
                    "window's runner %.3f s (%d succeeded), reference %.3f s\n",
                    round, n, cli.wall, cli.status, cli.succeeded, fixed.wall, windowWall, windowOk, ref);
        if (cli.status != 0)
            std::printf("  qor-cli said: %s\n", qPrintable(cli.err));
        cliSum += cli.wall;
        windowSum += windowWall;
        refSum += ref;
        fixedSum += fixed.wall;
    }
    std::printf("both rounds: qor-cli %.3f s, window's runner %.3f s, reference %.3f s; qor-cli / window %.2fx, "
                "qor-cli / reference %.2fx; qor-cli's fixed cost (open, close, no batch) %.3f s per run\n",
                cliSum, windowSum, refSum, cliSum / windowSum, cliSum / refSum, fixedSum / 2);
    std::fflush(stdout);
    chainProc.closeWriteChannel();
    chainProc.waitForFinished(15000);
    return 0;
}
