// The dry run: task rows run by the real worker on an anvil fork of a "live" chain (the local test chain
// behind a recording proxy), with what reached the live chain checked at the proxy and on the chain.
#include "config/script_runtime.h"
#include "provider/chain_fork.h"
#include "provider/dry_run.h"
#include "provider/provider_container.h"
#include "provider/task_list_provider.h"
#include "support/http_request_reader.h"
#include "support/recording_rpc_proxy.h"
#include "support/task_chain.h"
#include "support/task_support.h"
#include "support/test_env.h"
#include "utils/job_events.h"
#include "utils/preferences.h"
#include "utils/run_journal.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tasktest;

namespace {
// Keeps what the runners report, and passes it on to the journal.
struct RecordingSink : JobEventSink {
    // Grows for the whole life of the test object and is never cleared. A test that counts jobs
    // therefore takes the size first and looks only at the entries past it.
    QList<JobStart> starts;
    QMap<quint64, std::pair<JobOutcome, QString>> ends;
    // Bound to the singleton, so what the sink passes on lands in the same journal that
    // initTestCase opens and the tests read back through RunJournal::instance().
    RunJournal& journal = RunJournal::instance();
    void jobStarted(const JobStart& job) override
    {
        starts << job;
        journal.jobStarted(job);
    }
    void jobLine(quint64 id, const QString& line) override { journal.jobLine(id, line); }
    void jobTransaction(quint64 id, const JobTransaction& tx) override { journal.jobTransaction(id, tx); }
    void jobEnded(quint64 id, JobOutcome outcome, const QString& reason) override
    {
        ends.insert(id, {outcome, reason});
        journal.jobEnded(id, outcome, reason);
    }
};

// Builds one 32-byte ABI argument for hand-written call data: the 0x prefix goes, the rest is
// lower-cased and zero-padded on the left to 64 digits. The input must already be hex: word("4")
// is 63 zeros and a 4, while a decimal amount has to go through QString::number(n, 16) first.
// Longer input is not cut.
QString word(const QString& hexOrAddress)
{
    QString h = hexOrAddress.startsWith(QLatin1String("0x")) ? hexOrAddress.mid(2) : hexOrAddress;
    return h.toLower().rightJustified(64, QLatin1Char('0'));
}

// The anvil binary of the test chain's npm package.
QString testAnvil()
{
    // Searches all levels below the package scope for an executable file named exactly "anvil".
    // Only a hit inside a bin directory counts; without one the result is empty, which
    // initTestCase turns into a failure naming the install command.
    QDirIterator it(testenv::sourceDir() + QStringLiteral("/tests/worker/node_modules/@foundry-rs"),
                    {QStringLiteral("anvil")}, QDir::Files | QDir::Executable, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.contains(QLatin1String("/bin/")))
            return p;
    }
    return {};
}

// A node on 127.0.0.1 that refuses calls as one whose plan does not serve them: every call (no upstream),
// or only the calls of one method, passing the others on to upstream.
class RefusingNode : public QObject {
public:
    // The two arguments choose the mode: with no upstream everything is refused, and with an
    // upstream only calls whose method equals refused are.
    explicit RefusingNode(const QString& upstream = {}, const QString& refused = {}) : m_proxy(upstream), m_refused(refused)
    {
        // Port 0 lets the system pick a free port, so several nodes can exist at once; url() reads
        // the chosen port back from the server.
        m_server.listen(QHostAddress::LocalHost, 0);
        testhttp::serveRequests(m_server, this, [this](QTcpSocket* s, const QByteArray& body) {
            const QJsonDocument doc = QJsonDocument::fromJson(body);
            // A single call is wrapped into an array of one, so the checks and the answers below
            // treat single and batched requests alike.
            const QJsonArray calls = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
            bool refuse = m_proxy.isEmpty();
            // One refused method is enough to refuse the whole request: in a batch of three calls
            // with one storage read, all three get the error and nothing goes upstream.
            for (const QJsonValue& c : calls)
                refuse = refuse || c[QStringLiteral("method")].toString() == m_refused;
            if (!refuse) {
                // The upstream answer comes later through the event loop, and the client may have
                // gone by then. The guarded pointer turns null when the socket is deleted, so the
                // answer is dropped instead of being written to a dead object.
                QPointer<QTcpSocket> guard(s);
                QNetworkRequest req{QUrl(m_proxy)};
                req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
                QNetworkReply* r = m_net.post(req, body);
                connect(r, &QNetworkReply::finished, this, [r, guard] {
                    r->deleteLater();
                    if (guard)
                        guard->write(testhttp::jsonResponse(r->readAll()));
                });
                // The reply is written by the lambda above once upstream has answered; going on
                // here would also send the refusal.
                return;
            }
            QJsonArray answers;
            // Each error repeats the id of its call, which is how a JSON-RPC client matches the
            // members of a batch.
            for (const QJsonValue& c : calls)
                answers.append(QJsonObject{{"jsonrpc", "2.0"}, {"id", c[QStringLiteral("id")]},
                                           {"error", QJsonObject{{"code", -32601}, {"message", "method not available on this plan"}}}});
            // The answer keeps the shape of the request: an array for a batch, a bare object for a
            // single call.
            const QJsonDocument answer = doc.isArray() ? QJsonDocument(answers) : QJsonDocument(answers.first().toObject());
            s->write(testhttp::jsonResponse(answer.toJson(QJsonDocument::Compact)));
        });
    }
    // The path carries a key-like segment so that a test can check that the dry run's failure
    // message leaves it out.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/v2/SECRETKEY123").arg(m_server.serverPort()); }

private:
    QString m_proxy, m_refused;
    QTcpServer m_server;
    QNetworkAccessManager m_net;
};

// One JSON-RPC call answered before it returns, without running the event loop (so nothing else of the
// program moves meanwhile); the "result" member, or null.
QJsonValue blockingCall(const QString& url, const QString& method, const QJsonArray& params)
{
    const QUrl u(url);
    // A plain socket with the waitFor functions is used because QNetworkAccessManager delivers its
    // replies through the event loop. This function is called from inside a slot of the running
    // dry run, where turning the loop would let jobs advance between two look-ups.
    QTcpSocket s;
    s.connectToHost(u.host(), quint16(u.port()));
    if (!s.waitForConnected(5000))
        return {};
    const QByteArray body = QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}})
                                .toJson(QJsonDocument::Compact);
    // "Connection: close" asks the server to hang up after the answer, so the read loop below can
    // take the disconnect as the end of the body and need not parse a length.
    s.write("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray got;
    // The 10 s limit applies to each wait, not to the whole answer. The loop ends when the peer
    // closes or stays silent that long.
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(10000))
        got += s.readAll();
    // Bytes that arrived together with the disconnect are still buffered when the loop's state
    // check ends it, so they are collected here.
    got += s.readAll();
    // The JSON starts after the blank line that ends the headers, hence the 4 for the two line
    // ends. An error reply has no "result": toString() on what comes back is then empty and
    // isObject() is false, which the callers rely on.
    return QJsonDocument::fromJson(got.mid(got.indexOf("\r\n\r\n") + 4)).object().value(QStringLiteral("result"));
}

// The command lines of every process of the machine, NUL-separated words joined by spaces.
QStringList commandLines()
{
    QStringList out;
    // Not every directory in /proc is a process, and a process may end between the listing and the
    // read. In both cases the open fails and the entry is skipped.
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (f.open(QIODevice::ReadOnly))
            out << QString::fromUtf8(f.readAll().replace('\0', ' '));
    }
    return out;
}
} // namespace

// The test functions share one chain, one proxy, one task list and one sink, and state left by one
// is seen by the next, so they compare with values taken at their own start. Rows reach the chain
// through the proxy, while m_chain.call goes to it directly; the proxy's counters thus show only
// what the program under test sent, not the tests' own set-up and checks.
class TestDryRun : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    TaskChain m_chain;
    // Made in initTestCase, because it needs the chain's address, which is there only once the
    // chain has started.
    std::unique_ptr<RecordingRpcProxy> m_proxy;
    RecordingSink m_sink;
    std::unique_ptr<ProviderContainer> m_ref;
    QString m_anvil;

    TaskListNotifier& list() { return taskListProvider(*m_ref, 0); }
    // Wallet numbers start at 1 and the chain's accounts at 0, so walletNo(1) is accounts()[0].
    // That is also the account sendTx sends from, so each set-up transaction changes the nonce and
    // balance of wallet 1.
    Wallet walletNo(int n)
    {
        Wallet w;
        w.serialNum = n;
        w.accountName = QStringLiteral("acc%1").arg(n);
        w.address = m_chain.accounts()[n - 1].first;
        w.privateKey = m_chain.accounts()[n - 1].second;
        return w;
    }
    // The long default delay lets a dry run prove that it does not wait. A row meant for a real
    // run has to overwrite taskDelay with "0", or the test would sit through it.
    TaskItem zkRow(int wallet, const QString& option, int x, const QString& amount, const QString& gas = "0")
    {
        TaskItem r = rowOf({{QStringLiteral("category"), QStringLiteral("zksync交互")},
                            {QStringLiteral("method"), option},
                            {QStringLiteral("amount"), amount},
                            {QStringLiteral("x"), x},
                            {QStringLiteral("gas"), gas},
                            {QStringLiteral("taskDelay"), QStringLiteral("30-60")}}); // a dry run waits out no delay
        r.model = walletNo(wallet);
        return r;
    }
    // Returns the serial number the list gave the row, read from the last entry because a new row
    // is appended. The other list and dry-run calls name rows by this number.
    int addRow(TaskItem row)
    {
        list().addTask(std::move(row));
        return *list().state().data.last()->serialNum;
    }
    // Sends directly from account 0, which is wallet 1. Call it before liveState() is taken or
    // after it has been compared; in between, it would change wallet 1's nonce and look like a
    // leak from the fork. A string result is a transaction hash, so the check shows that the chain
    // accepted the transaction, not that its execution succeeded.
    void sendTx(const QString& to, const QString& data)
    {
        const QJsonValue h = m_chain.call(QStringLiteral("eth_sendTransaction"),
                                          {QJsonObject{{"from", m_chain.accounts()[0].first}, {"to", to}, {"data", data}}});
        QVERIFY2(h.isString(), "set-up transaction refused");
    }
    QString router(const QString& name)
    {
        return m_chain.info.value("contracts").toObject().value("routers").toObject().value(name).toString();
    }
    // The call data is a 4-byte function selector followed by one 32-byte argument, 1 to switch
    // the reverting on and 0 to switch it off.
    void setRouterReverting(const QString& name, bool on) { sendTx(router(name), "0x39d7be17" + word(on ? "1" : "0")); }
    QString live(const QString& method, const QString& address)
    {
        return m_chain.call(method, {address, "latest"}).toString();
    }
    // Nonce and balance of every wallet on the live chain.
    QStringList liveState()
    {
        QStringList out;
        for (int i = 1; i <= 6; ++i)
            out << live("eth_getTransactionCount", walletNo(i).address) + "/" + live("eth_getBalance", walletNo(i).address);
        return out;
    }
    // Runs jobs as a dry run to its end.
    std::shared_ptr<DryRun> dryRun(const QList<int>& serials, DryRun::Options o = {})
    {
        // Fills in the test chain's own binary only if the caller gave none. The test for a
        // missing anvil therefore calls DryRun::start itself instead of this helper.
        if (o.anvil.isEmpty())
            o.anvil = m_anvil;
        auto run = DryRun::start(list().dryRunSpecs(serials), o);
        // The spy can be attached only after start() has returned, so this relies on finished
        // being emitted later from the event loop, even when the run fails at once.
        QSignalSpy finished(run.get(), &DryRun::finished);
        if (!finished.wait(180000))
            qWarning("dry run did not finish");
        return run;
    }
    static QString describe(const DryRunState& s)
    {
        QStringList out{QStringLiteral("phase %1 %2").arg(int(s.phase)).arg(s.message)};
        for (const DryRunRow& r : s.rows)
            out << QStringLiteral("%1 %2 %3: %4 gas %5 fee %6 change %7 | %8")
                       .arg(r.walletName, r.method)
                       .arg(int(r.outcome))
                       .arg(r.reason)
                       .arg(r.gasUsed)
                       .arg(r.feeWei, r.balanceChangeWei, r.lastLine);
        return out.join('\n');
    }
    // Lists the same address under both chain names, so whichever of the two a row asks for, its
    // calls arrive at the one node under test.
    QList<RPC> rpcs(const QString& url)
    {
        QList<RPC> out;
        for (const char* chain : {"zkSync", "ETH"}) {
            RPC r;
            r.rpcName = QString::fromLatin1(chain);
            r.rpcUrl = url;
            out << r;
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        QString why;
        QVERIFY2(m_chain.start(&why), qPrintable(why));
        m_anvil = testAnvil();
        QVERIFY2(!m_anvil.isEmpty(), "anvil not installed: npm ci --prefix tests/worker");
        m_proxy = std::make_unique<RecordingRpcProxy>(m_chain.url());
        SharedPreferencesManager& sp = SharedPreferencesManager::sharedInstance();
        sp.useFile(m_tmp.filePath("prefs.ini"));
        const QJsonObject eps = m_chain.endpoints();
        // Points each service address in the preferences at the test chain's substitute before any
        // worker starts.
        for (auto it = eps.begin(); it != eps.end(); ++it)
            sp.setEndpoint(it.key(), it.value().toString());
        ScriptRuntime& rt = ScriptRuntime::instance();
        rt.setPythonOverride(testenv::python());
        rt.setDataDir(m_tmp.filePath("data"));
        rt.initPy();
        // The runtime gets ready in the background. No row may start until the entry for the task
        // program is in execMap, so the set-up waits for it here.
        QTRY_VERIFY_WITH_TIMEOUT(rt.execMap.contains(int(ExecEnum::task)), 20000);
        // The journal has to be open before the sink is set, because the sink forwards each event
        // to it from the first job on.
        QVERIFY(RunJournal::instance().open(m_tmp.filePath("journal.db")).isOk());
        jobEvents::setSink(&m_sink);
        m_ref = std::make_unique<ProviderContainer>();
        const QString proxied = m_proxy->url();
        // From here on the program's only way to the "live" chain is the proxy, which is what
        // makes its counters usable as proof.
        list().rpcSource = [this, proxied] { return rpcs(proxied); };
    }
    void cleanupTestCase()
    {
        // The sink is a member of this object, so it is detached before the container goes;
        // nothing that ends during that teardown reports to it any more.
        jobEvents::setSink(nullptr);
        m_ref.reset();
    }

    void revertingRowAndTwoGoodRows()
    {
        // Done before the snapshot below, since wallet 1 pays for this transaction.
        setRouterReverting("spacefi", true);
        const QString weth = m_chain.contract("WETH");
        const QStringList before = liveState();
        const QString wethBefore = m_chain.tokenBalance(weth, walletNo(1).address);
        const int good1 = addRow(zkRow(1, "ETH与WETH互换", 1, "0.5"));
        const int bad = addRow(zkRow(2, "spacefi swap", 1, "0.01"));
        const int good2 = addRow(zkRow(3, "ETH与WETH互换", 1, "0.25"));
        // Clears what the set-up left in the counters, so the zeros checked at the end are about
        // the dry run alone.
        m_proxy->reset();
        const int startsBefore = int(m_sink.starts.size());
        QElapsedTimer t;
        t.start();
        auto run = dryRun({good1, bad, good2});
        const DryRunState s = run->state();
        QVERIFY2(s.phase == DryRunState::Phase::done, qPrintable(describe(s)));
        QVERIFY2(t.elapsed() < 60000, "the rows' delays were waited out"); // each row asked for 30-60 s
        QCOMPARE(s.rows.size(), 3);
        for (int i : {0, 2}) {
            const DryRunRow& r = s.rows[i];
            QVERIFY2(r.outcome == DryRunOutcome::wouldSucceed, qPrintable(describe(s)));
            QCOMPARE(r.transactions, 1);
            // 21000 gas is the base cost of any transaction, so a higher figure shows that
            // contract code ran and not just a bare transfer.
            QVERIFY2(r.gasUsed > 21000, qPrintable(describe(s)));
            QVERIFY(r.feeWei != "0");
            // The wallet pays the deposit and the fee: its change is minus both, to the wei.
            const QString deposit = i == 0 ? "500000000000000000" : "250000000000000000";
            // The amounts are in wei: a deposit of 0.5 ETH is 500000000000000000, and with a fee
            // of 1000 wei the change must read "-500000000000001000". An unsigned 64-bit number
            // holds about 18.4 ETH, so these sums cannot overflow.
            QCOMPARE(r.balanceChangeWei,
                     "-" + QString::number(deposit.toULongLong() + r.feeWei.toULongLong()));
            QCOMPARE(r.symbol, QStringLiteral("ETH"));
        }
        const DryRunRow& r = s.rows[1];
        QVERIFY2(r.outcome == DryRunOutcome::wouldFail, qPrintable(describe(s)));
        QVERIFY2(r.reason.contains("router reverting"), qPrintable(r.reason)); // the contract's own reason
        QVERIFY(r.gasUsed > 0);                                               // a reverted transaction pays too
        QCOMPARE(s.count(DryRunOutcome::wouldSucceed), 2);
        QCOMPARE(s.count(DryRunOutcome::wouldFail), 1);
        // The three rows pay their fees in the same coin on one chain, so the totals come to a
        // single entry.
        QCOMPARE(s.feeTotals().size(), 1);

        // Nothing reached the live chain: no transaction was sent to it, nonces, balances, WETH unchanged.
        QCOMPARE(m_proxy->calls.value("eth_sendRawTransaction"), 0);
        QCOMPARE(m_proxy->calls.value("eth_sendTransaction"), 0);
        QCOMPARE(liveState(), before);
        QCOMPARE(m_chain.tokenBalance(weth, walletNo(1).address), wethBefore);
        // Guards the zeros above: they would also hold if the fork had never gone through the
        // proxy.
        QVERIFY2(m_proxy->callCount() > 0, "the fork did not read the live chain");
        // The jobs ran as dry-run jobs, and their anvil is gone.
        QCOMPARE(int(m_sink.starts.size()), startsBefore + 3);
        for (int i = startsBefore; i < m_sink.starts.size(); ++i) {
            QVERIFY(m_sink.starts[i].isDryRun());
            QCOMPARE(m_sink.starts[i].chain, QStringLiteral("zkSync"));
        }
        QCOMPARE(JobRun::activeCount(), 0);
        // The chain is shared, so the router is put back for later tests, and only after the
        // comparison with the snapshot because wallet 1 pays for this too.
        setRouterReverting("spacefi", false);

        // The journal keeps them as dry runs, without a transaction to follow.
        QTRY_VERIFY(RunJournal::instance().flush().isOk());
        const QList<RunRecord> runs = RunJournal::instance().loadRecentRuns(3);
        QCOMPARE(runs.size(), 3);
        for (const RunRecord& rec : runs) {
            QCOMPARE(rec.source, QStringLiteral("dryrun"));
            QVERIFY(rec.hashes.isEmpty());
        }
        QVERIFY(RunJournal::instance().watchedTransactions().isEmpty());
    }

    void approvalThenSwapShareTheFork()
    {
        // Wallet 4 approves the router in one row; its swap in the next row finds the allowance on the same
        // fork and sends only the swap, which the router can pull only because of that approval.
        const Wallet w = walletNo(4);
        const QString usdc = m_chain.contract("USDC");
        const QString velocore = router("velocore");
        // Gives wallet 4 a balance of 5000000 token units on the live chain before the fork is
        // made. The amount is passed in hex: 5000000 becomes 4c4b40, padded to 64 digits.
        sendTx(usdc, "0x40c10f19" + word(w.address) + word(QString::number(5'000'000, 16)));
        sendTx(velocore, "0xc13cc10f" + word(usdc) + word("4")); // pulls the amount of its first argument
        const QStringList before = liveState();
        TaskItem approve = rowOf({{QStringLiteral("category"), QStringLiteral("EVM链合约交互")},
                                  {QStringLiteral("method"), QStringLiteral("zkSync")},
                                  {QStringLiteral("contract"), usdc},
                                  {QStringLiteral("funcName"), QStringLiteral("approve")},
                                  {QStringLiteral("dataInput"), "address," + velocore + ";uint256,1000000000000"},
                                  {QStringLiteral("amount"), QStringLiteral("0")},
                                  {QStringLiteral("gas"), QStringLiteral("0")},
                                  {QStringLiteral("taskDelay"), QStringLiteral("0")}});
        approve.model = w;
        const int first = addRow(approve);
        const int swap = addRow(zkRow(4, "velocore swap", 2, "1"));
        // The order of the serials matters: the approval has to be on the fork before the swap's
        // job looks for an allowance.
        m_proxy->reset();
        auto run = dryRun({first, swap});
        const DryRunState s = run->state();
        QVERIFY2(s.phase == DryRunState::Phase::done, qPrintable(describe(s)));
        QVERIFY2(s.rows[0].outcome == DryRunOutcome::wouldSucceed, qPrintable(describe(s)));
        QVERIFY2(s.rows[1].outcome == DryRunOutcome::wouldSucceed, qPrintable(describe(s)));
        QCOMPARE(s.rows[0].transactions, 1);
        QCOMPARE(s.rows[1].transactions, 1); // no approval of its own: it saw the first row's
        QCOMPARE(m_proxy->calls.value("eth_sendRawTransaction"), 0);
        QCOMPARE(liveState(), before);
        // The router took the tokens on the fork only; on the live chain the wallet still holds
        // the full 5000000.
        QCOMPARE(m_chain.tokenBalance(usdc, w.address), QStringLiteral("5000000"));
        // Zero arguments undo the pull set at the start, so later tests find the router as it was.
        sendTx(velocore, "0xc13cc10f" + word("0") + word("0"));
    }

    void waitForGasAndJobsThatCannotBeForked()
    {
        // The last argument is the row's gas limit, set so low that the fork's gas price is above
        // it. The row must then end as waiting, without having sent anything, instead of blocking
        // the dry run.
        const int lowCap = addRow(zkRow(5, "ETH与WETH互换", 1, "0.01", "0.000001"));
        TaskItem stark = rowOf({{QStringLiteral("category"), QStringLiteral("StarkNet交互")},
                                {QStringLiteral("method"), QStringLiteral("gol2游戏")},
                                {QStringLiteral("taskType"), QStringLiteral("激活")},
                                {QStringLiteral("taskDelay"), QStringLiteral("0")}});
        stark.model = walletNo(6);
        const int starkRow = addRow(stark);
        TaskItem swap = rowOf({{QStringLiteral("category"), QStringLiteral("Layerswap 跨链")},
                               {QStringLiteral("method"), QStringLiteral("Layerswap 跨链")},
                               {QStringLiteral("source"), QStringLiteral("zkSync")},
                               {QStringLiteral("des"), QStringLiteral("ARB")},
                               {QStringLiteral("amount"), QStringLiteral("0.01")},
                               {QStringLiteral("refuel"), QStringLiteral("false")},
                               {QStringLiteral("taskDelay"), QStringLiteral("0")}});
        swap.model = walletNo(6);
        swap.toModel = walletNo(5);
        const int layerswap = addRow(swap);
        const int startsBefore = int(m_sink.starts.size());
        auto run = dryRun({lowCap, starkRow, layerswap});
        const DryRunState s = run->state();
        QVERIFY2(s.phase == DryRunState::Phase::done, qPrintable(describe(s)));
        QVERIFY2(s.rows[0].outcome == DryRunOutcome::wouldWaitForGas, qPrintable(describe(s)));
        QCOMPARE(s.rows[0].transactions, 0);
        for (int i : {1, 2}) {
            QVERIFY2(s.rows[i].outcome == DryRunOutcome::notRehearsed, qPrintable(describe(s)));
            QVERIFY(s.rows[i].reason.startsWith("未演练："));
        }
        QVERIFY(s.rows[1].reason.contains("StarkNet"));
        QVERIFY(s.rows[2].reason.contains("Layerswap"));
        // The other two rows are settled without a job, so the sink sees one start and not three.
        QCOMPARE(int(m_sink.starts.size()), startsBefore + 1); // only the gas row ran
    }

    void realRunAfterADryRun()
    {
        // The rows dry-run first, then run for real: the real jobs send to the live chain as they would
        // have without the dry run (nonce + 1, WETH received), and nothing of the fork is left.
        const QString weth = m_chain.contract("WETH");
        const Wallet w = walletNo(1);
        const int a = addRow(zkRow(1, "ETH与WETH互换", 1, "0.1"));
        TaskItem row = zkRow(1, "ETH与WETH互换", 1, "0.1");
        // This row really runs, and a real run does wait out its delay.
        setKey(row, "taskDelay", "0");
        const int real = addRow(row);
        auto run = dryRun({a});
        QVERIFY2(run->state().rows[0].outcome == DryRunOutcome::wouldSucceed, qPrintable(describe(run->state())));
        // Read after the dry run and just before the real one, so the difference of exactly 1
        // belongs to the real row alone. toInt with base 16 accepts the 0x prefix of the node's
        // answer.
        const int nonce = live("eth_getTransactionCount", w.address).toInt(nullptr, 16);
        const QString wethBefore = m_chain.tokenBalance(weth, w.address);
        m_proxy->reset();
        list().startSingleTask(real);
        QTRY_VERIFY_WITH_TIMEOUT(!list().find(real)->isRunning(), 120000);
        QCOMPARE(list().find(real)->statusName().value_or(""), QStringLiteral("success"));
        QCOMPARE(live("eth_getTransactionCount", w.address).toInt(nullptr, 16), nonce + 1);
        // Depositing 0.1 ETH yields the same amount of WETH, 100000000000000000 units, with the
        // gas fee paid from the ETH balance and not from the WETH.
        QCOMPARE(m_chain.tokenBalance(weth, w.address),
                 QString::number(wethBefore.toULongLong() + 100000000000000000ULL));
        QCOMPARE(m_proxy->calls.value("eth_sendRawTransaction"), 1);
        QCOMPARE(m_sink.starts.last().source, QStringLiteral("task"));
        QTRY_VERIFY(RunJournal::instance().flush().isOk());
        QCOMPARE(RunJournal::instance().loadRecentRuns(1).value(0).hashes.size(), 1);
    }

    void noAnvilRunsNothing()
    {
        SharedPreferencesManager::sharedInstance().setAnvilPath(m_tmp.filePath("no-such-anvil"));
        QCOMPARE(DryRun::findAnvil(), QString());
        const int row = addRow(zkRow(1, "ETH与WETH互换", 1, "0.1"));
        const int startsBefore = int(m_sink.starts.size());
        m_proxy->reset();
        // Started directly, because the dryRun helper would supply the working binary and hide the
        // case.
        auto run = DryRun::start(list().dryRunSpecs({row}));
        // The failure is already in the state when start() returns, while finished follows later;
        // that leaves time to attach the spy below.
        QCOMPARE(run->state().phase, DryRunState::Phase::failed);
        QCOMPARE(run->state().message, DryRun::kNoAnvil);
        QVERIFY(run->state().message.contains("foundryup"));
        QSignalSpy finished(run.get(), &DryRun::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(int(m_sink.starts.size()), startsBefore);
        // Without a binary not even a read goes to the node.
        QCOMPARE(m_proxy->httpRequests, 0);
        SharedPreferencesManager::sharedInstance().setAnvilPath(m_anvil);
        QCOMPARE(DryRun::findAnvil(), QFileInfo(m_anvil).absoluteFilePath());
        // The preferences are shared, so the path is cleared again and does not decide how later
        // tests find anvil.
        SharedPreferencesManager::sharedInstance().setAnvilPath(QString());
    }

    void forkThatCannotStartEndsTheDryRun_data()
    {
        QTest::addColumn<QString>("node"); // "closed", "refusing" (every call), or the one method refused
        QTest::addColumn<QString>("reason");
        QTest::newRow("closed port") << "closed" << "";
        QTest::newRow("node refusing the fork's calls") << "refusing" << "method not available on this plan";
        // Here the node serves everything but one method, so the refusal shows only once storage
        // is read; the message must name that method along with the node's own words.
        QTest::newRow("node refusing only storage reads")
            << "eth_getStorageAt" << "节点拒绝了本地分叉所需的读取 eth_getStorageAt：method not available on this plan";
    }
    void forkThatCannotStartEndsTheDryRun()
    {
        // No row runs on a fork that cannot read the chain: every row would fail for the node's sake.
        QFETCH(QString, node);
        QFETCH(QString, reason);
        RefusingNode refusing;
        // Built for each data row, but used only when node holds a method name; the other two rows
        // take their address from the branches below.
        RefusingNode storageRefusing(m_chain.url(), node);
        const QString url = node == "closed"     ? QStringLiteral("http://127.0.0.1:9/v2/SECRETKEY123")
                            : node == "refusing" ? refusing.url()
                                                 : storageRefusing.url();
        // The source is put back right after the run and before the first check, since a failed
        // check leaves the function at once and later tests would go on using the broken node.
        auto saved = list().rpcSource;
        list().rpcSource = [this, url] { return rpcs(url); };
        const int row = addRow(zkRow(1, "ETH与WETH互换", 1, "0.1"));
        const int startsBefore = int(m_sink.starts.size());
        auto run = dryRun({row});
        list().rpcSource = saved;
        const DryRunState s = run->state();
        QVERIFY2(s.phase == DryRunState::Phase::failed, qPrintable(describe(s)));
        QVERIFY2(s.message.startsWith("演练未开始：zkSync 的本地分叉启动失败："), qPrintable(s.message));
        QVERIFY2(s.message.contains(reason), qPrintable(s.message));
        QVERIFY2(!s.message.contains("SECRETKEY123"), qPrintable(s.message)); // the RPC address is never shown
        // The row is left as queued and not marked as failed: the fault lies with the fork, and
        // nothing was learned about the row.
        QCOMPARE(s.rows[0].outcome, DryRunOutcome::queued);
        QCOMPARE(int(m_sink.starts.size()), startsBefore);
    }

    void nothingOnTheForkIsAcceptedByTheChain()
    {
        // While the dry run lasts, a local process takes every transaction the forks hold (their blocks,
        // eth_getRawTransactionByHash) and sends it to the live chain: the chain takes none. The node's
        // address is on no command line and not told by the fork's own port, and the node is asked nothing
        // that names a transaction. The real run that follows has hashes of its own.
        const QString key = QStringLiteral("KEYINPATH") + QString::number(QRandomGenerator::global()->generate());
        const QString upstream = m_proxy->url() + "/v2/" + key;
        auto saved = list().rpcSource;
        list().rpcSource = [this, upstream] { return rpcs(upstream); };
        TaskItem approve = rowOf({{QStringLiteral("category"), QStringLiteral("EVM链合约交互")},
                                  {QStringLiteral("method"), QStringLiteral("zkSync")},
                                  {QStringLiteral("contract"), m_chain.contract("USDC")},
                                  {QStringLiteral("funcName"), QStringLiteral("approve")},
                                  {QStringLiteral("dataInput"), "address," + router("velocore") + ";uint256,7"},
                                  {QStringLiteral("amount"), QStringLiteral("0")},
                                  {QStringLiteral("gas"), QStringLiteral("0")},
                                  {QStringLiteral("taskDelay"), QStringLiteral("0")}});
        approve.model = walletNo(3);
        // Two rows of wallet 1 (its second transaction takes the next nonce on the fork), one of wallet 2, a
        // contract call of wallet 3.
        const QList<int> rows{addRow(zkRow(1, "ETH与WETH互换", 1, "0.2")), addRow(zkRow(2, "ETH与WETH互换", 1, "0.3")),
                              addRow(zkRow(1, "ETH与WETH互换", 1, "0.1")), addRow(approve)};
        const QStringList before = liveState();
        // The fork begins at the latest live block, so any block above this number on a fork was
        // made by the rehearsal. That holds because no live transaction is sent between this line
        // and the start.
        const qint64 forkedAt = m_chain.call("eth_blockNumber", {}).toString().toLongLong(nullptr, 16);
        m_proxy->reset();

        DryRun::Options o;
        o.anvil = m_anvil;
        o.limit = [] { return 1; };
        // Started without the helper, because the handler below has to be connected before the
        // event loop lets the rows advance.
        auto run = DryRun::start(list().dryRunSpecs(rows), o);
        QStringList raws, hashes, leaks;
        bool lookedAtProcesses = false;
        // The handler uses a plain pointer: a shared one captured in a connection of the object
        // itself would keep that object alive.
        DryRun* d = run.get();
        connect(d, &DryRun::changed, this, [&, d](int row) {
            // A negative number stands for a change that belongs to no single row, so it cannot be
            // used as an index.
            if (row < 0)
                return;
            const DryRunRow& r = d->state().rows[row];
            // Looked at once, when the first row is running: by then the forks are up, so their
            // processes and ports can be examined.
            if (!lookedAtProcesses && r.outcome == DryRunOutcome::running) {
                lookedAtProcesses = true;
                for (const QString& cmd : commandLines())
                    if (cmd.contains(key))
                        leaks << QStringLiteral("command line: ") + cmd;
                for (const QString& fork : d->forkUrls()) {
                    const QJsonValue info = blockingCall(fork, "anvil_nodeInfo", {});
                    if (QJsonDocument(info.toObject()).toJson().contains(key.toUtf8()))
                        leaks << QStringLiteral("anvil_nodeInfo of ") + fork;
                    if (!info.isObject())
                        leaks << QStringLiteral("no anvil_nodeInfo from ") + fork; // the check looked at nothing
                }
            }
            // The transactions are collected as each row settles, because the forks have to be
            // alive to be asked; once the dry run has finished it is too late.
            if (!r.settled())
                return;
            for (const QString& fork : d->forkUrls()) {
                const qint64 latest = blockingCall(fork, "eth_blockNumber", {}).toString().toLongLong(nullptr, 16);
                // With a fork made at block 40 and now at 42, blocks 41 and 42 are read. Each
                // settled row scans from the start again, and the check on hashes skips what an
                // earlier pass already took.
                for (qint64 b = forkedAt + 1; b <= latest; ++b) {
                    // The last parameter asks for whole transaction objects instead of bare
                    // hashes, which is why the loop below can read "hash" from each.
                    const QJsonArray txs = blockingCall(fork, "eth_getBlockByNumber", {"0x" + QString::number(b, 16), true})
                                               .toObject().value("transactions").toArray();
                    for (const QJsonValue& tx : txs) {
                        const QString h = tx["hash"].toString();
                        if (hashes.contains(h))
                            continue;
                        hashes << h;
                        raws << blockingCall(fork, "eth_getRawTransactionByHash", {h}).toString();
                    }
                }
            }
        });
        QSignalSpy finished(d, &DryRun::finished);
        QVERIFY(finished.wait(180000));
        list().rpcSource = saved;
        const DryRunState s = run->state();
        QVERIFY2(s.phase == DryRunState::Phase::done, qPrintable(describe(s)));
        for (const DryRunRow& r : s.rows)
            QVERIFY2(r.outcome == DryRunOutcome::wouldSucceed && r.gasUsed > 21000 && r.transactions == 1,
                     qPrintable(describe(s)));
        QVERIFY2(lookedAtProcesses && leaks.isEmpty(), qPrintable(leaks.join('\n')));

        // Every rehearsal transaction was taken from the forks: one per row.
        QCOMPARE(hashes.size(), rows.size());
        QCOMPARE(raws.size(), rows.size());
        for (const QString& raw : std::as_const(raws)) {
            // A bare hash has 66 characters and an empty answer is "0x", so the length shows that
            // real transaction bytes were fetched and the refusals below mean something.
            QVERIFY2(raw.startsWith("0x") && raw.size() > 100, qPrintable(raw));
            const QJsonValue taken = m_chain.call("eth_sendRawTransaction", {raw});
            // A node that accepts a transaction answers with its hash as a string; a refusal
            // brings an error and no string.
            QVERIFY2(!taken.isString(), qPrintable("the chain took " + taken.toString()));
        }
        // Mines a block so that a transaction which had slipped into the pool would now show in
        // the nonces and balances compared next.
        m_chain.call("evm_mine", {});
        QCOMPARE(liveState(), before);

        // Only state reads reached the node: no transaction, no look-up by hash.
        for (const char* m : {"eth_sendRawTransaction", "eth_sendTransaction", "eth_getTransactionReceipt",
                              "eth_getTransactionByHash", "eth_getRawTransactionByHash", "eth_call", "eth_estimateGas"})
            QVERIFY2(m_proxy->calls.value(m) == 0, m);
        QVERIFY(m_proxy->callCount() > 0);

        // The first row for real: its transaction is not one of the rehearsal's.
        TaskItem real = zkRow(1, "ETH与WETH互换", 1, "0.2");
        setKey(real, "taskDelay", "0");
        const int realRow = addRow(real);
        list().startSingleTask(realRow);
        QTRY_VERIFY_WITH_TIMEOUT(!list().find(realRow)->isRunning(), 120000);
        QCOMPARE(list().find(realRow)->statusName().value_or(""), QStringLiteral("success"));
        QTRY_VERIFY(RunJournal::instance().flush().isOk());
        const QStringList realHashes = RunJournal::instance().loadRecentRuns(1).value(0).hashes;
        QCOMPARE(realHashes.size(), 1);
        // Hashes are hex text, so letter case is ignored; otherwise a match in different case
        // would pass unnoticed.
        QVERIFY(!hashes.contains(realHashes[0], Qt::CaseInsensitive));
    }

    void forkArguments()
    {
        const QStringList args = ChainFork::arguments("http://node.example/key");
        QCOMPARE(args.mid(0, 2), QStringList({"--fork-url", "http://node.example/key"}));
        // The fork listens on the loopback address only, and port 0 lets the system choose a free
        // port, so several forks do not collide.
        QVERIFY(args.join(' ').contains("--host 127.0.0.1 --port 0"));
        QVERIFY(!args.contains("--fork-block-number")); // the latest block, as the fork finds it
        QVERIFY(args.contains("--auto-impersonate"));     // rehearsals send unsigned
        // The whole address goes, path and query included, and the chain's name followed by "RPC"
        // takes its place; the text around it, brackets too, stays as it was.
        QCOMPARE(ChainFork::withoutUrls("error sending request for url (https://x.io/v2/k?a=1)", "ETH"),
                 QStringLiteral("error sending request for url (ETH RPC)"));
    }
};

QTEST_MAIN(TestDryRun)
#include "tst_dry_run.moc"
