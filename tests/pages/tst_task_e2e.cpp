// End to end: rows made through the new-task dialog, started from the Task page, run by the real worker
// (task.py written out by the runtime) against the local anvil chain and the fake explorer.
#include "components/task/task_project_view.h"
#include "config/script_runtime.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "provider/task_list_provider.h"
#include "support/gui_fixture.h"
#include "support/task_chain.h"
#include "support/task_dialog_driver.h"
#include "support/task_support.h"
#include "support/task_wallets.h"
#include "support/test_env.h"
#include "utils/database.h"
#include "utils/global_ref.h"
#include "utils/job_events.h"
#include "utils/notices.h"
#include "utils/preferences.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tasktest;

namespace {
// Everything the runners report, per job.
struct RecordingSink : JobEventSink {
    // Keyed by job id. QMap iterates in ascending key order, which lastOf relies on.
    QMap<quint64, JobStart> starts;
    // operator[] makes an empty list at a job's first line, so lines may come before or without a
    // recorded start. Order within a job is order of arrival.
    QMap<quint64, QStringList> lines;
    // insert() replaces, so a job reported as ended twice keeps just its later outcome and reason.
    QMap<quint64, std::pair<JobOutcome, QString>> ends;
    void jobStarted(const JobStart& job) override { starts.insert(job.id, job); }
    void jobLine(quint64 id, const QString& line) override { lines[id] << line; }
    void jobEnded(quint64 id, JobOutcome outcome, const QString& reason) override { ends.insert(id, {outcome, reason}); }
    // The last job started for this wallet address.
    quint64 lastOf(const QString& address) const
    {
        // 0 stands for "no such job". Looking it up in the maps with value() then gives
        // default-constructed entries instead of failing.
        quint64 found = 0;
        for (auto it = starts.begin(); it != starts.end(); ++it)
            if (it->walletAddress.compare(address, Qt::CaseInsensitive) == 0)
                found = it.key();
        // The loop does not stop at a match, so the highest id wins. That is the newest job as
        // long as ids grow with each start.
        return found;
    }
};

// Encodes one 32-byte ABI argument as 64 hex digits without "0x": addresses and numbers are both
// padded on the left. 10'000'000 units arrive as "989680" and leave as 58 zeros followed by
// 989680. Numbers must already be in hex.
QString word(const QString& hexOrAddress)
{
    QString h = hexOrAddress.startsWith(QLatin1String("0x")) ? hexOrAddress.mid(2) : hexOrAddress;
    return h.toLower().rightJustified(64, QLatin1Char('0'));
}
} // namespace

// Qt Test runs the private slots in declaration order, between initTestCase and cleanupTestCase,
// and all of them share one chain, one sink and the same task lists. wethExchangeForThreeWallets
// has to stay first: it expects exactly three rows and no WETH on the accounts it checks. Later
// tests find the rows, balances and nonces left by earlier ones, so they compare with values taken
// at their own start.
class TestTaskE2E : public QObject, guitest::GuiFixture {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // One chain for the whole run; nothing resets it between tests, so a router switch left on
    // would carry over to the next test.
    TaskChain m_chain;
    // Registered by raw pointer, so it has to be unregistered before this object goes away. It is
    // never cleared: the key check in mixedBatchOutcomesReported therefore also covers the jobs of
    // the tests before it.
    RecordingSink m_sink;
    // Not owned here: set from newProviders() and invalid after dropProviders().
    ProviderContainer* m_ref = nullptr;
    // Built on m_ref, so it is created after the providers and destroyed before them.
    std::unique_ptr<TaskPage> m_page;

    // Task list 0, the one shown by projectView(0); twoListsOneWalletNonceInTurn also uses list 1.
    TaskListNotifier& list() { return taskListProvider(*m_ref, 0); }
    bool ended()
    {
        // Either sign keeps a row busy: the "progress" status or a process handle still held.
        // Waiting for both to go means the row has its final status and has let go of its worker.
        for (const auto& r : list().state().data)
            if (r->statusName() == QStringLiteral("progress") || r->process)
                return false;
        // Rows still queued may show neither sign yet, so the queue has to be empty too.
        return list().pendingCount() == 0;
    }
    // Limits the next Start to the given rows. Without it, finished rows from earlier tests that
    // are still selected would run again. Each serial must exist, since the result of find() is
    // dereferenced unchecked.
    void selectOnly(const QList<int>& serials)
    {
        // The flag works the other way round from how it reads: true clears the selection, false
        // selects every row.
        list().selectedAll(true);
        for (int s : serials)
            list().selectedOne(*list().find(s));
    }
    // A transaction from an unlocked anvil account (set-up only).
    void sendTx(const QString& to, const QString& data)
    {
        // Account 0 is also wallet 1, so each set-up transaction raises that wallet's nonce. The
        // tests that count nonces use wallets 2, 3, 5 and 6 for this reason.
        const QJsonValue h = m_chain.call(QStringLiteral("eth_sendTransaction"),
                                          {QJsonObject{{"from", m_chain.accounts()[0].first}, {"to", to}, {"data", data}}});
        // A failed QVERIFY2 in a helper returns from the helper alone; the test is marked as
        // failed but its next statements still run.
        QVERIFY2(h.isString(), "set-up transaction refused");
    }
    void mintUsdc(const QString& holder, qulonglong units)
    {
        // Call data is the four-byte function selector followed by two words, holder and amount.
        // The amount is in the token's smallest unit.
        sendTx(m_chain.contract("USDC"), "0x40c10f19" + word(holder) + word(QString::number(units, 16)));
    }
    // The switch lives in the contract and lasts until it is turned off, so a test that sets it
    // must reset it before the next swap test runs.
    void setRouterReverting(const QString& name, bool on)
    {
        const QString router = m_chain.info.value("contracts").toObject().value("routers").toObject().value(name).toString();
        sendTx(router, "0x39d7be17" + word(on ? "1" : "0"));
    }
    int nonce(const QString& address)
    {
        // "latest" counts mined transactions and leaves pending ones out. Base 16 accepts the "0x"
        // prefix, so "0x5" gives 5; an answer that is not a string gives 0.
        return m_chain.call(QStringLiteral("eth_getTransactionCount"), {address, "latest"}).toString().toInt(nullptr, 16);
    }
    // Returns a copy, or a default Wallet when no serial matches; a wrong serial shows up later as
    // a row or nonce query without a proper address.
    Wallet walletNo(int serial)
    {
        for (const Wallet& w : importWalletDataProvider(*m_ref).state().wallets)
            if (w.serialNum == serial)
                return w;
        return {};
    }
    // A zkSync row of wallet `serial`.
    TaskItem zkRow(int serial, const QString& option, int x, const QString& amount, const QString& delay)
    {
        TaskItem r = rowOf({{QStringLiteral("category"), QStringLiteral("zksync交互")},
                            {QStringLiteral("method"), option},
                            {QStringLiteral("amount"), amount},
                            {QStringLiteral("x"), x},
                            {QStringLiteral("gas"), QStringLiteral("0")},
                            {QStringLiteral("taskDelay"), delay}});
        // The pair depends on the option: the WETH exchange has its own two directions, every
        // other option gets the ETH/USDC ones.
        const QStringList pairs = option == QStringLiteral("ETH与WETH互换")
                                      ? QStringList{QStringLiteral("ETH换WETH"), QStringLiteral("WETH换ETH")}
                                      : QStringList{QStringLiteral("ETH换USDC"), QStringLiteral("USDC换ETH")};
        // x counts from 1 and the list from 0: x = 2 with "velocore swap" reads index 1,
        // "USDC换ETH". value() gives an empty string for an x outside 1 and 2.
        setKey(r, QStringLiteral("tokenName"), pairs.value(x - 1));
        // The row carries the whole wallet; mixedBatchOutcomesReported reads the address back from
        // here to find the row's job.
        r.model = walletNo(serial);
        return r;
    }
    // Puts the row straight into the list without the dialog, and returns the serial the list gave
    // it.
    int addRow(TaskListNotifier& n, TaskItem row)
    {
        n.addTask(std::move(row));
        // Relies on addTask appending, so that the new row is the last one.
        return *n.state().data.last()->serialNum;
    }
    // Unlike ended(), works for either list and also waits for a start that is still being carried
    // out, when rows may not be marked as running yet.
    static bool idle(TaskListNotifier& n)
    {
        for (const auto& r : n.state().data)
            if (r->isRunning())
                return false;
        return n.pendingCount() == 0 && !n.startInProgress();
    }
    QString describe()
    {
        // One line per row of list 0, such as "5 fail: ..."; used as the failure text of the
        // waits.
        QStringList out;
        // Status and log go in through one two-argument arg(), which substitutes in a single pass,
        // so a percent sequence in a worker's log is not taken for a place marker.
        for (const auto& r : list().state().data)
            out << QStringLiteral("%1 %2: %3").arg(*r->serialNum).arg(r->statusName().value_or("idle"),
                                                                          r->log.value_or(""));
        return out.join('\n');
    }

private slots:
    void initTestCase()
    {
        startGui();
        QString why;
        QVERIFY2(m_chain.start(&why), qPrintable(why));
        SharedPreferencesManager& sp = SharedPreferencesManager::sharedInstance();
        // Comes before the endpoints are stored, so that they are written to the temporary file.
        sp.useFile(m_tmp.filePath("prefs.ini"));
        const QJsonObject eps = m_chain.endpoints();
        for (auto it = eps.begin(); it != eps.end(); ++it)
            sp.setEndpoint(it.key(), it.value().toString());

        m_ref = &newProviders();
        // The real worker, written out by the runtime as at start-up.
        ScriptRuntime& rt = ScriptRuntime::instance();
        // Interpreter and data directory are set before initPy(), which makes use of them.
        rt.setPythonOverride(testenv::python());
        rt.setDataDir(m_tmp.filePath("data"));
        rt.initPy();
        // The script is not ready when initPy() returns. Waiting for its entry in execMap keeps
        // the first test from starting a job without a worker.
        QTRY_VERIFY_WITH_TIMEOUT(rt.execMap.contains(int(ExecEnum::task)), 20000);

        // Six wallets from the first six accounts: wallet serial n is accounts[n - 1].
        QVERIFY(importWallets(*m_ref, m_tmp.path(), 6, m_chain.accounts().mid(0, 6)));
        // Set before any job can start, so the sink sees every job of the run.
        jobEvents::setSink(&m_sink);
        // Both names point to the same local node. The list is deliberately short: noRpcRecord
        // needs BSC to have no record.
        for (const char* chain : {"zkSync", "ETH"}) {
            RPC r;
            r.rpcName = QString::fromLatin1(chain);
            r.rpcUrl = m_chain.url();
            QVERIFY(DatabaseHelper::instance().addRPC(r).isOk());
        }
        QVERIFY(rpcSettingProvider(*m_ref).initSetting().isOk());

        m_page = std::make_unique<TaskPage>(m_ref);
        m_page->resize(1400, 900);
        m_page->show();
        // The tests send mouse clicks to this window, so it has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    }
    void cleanupTestCase()
    {
        // Order matters: reporting stops before the sink can go away, then the page goes while its
        // providers still exist, then the providers, and the pointer is cleared last.
        jobEvents::setSink(nullptr);
        m_page.reset();
        dropProviders();
        m_ref = nullptr;
    }

    void wethExchangeForThreeWallets()
    {
        auto* d = openCreate(*m_page);
        chooseKind(d, "zksync交互", "ETH与WETH互换");
        // The range makes one row per wallet, hence the three rows expected below.
        typeWallets(d->form(), "1-3");
        pick(d->form(), "choice_pair", "ETH换WETH");
        type(d->form(), "input_amount", "0.5");
        type(d->form(), "input_taskDelay", "0");
        save(d);
        QCOMPARE(list().state().data.size(), 3);
        const QString weth = m_chain.contract("WETH");
        const auto accounts = m_chain.accounts();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(m_chain.tokenBalance(weth, accounts[i].first), QStringLiteral("0"));

        // Select all with the header box, then Start.
        auto* header = m_page->projectView(0)->findChild<TaskHeader*>("taskHeader");
        // The select box is reached by its position inside the header, not as a widget of its own.
        QTest::mouseClick(header, Qt::LeftButton, {}, header->selectRect().center());
        QTest::mouseClick(m_page->findChild<QWidget*>("taskStart"), Qt::LeftButton);
        // Checked without a wait: the rows must already be marked when the click on Start returns.
        for (int s = 1; s <= 3; ++s)
            QCOMPARE(list().find(s)->statusName().value_or(""), QStringLiteral("progress"));
        QTRY_VERIFY2_WITH_TIMEOUT(ended(), qPrintable(describe()), 120000);
        for (int s = 1; s <= 3; ++s)
            QVERIFY2(list().find(s)->statusName() == QStringLiteral("success"), qPrintable(describe()));
        // 0.5 with 18 decimals is 5 followed by 17 zeros.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(m_chain.tokenBalance(weth, accounts[i].first), QStringLiteral("500000000000000000"));
        // A wallet outside the range must not have been touched.
        QCOMPARE(m_chain.tokenBalance(weth, accounts[3].first), QStringLiteral("0"));
    }

    void contractCallAndRevert()
    {
        // Taken before the two saves; the new serials are derived from it, which holds while
        // serials run from 1 without gaps.
        const int before = int(list().state().data.size());
        auto* d = openCreate(*m_page);
        chooseKind(d, "EVM链合约交互", "ETH");
        typeWallets(d->form(), "4-4");
        type(d->form(), "input_contract", m_chain.contract("target"));
        // Arguments are written as type,value and separated by semicolons, in the order the
        // function takes them.
        type(d->form(), "input_dataInput", "address," + m_chain.accounts()[1].first + ";uint256,60");
        type(d->form(), "input_funcName", "doThing");
        type(d->form(), "input_amount", "0.01");
        type(d->form(), "input_taskDelay", "0");
        save(d);
        // The same call with the number the contract refuses.
        d = openCreate(*m_page);
        chooseKind(d, "EVM链合约交互", "ETH");
        typeWallets(d->form(), "4-4");
        type(d->form(), "input_contract", m_chain.contract("target"));
        type(d->form(), "input_dataInput", "address," + m_chain.accounts()[1].first + ";uint256,13");
        type(d->form(), "input_funcName", "doThing");
        type(d->form(), "input_amount", "0");
        type(d->form(), "input_taskDelay", "0");
        save(d);
        QCOMPARE(int(list().state().data.size()), before + 2);
        const int ok = before + 1, bad = before + 2;
        // Both rows belong to wallet 4 and are started together, so one failing must not spoil the
        // other's result.
        selectOnly({ok, bad});
        QTest::mouseClick(m_page->findChild<QWidget*>("taskStart"), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(ended(), qPrintable(describe()), 120000);
        QVERIFY2(list().find(ok)->statusName() == QStringLiteral("success"), qPrintable(describe()));
        QVERIFY2(list().find(bad)->statusName() == QStringLiteral("fail"), qPrintable(describe()));
        // The contract's own revert text has to reach the row's log, not just the failed status.
        QVERIFY(list().find(bad)->log.value_or("").contains("unlucky number"));
        // The contract recorded the call (slot 1: the number).
        const QString slot1 = m_chain.call("eth_getStorageAt", {m_chain.contract("target"), "0x1", "latest"}).toString();
        // The storage word ends in the low byte, and 60 is 0x3c. The refused call with 13 would
        // have left 0d, but a revert undoes its writes.
        QCOMPARE(slot1.right(2), QStringLiteral("3c")); // 60
    }

    void approvalMinedThenSwapReverts()
    {
        // USDC to ETH on velocore: the approval is mined ("完成tx"), then the swap reverts. The row fails
        // with the revert line; an approval is never the job's last transaction.
        const Wallet w = walletNo(5);
        // The swap sells USDC, so the wallet needs a balance first.
        mintUsdc(w.address, 10'000'000);
        setRouterReverting("velocore", true);
        // Read after the set-up, though that is sent by account 0 and does not move wallet 5's
        // nonce.
        const int before = nonce(w.address);
        const int serial = addRow(list(), zkRow(5, "velocore swap", 2, "1", "0"));
        list().startSingleTask(serial);
        QTRY_VERIFY2_WITH_TIMEOUT(!list().find(serial)->isRunning(), qPrintable(describe()), 120000);
        // Turned off before the checks, since a failing check leaves the test at once and the next
        // test swaps on the same router.
        setRouterReverting("velocore", false);
        // A reverted transaction is still mined and uses up its nonce, so the failed swap counts
        // as well.
        QCOMPARE(nonce(w.address), before + 2); // approval and swap were both sent
        QVERIFY2(list().find(serial)->statusName() == QStringLiteral("fail"), qPrintable(describe()));
        QVERIFY2(list().find(serial)->log.value_or("").startsWith("交易失败(reverted)，tx hash：0x"), qPrintable(describe()));
        const quint64 job = m_sink.lastOf(w.address);
        QCOMPARE(m_sink.ends.value(job).first, JobOutcome::fail);
        // contains() on a string list compares whole lines, so the marker must have been reported
        // with nothing added.
        QVERIFY(m_sink.lines.value(job).contains("完成tx")); // the approval's marker, kept as it is
    }

    void stopAfterTheApprovalEndsTheJob()
    {
        const Wallet w = walletNo(6);
        mintUsdc(w.address, 10'000'000);
        const int before = nonce(w.address);
        const int serial = addRow(list(), zkRow(6, "velocore swap", 2, "1", "0"));
        list().startSingleTask(serial);
        // After the approval's "完成tx" the worker waits a few seconds before it sends the swap.
        QTRY_VERIFY2_WITH_TIMEOUT(list().find(serial)->log == std::optional<QString>("等待授权USDC链上同步"),
                                  qPrintable(describe()), 120000);
        QVERIFY(list().find(serial)->isRunning()); // the marker did not end the row
        // A copy of the handle, so the process itself can still be checked after the row has
        // dropped it.
        const auto handle = list().find(serial)->process;
        QVERIFY(handle && handle->isRunning());
        // The same call starts an idle row and stops a running one.
        list().startSingleTask(serial); // the row's stop button
        QTRY_VERIFY_WITH_TIMEOUT(!handle->isRunning(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!list().find(serial)->isRunning(), 5000);
        QCOMPARE(list().find(serial)->statusName().value_or(""), QStringLiteral("stopped"));
        QTest::qWait(7000); // longer than the worker's wait: nothing more is sent
        // One more than before: the approval went out, the swap did not.
        QCOMPARE(nonce(w.address), before + 1);
        QCOMPARE(m_sink.ends.value(m_sink.lastOf(w.address)).first, JobOutcome::stopped);
    }

    void editOfARowThatStartedMeanwhileIsRefused()
    {
        const Wallet w = walletNo(2);
        const int before = nonce(w.address);
        const QString weth = m_chain.contract("WETH");
        const QString wethBefore = m_chain.tokenBalance(weth, w.address);
        // The delay of 3 keeps the job running while the dialog is edited and saved.
        const int serial = addRow(list(), zkRow(2, "ETH与WETH互换", 1, "0.01", "3"));
        // Edit opened on the idle row; its job starts while the dialog is open.
        auto* d = m_page->_onCreate(*list().find(serial));
        QVERIFY(d);
        list().startSingleTask(serial);
        type(d->form(), "input_amount", "0.02");
        // Created just before the save, so that the count of 1 covers this save alone.
        QSignalSpy toasts(&Notices::instance(), &Notices::toastRequested);
        save(d);
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts[0][0].toString(), QStringLiteral("任务进行中"));
        QCOMPARE(list().find(serial)->amount.value_or(""), QStringLiteral("0.01")); // the running job keeps its row
        QVERIFY(list().find(serial)->isRunning());
        QTRY_VERIFY2_WITH_TIMEOUT(!list().find(serial)->isRunning(), qPrintable(describe()), 120000);
        QCOMPARE(list().find(serial)->statusName().value_or(""), QStringLiteral("success"));
        QCOMPARE(nonce(w.address), before + 1); // one transaction
        // The wallet may hold WETH from an earlier test, so the gain is compared: 0.01 with 18
        // decimals is 10^16, well within 64 bits.
        const qulonglong gained = m_chain.tokenBalance(weth, w.address).toULongLong() - wethBefore.toULongLong();
        QCOMPARE(gained, 10'000'000'000'000'000ULL);
    }

    void twoListsOneWalletNonceInTurn()
    {
        // Rows of the same wallet in two task lists, started together: the jobs run one after another.
        const Wallet w = walletNo(3);
        const int before = nonce(w.address);
        TaskListNotifier& a = list();
        TaskListNotifier& b = taskListProvider(*m_ref, 1);
        a.selectedAll(true);
        QList<int> rowsA, rowsB;
        for (int i = 0; i < 2; ++i) {
            rowsA << addRow(a, zkRow(3, "ETH与WETH互换", 1, "0.01", "0"));
            rowsB << addRow(b, zkRow(3, "ETH与WETH互换", 1, "0.01", "0"));
        }
        for (int s : rowsA)
            a.selectedOne(*a.find(s));
        // Selects every row of list 1, which holds just the two added above.
        b.selectedAll(false);
        bool waited = false;
        // Context object for the connections: they end when it is destroyed on return, so the
        // lambda cannot run later with a dangling reference to waited.
        QObject ctx;
        for (TaskListNotifier* n : {&a, &b})
            connect(n, &TaskListNotifier::published, &ctx, [&, n] {
                // The waiting text is replaced once the job gets its turn, so it has to be caught
                // at each publish; looking after the end would miss it.
                for (const auto& r : n->state().data)
                    if (r->log == std::optional<QString>(TaskListNotifier::kWaitingWallet))
                        waited = true;
            });
        a.startTask();
        b.startTask();
        QTRY_VERIFY2_WITH_TIMEOUT(idle(a) && idle(b), qPrintable(describe()), 180000);
        QVERIFY(waited);
        for (int s : rowsA)
            QVERIFY2(a.find(s)->statusName() == QStringLiteral("success"), qPrintable(describe()));
        for (int s : rowsB)
            QVERIFY2(b.find(s)->statusName() == QStringLiteral("success"), qPrintable(b.find(s)->log.value_or("")));
        // Two rows in each list, one transaction per row: 2 + 2 = 4. Two jobs sharing a nonce
        // would leave the count short.
        QCOMPARE(nonce(w.address), before + 4);
        b.selectedAll(true);
    }

    void mixedBatchOutcomesReported()
    {
        // One start with a success, a reverted swap, a stopped job and a worker error: each job's
        // reported outcome, reason and hashes match, and no reported argument or line holds a key.
        TaskListNotifier& n = list();
        n.selectedAll(true);
        setRouterReverting("spacefi", true);
        // Each of the four rows has a different wallet, because jobOf finds a job by its wallet
        // address.
        const int ok = addRow(n, zkRow(1, "ETH与WETH互换", 1, "0.01", "0"));
        const int reverted = addRow(n, zkRow(2, "spacefi swap", 1, "0.01", "0"));
        // The long delay keeps this job alive until the other three have finished, so that there
        // is something left to stop.
        const int stopped = addRow(n, zkRow(4, "ETH与WETH互换", 1, "0.01", "60"));
        // "abc" is not a number, so this job fails with an error in the worker rather than on the
        // chain.
        const int broken = addRow(n, zkRow(5, "ETH与WETH互换", 1, "abc", "0"));
        for (int s : {ok, reverted, stopped, broken})
            n.selectedOne(*n.find(s));
        n.startTask();
        // Waits for three rows by name; idle() could not be used yet, as the fourth is meant to be
        // still running.
        QTRY_VERIFY2_WITH_TIMEOUT(!n.find(ok)->isRunning() && !n.find(reverted)->isRunning()
                                      && !n.find(broken)->isRunning(), qPrintable(describe()), 120000);
        QVERIFY(n.find(stopped)->isRunning());
        n.startSingleTask(stopped);
        QTRY_VERIFY_WITH_TIMEOUT(idle(n), 10000);
        setRouterReverting("spacefi", false);

        // Looks up the newest job of the row's wallet, which skips the jobs those wallets ran in
        // earlier tests.
        auto jobOf = [&](int serial) { return m_sink.lastOf(n.find(serial)->model.address); };
        QCOMPARE(m_sink.ends.value(jobOf(ok)).first, JobOutcome::success);
        QCOMPARE(m_sink.ends.value(jobOf(reverted)).first, JobOutcome::fail);
        QVERIFY(m_sink.ends.value(jobOf(reverted)).second.startsWith("交易失败(reverted)，tx hash：0x"));
        QCOMPARE(m_sink.ends.value(jobOf(stopped)), std::make_pair(JobOutcome::stopped, QStringLiteral("已被用户停止")));
        QCOMPARE(m_sink.ends.value(jobOf(broken)).first, JobOutcome::fail);
        QVERIFY2(m_sink.ends.value(jobOf(broken)).second.startsWith("error info:"),
                 qPrintable(m_sink.ends.value(jobOf(broken)).second));
        // The reason given to the sink and the text shown in the row must be the same.
        QCOMPARE(n.find(broken)->log.value_or(""), m_sink.ends.value(jobOf(broken)).second);
        bool hashLine = false;
        for (const QString& l : m_sink.lines.value(jobOf(ok)))
            hashLine = hashLine || l.startsWith("txHash:");
        QVERIFY(hashLine); // the good job's hash line is reported (and reached its row)
        const JobStart st = m_sink.starts.value(jobOf(ok));
        QCOMPARE(st.source, QStringLiteral("task"));
        QCOMPARE(st.kind, QStringLiteral("zksync交互"));
        QCOMPARE(st.method, QStringLiteral("ETH与WETH互换"));
        QCOMPARE(st.chain, QStringLiteral("zkSync"));
        QCOMPARE(st.walletName, QStringLiteral("acc1"));
        QVERIFY(st.arguments.contains("amount=0.01"));
        // No key anywhere in what was reported.
        for (const auto& acc : m_chain.accounts()) {
            // The "0x" is cut off and both sides are lowered, so a key printed without prefix or
            // in capitals is found too.
            const QString key = acc.second.mid(2).toLower();
            for (const JobStart& s : m_sink.starts)
                QVERIFY(!s.arguments.join(' ').toLower().contains(key));
            for (const QStringList& ls : m_sink.lines)
                QVERIFY(!ls.join(' ').toLower().contains(key));
            // End reasons can carry worker error text, so they are searched like the lines.
            for (const auto& e : m_sink.ends)
                QVERIFY(!e.second.toLower().contains(key));
        }
    }

    void noRpcRecord()
    {
        auto* d = openCreate(*m_page);
        chooseKind(d, "EVM链合约交互", "BSC");
        typeWallets(d->form(), "1-1");
        type(d->form(), "input_contract", m_chain.contract("target"));
        type(d->form(), "input_dataInput", "uint256,1");
        type(d->form(), "input_funcName", "doThing");
        type(d->form(), "input_amount", "0");
        type(d->form(), "input_taskDelay", "0");
        save(d);
        const int serial = *list().state().data.last()->serialNum;
        selectOnly({serial});
        // Created after the save, so a toast from the dialog would not be counted.
        QSignalSpy toasts(&Notices::instance(), &Notices::toastRequested);
        QTest::mouseClick(m_page->findChild<QWidget*>("taskStart"), Qt::LeftButton);
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts[0][0].toString(), QStringLiteral("请先设置rpc地址"));
        // Read right after the click: the missing record fails the row at once, with no job to
        // wait for.
        QCOMPARE(list().find(serial)->statusName().value_or(""), QStringLiteral("fail"));
        // Called once without a retry, which shows that no process was started and nothing was
        // queued.
        QVERIFY(ended());
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc file has to be included below, after the
// class.
QTEST_MAIN(TestTaskE2E)
#include "tst_task_e2e.moc"
