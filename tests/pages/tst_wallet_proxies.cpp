// Each wallet on its own proxy ("按钱包代理"): batches of six wallets over three proxies against the local
// chain, through the real worker forked by the warm worker host and the window's balance queries; a dead
// proxy; wallets without a proxy; the credentials nowhere outside the secret channel; "检查代理" and its
// filter on the Wallet page. The proxies record every connection (client, target, bytes); a relay in
// front of the chain records where each connection came from, so a direct one shows.
#include "components/history/history_model.h"
#include "components/wallet/wallet_list_model.h"
#include "components/wallet/wallet_list_view.h"
#include "config/script_runtime.h"
#include "config/worker_host.h"
#include "pages/wallet_page.h"
#include "provider/all_balance_provider.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/proxy_check_provider.h"
#include "provider/rpc_setting_provider.h"
#include "provider/unconfirmed_watcher.h"
#include "provider/wallet_info_provider.h"
#include "provider/wallet_transfer_provider.h"
#include "support/proxy_services.h"
#include "support/test_env.h"
#include "support/wallet_fixtures.h"
#include "utils/global_ref.h"
#include "utils/notices.h"
#include "utils/preferences.h"
#include "utils/run_journal.h"

#include <QAccessible>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

namespace {
const QString kRecipient = QStringLiteral("0x000000000000000000000000000000000000dEaD");

using proxytest::Services;

// The processes below this one (the worker host and its forked jobs, spawned workers).
QList<qint64> descendants()
{
    QHash<qint64, qint64> parentOf;
    for (const QString& d : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = d.toLongLong(&ok);
        if (!ok)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1)
            parentOf.insert(pid, rest.at(1).toLongLong());
    }
    QList<qint64> out;
    const qint64 me = ::getpid();
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        qint64 p = it.value();
        for (int depth = 0; depth < 16 && p > 1; ++depth, p = parentOf.value(p, 0))
            if (p == me) {
                out << it.key();
                break;
            }
    }
    return out;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestWalletProxies : public QObject {
    Q_OBJECT
    Services s;
    QString m_dir;
    int m_round = 0;
    ProviderContainer* ref = nullptr;
    RunJournal m_journal;
    QStringList m_logged; // every log record and console line of the program

    // The proxy field of wallets behind proxy i: its URL, or (bare) host:port:user:password.
    QString field(int i, bool bare = false) const
    {
        const QJsonObject p = s.proxy(i);
        if (bare)
            return QStringLiteral("127.0.0.1:%1:%2:%3").arg(p["port"].toInt()).arg(p["user"].toString(), p["password"].toString());
        return p["url"].toString();
    }
    QString shown(int i) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(s.proxy(i)["scheme"].toString()).arg(s.proxy(i)["port"].toInt());
    }

    // Six wallets (the chain's accounts 0..5, named w1..w6) with these ip fields, all ticked.
    QList<Wallet> useWallets(const QStringList& ips)
    {
        const QString dir = m_dir + QStringLiteral("/db%1").arg(++m_round);
        [&] { QVERIFY(walletfx::openDatabase(dir).isOk()); }();
        QByteArray csv = walletfx::csvHeader() + "\r\n";
        for (int i = 0; i < ips.size(); ++i)
            csv += QStringLiteral("%1,w%1,%2,%3,,,,\"%4\",%5\r\n")
                       .arg(i + 1)
                       .arg(s.account(i, "address"), s.account(i, "privateKey"), ips.at(i), kRecipient)
                       .toUtf8();
        ImportWalletDataNotifier& wallets = importWalletDataProvider(*ref);
        [&] { QVERIFY(wallets.importFile(walletfx::writeFile(dir, QStringLiteral("w.csv"), csv))); }();
        for (int i = 1; i <= ips.size(); ++i)
            wallets.setActive(QStringLiteral("w%1").arg(i));
        return wallets.state().wallets;
    }

    WalletTransferNotifier& transfers() { return walletTransferProvider(*ref); }
    void runTransfers(const QList<Wallet>& wallets, const QString& delay = QStringLiteral("0"))
    {
        QVERIFY(transfers().transferMoreMore(QStringLiteral("0.01"), delay, wallets, QStringLiteral("0"), {}));
        QTRY_VERIFY_WITH_TIMEOUT(transfers().state().isDone, 180000);
    }
    void queryBalances()
    {
        bool finished = false;
        allBalanceSuccessProvider(*ref).reset();
        startBalanceQuery(*ref, QStringLiteral("ETH"), s.rpc(), std::nullopt, [&] { finished = true; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 90000);
    }
    // The failure reason of a wallet in the transfer batch ("" when it did not fail).
    QString transferFailure(const QString& wallet)
    {
        for (const QString& d : transfers().state().errorDetails)
            if (d.startsWith(wallet + QLatin1Char(':')))
                return d;
        return {};
    }
    QString balanceError(const Wallet& w) { return walletInfoProvider(*ref, w.address).state().error.value_or(QString()); }

    // Checks that nothing reached the chain directly, and that the traffic of proxy k named only the wallets
    // whose proxy is k (owner: proxy index per wallet, -1 for none) and each of them.
    void checkRouting(const QList<Wallet>& wallets, const QList<int>& owner, bool workerAndBalances = true)
    {
        const QJsonObject c = s.command(QStringLiteral("connections"));
        QSet<int> through;
        for (const QJsonValue& ports : c["upstreamPorts"].toArray())
            for (const QJsonValue& p : ports.toArray())
                through.insert(p.toInt());
        const QJsonArray peers = c["rpcPeers"].toArray();
        QVERIFY(!peers.isEmpty());
        for (const QJsonValue& p : peers)
            QVERIFY2(through.contains(p.toInt()), "a connection reached the chain directly");
        const QJsonArray perProxy = c["proxies"].toArray();
        for (int k = 0; k < perProxy.size(); ++k) {
            QString traffic;
            for (const QJsonValue& r : perProxy.at(k).toArray())
                traffic += r[QStringLiteral("sent")].toString();
            traffic = traffic.toLower();
            for (int j = 0; j < wallets.size(); ++j) {
                const bool seen = traffic.contains(wallets.at(j).address.mid(2).toLower());
                QVERIFY2(seen == (owner.at(j) == k),
                         qPrintable(QStringLiteral("proxy %1 and wallet w%2: seen %3").arg(k).arg(j + 1).arg(seen)));
            }
            if (owner.contains(k) && workerAndBalances) { // the worker's requests and the balance reads came this way
                QVERIFY2(traffic.contains(QLatin1String("web3.py")), qPrintable(QString::number(k)));
                QVERIFY2(traffic.contains(QLatin1String("eth_getbalance")), qPrintable(QString::number(k)));
            }
        }
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        m_dir = QDir::homePath() + QStringLiteral("/proxies");
        walletfx::usePrefs(m_dir);
        QVERIFY2(s.start(), qPrintable(s.errorText()));
        QVERIFY(m_journal.install(m_dir));
        ScriptRuntime& rt = ScriptRuntime::instance();
        rt.setPythonOverride(testenv::python());
        rt.execMap[int(ExecEnum::task)] = testenv::sourceDir() + QStringLiteral("/worker/task.py");
        QVERIFY(rt.startWorkerHost());
        QTRY_VERIFY_WITH_TIMEOUT(rt.workerHost()->isReady(), 60000);
        connect(&RuntimeLog::instance(), &RuntimeLog::message, this, [this](const QString& m, int) { m_logged << m; });
        connect(&Notices::instance(), &Notices::consoleWritten, this, [this](const QString& l) { m_logged << l; });
    }

    void init()
    {
        delete ref;
        ref = new ProviderContainer;
        GlobalRef::instance().ref = ref;
        RPC eth;
        eth.rpcName = QStringLiteral("ETH");
        eth.rpcUrl = s.rpc();
        rpcSettingProvider(*ref).updateSetting(eth);
        SharedPreferencesManager::sharedInstance().setWalletProxyEnabled(true);
        s.command(QStringLiteral("reset"));
    }

    void cleanupTestCase()
    {
        GlobalRef::instance().ref = nullptr;
        delete ref;
        ref = nullptr;
    }

    void eachWalletGoesOnlyThroughItsOwnProxy()
    {
        // http with credentials, socks5 with credentials, the bare host:port:user:password form (http)
        const QList<Wallet> wallets = useWallets({field(0), field(0), field(1), field(1), field(2, true), field(2, true)});
        runTransfers(wallets);
        QCOMPARE(transfers().state().successLength, 6);
        QCOMPARE(transfers().state().errorList, QStringList());
        queryBalances();
        QCOMPARE(allBalanceSuccessProvider(*ref).state(), (AllBalanceState{6, 0}));
        checkRouting(wallets, {0, 0, 1, 1, 2, 2});
    }

    void aDeadProxyFailsOnlyItsWalletsWithTheReason()
    {
        const QString dead = QStringLiteral("socks5://dave-px:Dave-pw-000@127.0.0.1:%1").arg(s.info["deadPort"].toInt());
        const QString deadShown = QStringLiteral("socks5://127.0.0.1:%1").arg(s.info["deadPort"].toInt());
        const QList<Wallet> wallets = useWallets({field(0), field(0), dead, dead, field(1), field(1)});
        runTransfers(wallets);
        QCOMPARE(transfers().state().successLength, 4);
        QCOMPARE(transfers().state().errorList.size(), 2);
        for (const char* w : {"w3", "w4"}) {
            const QString why = transferFailure(QLatin1String(w));
            QVERIFY2(why.contains(QStringLiteral("经代理 ") + deadShown + QStringLiteral(" 的连接失败（未改用直连）")), qPrintable(why));
        }
        queryBalances();
        QCOMPARE(allBalanceSuccessProvider(*ref).state(), (AllBalanceState{4, 2}));
        for (int j : {2, 3})
            QVERIFY2(balanceError(wallets.at(j)).startsWith(QStringLiteral("经代理 ") + deadShown), qPrintable(balanceError(wallets.at(j))));
        checkRouting(wallets, {0, 0, -1, -1, 1, 1});
    }

    void aWalletWithoutAProxyIsRefusedBeforeAnythingIsSent()
    {
        const QList<Wallet> wallets = useWallets({QString(), QStringLiteral("10.0.0.7"), field(0), field(0),
                                                  QStringLiteral("https://127.0.0.1:1"), field(1)});
        runTransfers(wallets);
        QVERIFY2(transferFailure(QStringLiteral("w1")).contains(QStringLiteral("代理无效: 钱包的 ip 栏为空")),
                 qPrintable(transferFailure(QStringLiteral("w1"))));
        QVERIFY2(transferFailure(QStringLiteral("w2")).contains(QStringLiteral("代理无效: 缺少端口")),
                 qPrintable(transferFailure(QStringLiteral("w2"))));
        QCOMPARE(transfers().state().successLength, 3); // https proxies serve jobs (and fail here: nobody listens)
        queryBalances();
        QVERIFY(balanceError(wallets.at(0)).startsWith(QStringLiteral("代理无效: ")));
        QVERIFY(balanceError(wallets.at(1)).startsWith(QStringLiteral("代理无效: ")));
        QVERIFY2(balanceError(wallets.at(4)).contains(QStringLiteral("https://")), qPrintable(balanceError(wallets.at(4))));
        QCOMPARE(allBalanceSuccessProvider(*ref).state(), (AllBalanceState{3, 3}));
        checkRouting(wallets, {-1, -1, 0, 0, -1, 1});
    }

    void offMeansDirect()
    {
        SharedPreferencesManager::sharedInstance().setWalletProxyEnabled(false);
        const QList<Wallet> wallets = useWallets({field(0), QString(), QString(), QString(), QString(), QString()});
        queryBalances();
        QCOMPARE(allBalanceSuccessProvider(*ref).state(), (AllBalanceState{6, 0}));
        const QJsonObject c = s.command(QStringLiteral("connections"));
        for (const QJsonValue& p : c["proxies"].toArray()) // nothing went through them (a connection kept open stays listed)
            for (const QJsonValue& r : p.toArray())
                QCOMPARE(r[QStringLiteral("sent")].toString(), QString());
    }

    // While jobs run: no command line or environment of the host or a job holds a proxy credential;
    // afterwards no log record, console line, journal byte or History export does.
    void noCredentialAnywhere()
    {
        const QList<Wallet> wallets = useWallets({field(0), field(1), field(2, true), field(0), field(1), field(2)});
        QVERIFY(transfers().transferMoreMore(QStringLiteral("0.01"), QStringLiteral("3"), wallets, QStringLiteral("0"), {}));
        const QStringList secrets = s.secretsOfProxies();
        int seen = 0;
        QElapsedTimer t;
        t.start();
        while (!transfers().state().isDone && t.elapsed() < 120000) {
            for (qint64 pid : descendants()) {
                for (const char* what : {"cmdline", "environ"}) {
                    const QByteArray bytes = readAll(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
                    seen += bytes.contains("host.py") || bytes.contains("task.py");
                    for (const QString& secret : secrets)
                        QVERIFY2(!bytes.contains(secret.toUtf8()), qPrintable(QStringLiteral("/proc/%1/%2").arg(pid).arg(what)));
                }
            }
            QTest::qWait(200);
        }
        QVERIFY(transfers().state().isDone);
        QVERIFY(seen > 0);
        QCOMPARE(transfers().state().successLength, 6);
        const QString logged = m_logged.join(QLatin1Char('\n'));
        QVERIFY(!logged.isEmpty());
        const QList<RunRecord> runs = m_journal.loadRuns();
        QVERIFY(!runs.isEmpty());
        const QString csv = historycsv::toCsv(runs);
        QVERIFY2(csv.contains(QStringLiteral("proxy=") + shown(0)), qPrintable(csv.left(400))); // the address, not the keys
        QByteArray journal;
        for (const QString& suffix : {QString(), QStringLiteral("-wal")})
            journal += readAll(m_journal.path() + suffix);
        QVERIFY(!journal.isEmpty());
        for (const QString& secret : secrets) {
            QVERIFY2(!logged.contains(secret), qPrintable(secret));
            QVERIFY2(!csv.contains(secret), qPrintable(secret));
            QVERIFY2(!journal.contains(secret.toUtf8()), qPrintable(secret));
        }
    }

    // The watch of an unconfirmed transaction asks about the wallet's nonce through the wallet's proxy; a
    // wallet without one is not asked about at all.
    void unconfirmedTransactionsAreWatchedThroughTheWalletsProxy()
    {
        const QList<Wallet> wallets = useWallets({field(1), QString(), QString(), QString(), QString(), QString()});
        QTemporaryDir dir;
        RunJournal journal;
        QVERIFY(journal.install(dir.path()));
        for (int j : {0, 1}) {
            JobStart st;
            st.id = 900 + j;
            st.source = QStringLiteral("transfer");
            st.kind = QStringLiteral("批量转账");
            st.method = QStringLiteral("sendGastoken");
            st.chain = QStringLiteral("ETH");
            st.walletName = wallets.at(j).accountName;
            st.walletAddress = wallets.at(j).address;
            journal.jobStarted(st);
            const QString hash = QStringLiteral("0x") + QString(64, QLatin1Char(j ? 'b' : 'a'));
            JobTransaction t = JobTransaction::sent(hash);
            t.nonce = 0;
            t.chainId = 31337;
            t.from = wallets.at(j).address;
            t.kind = QStringLiteral("transfer");
            t.status = TxStatus::unconfirmed;
            journal.jobTransaction(st.id, t);
            journal.jobEnded(st.id, JobOutcome::unconfirmed, QStringLiteral("交易已发送但未确认，txHash:") + hash);
        }
        UnconfirmedWatcher watcher(ref);
        watcher.setJournal(&journal);
        watcher.rpcUrlOf = [this](const QString&) { return s.rpc(); };
        watcher.setIntervals(100, 400);
        QSignalSpy rounds(&watcher, &UnconfirmedWatcher::roundFinished);
        watcher.start(0);
        QTRY_VERIFY_WITH_TIMEOUT(rounds.count() >= 2, 30000);
        watcher.stop();
        checkRouting(wallets, {1, -1, -1, -1, -1, -1}, false);
    }

    void checkProxiesOnTheWalletPage()
    {
        auto& prefs = SharedPreferencesManager::sharedInstance();
        QVERIFY(prefs.setProxyCheckUrl(s.info["echo"].toString()));
        const QString deadShown = QStringLiteral("socks5://127.0.0.1:%1").arg(s.info["deadPort"].toInt());
        const QList<Wallet> wallets = useWallets({field(0), field(0), field(1), field(2, true),
                                                  QStringLiteral("socks5://dave-px:Dave-pw-000@127.0.0.1:%1").arg(s.info["deadPort"].toInt()),
                                                  QStringLiteral("not a proxy")});
        WalletPage page(ref);
        page.resize(1440, 900);
        page.show();
        page.checkProxies();
        ProxyCheckNotifier& checks = proxyCheckProvider(*ref);
        QTRY_VERIFY_WITH_TIMEOUT(!checks.running(), 30000);
        const auto& by = checks.state().byAccount;
        for (const auto& [name, exit] : QList<std::pair<QString, QString>>{{"w1", "10.0.0.1"}, {"w2", "10.0.0.1"},
                                                                             {"w3", "10.0.0.2"}, {"w4", "10.0.0.3"}}) {
            const ProxyCheckResult r = by.value(name);
            QCOMPARE(r.status, ProxyCheckResult::Status::ok);
            QCOMPARE(r.exitAddress, exit);
            QVERIFY(r.latencyMs >= 0 && r.latencyMs < 15000);
        }
        QCOMPARE(by.value("w5").status, ProxyCheckResult::Status::failed);
        QVERIFY2(by.value("w5").error.startsWith(deadShown), qPrintable(by.value("w5").error));
        QVERIFY(by.value("w6").error.startsWith(QStringLiteral("代理无效: ")));
        // one check per proxy: two wallets behind proxy 0, one request
        const QJsonObject c = s.command(QStringLiteral("connections"));
        QCOMPARE(c["echoPeers"].toArray().size(), 3);

        // the rows say it, and the filter shows the failed ones only
        WalletListModel* model = page.listView()->rows()->walletModel();
        QCOMPARE(model->rowCount(), 6);
        QVERIFY(model->data(model->index(0), WalletListModel::ProxyRole).toString().contains(QStringLiteral("出口 10.0.0.1")));
        QVERIFY(model->data(model->index(4), WalletListModel::ProxyFailedRole).toBool());
        QVERIFY(model->data(model->index(0), Qt::AccessibleTextRole).toString().contains(QStringLiteral("出口 10.0.0.1")));
        for (QWidget* control : {static_cast<QWidget*>(page.failedProxyFilter()),
                                 page.findChild<QWidget*>(QStringLiteral("checkProxyButton"))}) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
            QVERIFY(a && !a->text(QAccessible::Name).isEmpty());
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(page.failedProxyFilter())->text(QAccessible::Name),
                 QStringLiteral("只看代理失败"));
        page.setOnlyFailedProxies(true);
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->wallet(0).accountName, QStringLiteral("w5"));
        QCOMPARE(model->wallet(1).accountName, QStringLiteral("w6"));
        if (const QString dir = qEnvironmentVariable("QOR_SCREENSHOT_DIR"); !dir.isEmpty()) {
            page.setOnlyFailedProxies(false);
            QTest::qWait(100);
            page.grab().save(dir + QStringLiteral("/wallet_proxies.png"));
            page.setOnlyFailedProxies(true);
        }
        page.setOnlyFailedProxies(false);
        QCOMPARE(model->rowCount(), 6);
        for (const QString& secret : s.secretsOfProxies())
            for (int row = 0; row < 6; ++row)
                QVERIFY(!model->data(model->index(row), WalletListModel::ProxyRole).toString().contains(secret));
    }
};

QTEST_MAIN(TestWalletProxies)
#include "tst_wallet_proxies.moc"
