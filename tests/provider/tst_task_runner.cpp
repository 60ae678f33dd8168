// The task list and its runner, with the stand-in worker as the task script.
#include "provider/provider_container.h"
#include "provider/job_run.h"
#include "provider/task_list_provider.h"
#include "provider/wallet_info_provider.h"
#include "support/task_support.h"
#include "support/test_env.h"
#include "utils/notices.h"
#include "utils/preferences.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tasktest;

namespace {
// Follows every publication: status transitions in order and the most rows in progress at once.
struct Recorder {
    // Held by reference, so the Recorder has to go before the list does; the tests keep it on the
    // stack inside the container's lifetime.
    TaskListNotifier& n;
    // Status last seen for each serial number. A removed row leaves its entry behind, so a new row
    // that takes the same number with the same status adds no transition.
    QMap<int, QString> last;
    QStringList transitions; // "serial:status" in the order they were published
    int maxProgress = 0;
    QMetaObject::Connection c;

    explicit Recorder(TaskListNotifier& notifier) : n(notifier)
    {
        c = QObject::connect(&n, &TaskListNotifier::published, [this](const TaskListChange&) { take(); });
        take(); // the rows as they are now are the starting point
        // The first take() finds last empty and so records every existing row as a transition.
        // Those entries are dropped, while last keeps the statuses, so that only later changes
        // show up.
        transitions.clear();
        maxProgress = 0;
    }
    // The lambda captures this and the connection has no context object, so without the disconnect
    // the next publication would call into a destroyed Recorder.
    ~Recorder() { QObject::disconnect(c); }
    void take()
    {
        int progress = 0;
        for (const auto& r : n.state().data) {
            const int s = r->serialNum.value_or(-1);
            const QString st = r->statusName().value_or(QStringLiteral("idle"));
            if (st == QLatin1String("progress"))
                ++progress;
            // An unseen number gives an empty string from value(), which differs from idle, so a
            // row added later is recorded once even before it runs.
            if (last.value(s) != st) {
                last[s] = st;
                transitions << QStringLiteral("%1:%2").arg(s).arg(st);
            }
        }
        maxProgress = std::max(maxProgress, progress);
    }
    // Serial numbers in the order they reached a status: from 3:progress, 1:progress, 3:success
    // the status progress gives 3, 1. A row that reaches the status twice is listed twice.
    QList<int> order(const QString& status) const
    {
        QList<int> out;
        for (const QString& t : transitions)
            if (t.section(':', 1) == status)
                out << t.section(':', 0, 0).toInt();
        return out;
    }
};

// Folds the three cases a test can meet into one string: no such row is gone, a row without a
// status is idle, otherwise the status name itself.
QString status(TaskListNotifier& n, int serial)
{
    auto r = n.find(serial);
    return r ? r->statusName().value_or(QStringLiteral("idle")) : QStringLiteral("gone");
}

// Looking at the rows is not enough: a selected row that waits for a slot is still idle, so the
// pending count and the start flag must be clear too. Rows that end as fail, stopped or
// unconfirmed count as ended.
bool allEnded(TaskListNotifier& n)
{
    for (const auto& r : n.state().data)
        if (r->statusName() == QStringLiteral("progress"))
            return false;
    return n.pendingCount() == 0 && !n.startInProgress();
}
} // namespace

// Runs real jobs through the task list and watches what it publishes. jobRow(i, text) makes a row
// for wallet addr-i whose text tells the worker what to do, step by step: sleep waits, line prints
// a line that becomes the row's log, marker prints the success text, and argv reports the
// arguments received. Starts and stops show in the rows at once, but process events arrive through
// the event loop, which is why the tests use the QTRY macros and qWait before they look at
// outcomes.
class TestTaskRunner : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Shared by all tests, and the lists hold a plain pointer to it. It is declared before m_ref
    // so that members, destroyed in reverse order, let the container go first.
    ScriptRuntime m_rt;
    std::unique_ptr<ProviderContainer> m_ref;
    QString m_events;

    // Every call sets runtime and rpcSource again, not just the first. A test that needs its own
    // runtime or records must assign them after its last call to list() for that index, as
    // rpcLookup and failedScriptRunFailsTheRow do.
    TaskListNotifier& list(int index = 0)
    {
        TaskListNotifier& n = taskListProvider(*m_ref, index);
        n.runtime = &m_rt;
        n.rpcSource = [] { return zkRpc(); };
        return n;
    }
    // No value stores an invalid QVariant under the key, which brings back the default of 10 that
    // limitTenWithTwentyFiveRows checks.
    void setLimit(std::optional<int> n)
    {
        if (n)
            SharedPreferencesManager::sharedInstance().setTaskMaxNum(*n);
        else
            SharedPreferencesManager::sharedInstance().setValue(QStringLiteral("taskMaxNum"), QVariant());
        // the lists learn the change from the preferences themselves
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        SharedPreferencesManager::sharedInstance().useFile(m_tmp.filePath(QStringLiteral("prefs.ini")));
        useFixture(m_rt);
    }
    void init()
    {
        m_ref = std::make_unique<ProviderContainer>();
        m_events = m_tmp.filePath(QStringLiteral("events-%1.txt").arg(QTest::currentTestFunction()));
        // The name comes from the test function alone, so the data rows of one function share a
        // file and the events of the previous row have to go.
        QFile::remove(m_events);
        // Set before any job starts, since a child process gets its environment when it is
        // launched.
        qputenv("QOR_TASK_EVENTS", m_events.toUtf8());
        setLimit(std::nullopt);
    }
    void cleanup()
    {
        // Let every job of the test end before the next test starts.
        if (m_ref) {
            // The tests use list indexes 0 to 2. contains() is asked first so that cleanup does
            // not touch a list the test never opened.
            for (int i = 0; i < 3; ++i)
                if (m_ref->contains<TaskListNotifier>(i))
                    for (const auto& r : taskListProvider(*m_ref, i).state().data)
                        if (r->process)
                            r->process->kill();
        }
        // Gives the event loop time to deliver the ends of the killed processes while their lists
        // still exist; the container goes only after that.
        QTest::qWait(100);
        m_ref.reset();
    }

    // ---- rows, numbering, filter, selection ----------------------------------------------------

    void numberingEditAndRestart()
    {
        TaskListNotifier& n = list();
        QSignalSpy changed(&n, &NotifierBase::changed);
        for (int i = 1; i <= 3; ++i)
            n.addTask(jobRow(i, QString()));
        QCOMPARE(changed.count(), 3);
        QList<int> serials;
        for (const auto& r : n.state().data)
            serials << *r->serialNum;
        QCOMPARE(serials, QList<int>({1, 2, 3}));

        // An edit replaces the row in place, whole: idle, no log.
        setKey(*n.find(2), QStringLiteral("status"), QStringLiteral("fail"));
        setKey(*n.find(2), QStringLiteral("log"), QStringLiteral("boom"));
        // Built as job 7 but given number 2: the number decides which row is replaced, and the
        // address addr-7 proves that the new content came in.
        TaskItem edited = jobRow(7, QStringLiteral("x"));
        setKey(edited, QStringLiteral("serialNum"), 2);
        n.addTask(edited);
        QCOMPARE(n.state().data.size(), 3);
        QCOMPARE(n.state().data[1]->model.address, QStringLiteral("addr-7"));
        QVERIFY(!n.find(2)->statusName());
        QVERIFY(!n.find(2)->log);
        QCOMPARE(n.serialCounter(), 3);

        // updateTask of an unknown number changes nothing.
        TaskItem stray = jobRow(9, QString());
        // 42 was never handed out, so the update finds no row; it is not turned into a new one.
        setKey(stray, QStringLiteral("serialNum"), 42);
        n.updateTask(stray);
        QCOMPARE(n.state().data.size(), 3);

        // Removing every row restarts numbering; a number still selected marks the new row.
        n.selectedOne(*n.find(1));
        n.removeTask(std::nullopt);
        n.removeTask(99);
        QCOMPARE(n.state().data.size(), 3);
        for (int s : {1, 2, 3})
            n.removeTask(s);
        QVERIFY(n.state().data.isEmpty());
        QCOMPARE(n.state().selectedList, QList<int>({1})); // the selection is not changed
        // The counter went back with the last row, so this row is number 1 and inherits the mark
        // left by the removed row 1.
        n.addTask(jobRow(5, QString()));
        QCOMPARE(*n.state().data[0]->serialNum, 1);
        QVERIFY(n.state().selectedList.contains(1));

        // Each category index has its own list.
        QVERIFY(&list(0) != &list(1));
        QVERIFY(list(1).state().data.isEmpty());
    }

    void filterAndSelection()
    {
        TaskListNotifier& n = list();
        TaskItem evm = jobRow(1, QString());
        setKey(evm, QStringLiteral("category"), QStringLiteral("EVM链合约交互"));
        setKey(evm, QStringLiteral("method"), QStringLiteral("BSC"));
        n.addTask(evm);                  // 1
        n.addTask(jobRow(2, QString())); // 2 zksync
        n.addTask(jobRow(3, QString())); // 3 zksync

        n.filter(QStringLiteral("EVM链合约交互"), QStringLiteral("EVM链合约交互"));
        QVERIFY(n.state().isFilter);
        QCOMPARE(n.shownRows().size(), 1);
        // Removing with the filter on only finds rows of the filter's kind.
        n.removeTask(2);
        QCOMPARE(n.state().data.size(), 3);
        QVERIFY(n.state().isFilter);
        // Adding a row of another kind switches the filter to that kind.
        n.addTask(jobRow(4, QString()));
        // Of the four rows, 2, 3 and 4 are of the new kind, so three are shown and row 1 is
        // hidden.
        QCOMPARE(n.state().category, std::optional<QString>(QStringLiteral("zksync交互")));
        QCOMPARE(n.shownRows().size(), 3);
        n.removeTask(2);
        QCOMPARE(n.state().data.size(), 3);
        QVERIFY(n.state().isFilter); // applied again
        n.filterClear();
        QVERIFY(!n.state().isFilter);
        QCOMPARE(n.shownRows().size(), 3);

        // Selection: toggles in order.
        n.selectedOne(*n.find(4));
        n.selectedOne(*n.find(1));
        // The selection keeps the order of ticking, not the list order: 4 was ticked first. This
        // order later decides which row starts first.
        QCOMPARE(n.state().selectedList, QList<int>({4, 1}));
        n.selectedOne(*n.find(4));
        QCOMPARE(n.state().selectedList, QList<int>({1}));
        // Select all ticks the rows shown, in list order, and nothing the filter hides; unticking them
        // leaves the hidden rows' marks. Only the shown ticked rows are what Start would run.
        n.selectedAll(false);
        QCOMPARE(n.state().selectedList, QList<int>({1, 3, 4}));
        // The argument reads the other way round from what one may expect: false ticks the shown
        // rows, true unticks them.
        n.selectedAll(true);
        QVERIFY(n.state().selectedList.isEmpty());
        n.selectedOne(*n.find(4));
        n.filter(QStringLiteral("EVM链合约交互"), QStringLiteral("EVM链合约交互"));
        QCOMPARE(n.shownSelection(), QList<int>());
        n.selectedAll(false);
        // Row 4 was ticked before the filter hid it and stays in the selection; row 1, the only
        // row shown, is appended. shownSelection() then leaves 4 out.
        QCOMPARE(n.state().selectedList, QList<int>({4, 1}));
        QCOMPARE(n.shownSelection(), QList<int>({1}));
        n.selectedAll(true);
        // Unticking under the filter takes away 1 only, so the hidden mark on 4 comes back into
        // play once the filter is cleared.
        QCOMPARE(n.state().selectedList, QList<int>({4}));
        QCOMPARE(n.shownSelection(), QList<int>());
        n.filterClear();
        QCOMPARE(n.shownSelection(), QList<int>({4}));
        n.selectedAll(true);
        QVERIFY(n.state().selectedList.isEmpty());
        // Nothing to select in an empty list, nor in a filter that shows no row: no publication.
        TaskListNotifier& empty = list(2);
        QSignalSpy spy(&empty, &NotifierBase::changed);
        empty.selectedAll(false);
        QCOMPARE(spy.count(), 0);
        n.filter(QStringLiteral("Layerswap 跨链"), QStringLiteral("Layerswap 跨链"));
        QSignalSpy none(&n, &NotifierBase::changed);
        n.selectedAll(false);
        QCOMPARE(none.count(), 0);
        QVERIFY(n.state().selectedList.isEmpty());
        n.filterClear();
    }

    void addOfManyRowsIsOneChange_data()
    {
        QTest::addColumn<bool>("filter");
        QTest::addColumn<QList<int>>("serials"); // per new row: the serial number it carries (0: none)
        QTest::newRow("new rows") << false << QList<int>{0, 0, 0};
        QTest::newRow("edit, then new rows (filter on)") << true << QList<int>{2, 0, 0};
        QTest::newRow("updates only (filter on)") << true << QList<int>{1, 3};
        // prepare() hands out 1 to 3, so at the start 42, 5 and 6 match no row, and 2 comes twice.
        // The expected result is not spelled out: it is whatever the one-by-one list makes of the
        // same rows.
        QTest::newRow("unknown and repeated numbers") << false << QList<int>{42, 2, 2, 5, 6};
    }
    // Uses addTask, called row by row, as the reference for addTasks: both lists start alike, get
    // the same rows and must end in the same shape, while the batch publishes its rows just once.
    void addOfManyRowsIsOneChange()
    {
        QFETCH(bool, filter);
        QFETCH(QList<int>, serials);
        // The same start in two lists: rows one at a time in one, all at once in the other.
        auto prepare = [&](TaskListNotifier& n) {
            // Row 1 is EVM and rows 2 and 3 are zksync, so with the filter on only row 1 is shown
            // when the batch arrives.
            TaskItem evm = jobRow(1, QString());
            setKey(evm, QStringLiteral("category"), QStringLiteral("EVM链合约交互"));
            n.addTask(evm);
            n.addTask(jobRow(2, QString()));
            n.addTask(jobRow(3, QString()));
            if (filter)
                n.filter(QStringLiteral("EVM链合约交互"), QStringLiteral("EVM链合约交互"));
        };
        QList<TaskItem> rows;
        for (int i = 0; i < serials.size(); ++i) {
            TaskItem r = jobRow(10 + i, QString());
            if (i % 2)
                setKey(r, QStringLiteral("category"), QStringLiteral("Layer Zero跨链"));
            if (serials[i])
                setKey(r, QStringLiteral("serialNum"), serials[i]);
            rows << r;
        }
        TaskListNotifier& one = list(1);
        TaskListNotifier& all = list(2);
        prepare(one);
        prepare(all);
        for (const TaskItem& r : rows)
            one.addTask(r);
        QSignalSpy changed(&all, &NotifierBase::changed);
        all.addTasks(rows);
        // One publication for the whole batch, and a second when a filter is on, because the
        // filter is applied again to the changed list.
        QCOMPARE(changed.count(), filter ? 2 : 1);
        // Flattens what must agree into strings: each row's number, address and category in list
        // order, then the counter, the filter flag and category, then the numbers shown. A first
        // row might read 1:addr-1: followed by its category.
        auto shape = [](TaskListNotifier& n) {
            QStringList out;
            for (const auto& r : n.state().data)
                out << QStringLiteral("%1:%2:%3").arg(*r->serialNum).arg(r->model.address, r->category);
            out << QString::number(n.serialCounter()) << QString::number(n.state().isFilter)
                << n.state().category.value_or(QStringLiteral("-"));
            for (const auto& r : n.shownRows())
                out << QString::number(*r->serialNum);
            return out;
        };
        QCOMPARE(shape(all), shape(one));
    }

    void deleteOfManyRowsIsOneChange()
    {
        TaskListNotifier& n = list();
        for (int i = 1; i <= 6; ++i) {
            // Odd rows keep the zksync category and even rows become EVM. The long sleep keeps job
            // 3 running until the deletion stops it.
            TaskItem r = jobRow(i, QStringLiteral("sleep=30"));
            if (i % 2 == 0)
                setKey(r, QStringLiteral("category"), QStringLiteral("EVM链合约交互"));
            n.addTask(r);
        }
        n.startSingleTask(3);
        QTRY_VERIFY_WITH_TIMEOUT(n.find(3)->process, 5000);
        const auto handle = n.find(3)->process;
        n.filter(QStringLiteral("zksync交互"), QStringLiteral("ETH与WETH互换"));

        // With the filter on only rows of its kind go; the list is published once, then filtered again.
        QSignalSpy changed(&n, &NotifierBase::changed);
        // Under the zksync filter 3 and 1 go, 2 stays because it is hidden, and 99 matches
        // nothing, which leaves 2, 4, 5 and 6.
        n.removeTasks({3, 2, 1, 99});
        QCOMPARE(changed.count(), 2);
        QList<int> left;
        for (const auto& r : n.state().data)
            left << *r->serialNum;
        QCOMPARE(left, QList<int>({2, 4, 5, 6}));
        QVERIFY(n.state().isFilter);
        QTRY_VERIFY_WITH_TIMEOUT(!handle->isRunning(), 5000); // the running row's job was stopped
        changed.clear();
        n.removeTasks({42});
        n.removeTasks({});
        // An unknown number or an empty list removes nothing and so publishes nothing, not even a
        // repeated filter.
        QCOMPARE(changed.count(), 0);

        // Every row gone: numbering starts again at 1.
        n.filterClear();
        n.removeTasks({2, 4, 5, 6});
        QVERIFY(n.state().data.isEmpty());
        QCOMPARE(n.serialCounter(), 0);
        n.addTask(jobRow(7, QString()));
        QCOMPARE(*n.state().data[0]->serialNum, 1);
    }

    // ---- tables --------------------------------------------------------------------------------

    void methodsMarkersAndArguments_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantMap>("keys");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QStringList>("args"); // "@pk" marks the secret private key
        const QVariantMap common{{"amount", "0.1"}, {"taskDelay", "5"}, {"gas", "0"}, {"x", 2}};
        // insert() replaces an existing key, so a value in extra would win over the common one; m
        // is a copy, which leaves common as it was.
        auto with = [&](QVariantMap extra) {
            QVariantMap m = common;
            for (auto it = extra.begin(); it != extra.end(); ++it)
                m.insert(it.key(), it.value());
            return m;
        };
        const int task = int(ExecEnum::task), stark = int(ExecEnum::starkNet);
        QTest::newRow("evm") << "EVM链合约交互" << "BSC"
                             << with({{"contract", "0xC0"}, {"funcName", "f"}, {"dataInput", "int,1"}}) << task
                             << "evmContractinteract" << "完成tx"
                             << QStringList{"URL", "BSC", "0xC0", "A", "@pk", "f", "0", "0.1", "5", "int,1"};
        QTest::newRow("weth") << "zksync交互" << "ETH与WETH互换" << common << task << "syncswap" << "完成tx"
                              << QStringList{"URL", "0.1", "2", "A", "@pk", "0", "5"};
        for (auto [name, worker] : {std::pair{"velocore swap", "velocore"}, {"spacefi swap", "spacefi"},
                                    {"izumi swap", "izumi"}, {"syncswap swap", "syncswap1"}})
            QTest::newRow(name) << "zksync交互" << name << common << task << worker << "完成tx"
                                << QStringList{"URL", "A", "@pk", "0", "0.1", "2", "5"};
        QTest::newRow("stargate") << "Layer Zero跨链" << "Layer Zero跨链"
                                  << with({{"source", "ARB"}, {"des", "OP"}, {"tokenName", "USDC"}}) << task
                                  << "stargateBridge" << "完成tx"
                                  << QStringList{"URL", "ARB", "OP", "A", "@pk", "0.1", "0", "USDC", "5"};
        // The one case that passes on the receiving wallet: TO comes from toModel, which the test
        // fills for every row.
        QTest::newRow("layerswap") << "Layerswap 跨链" << "Layerswap 跨链"
                                   << with({{"source", "ARB"}, {"des", "StarkNet"}, {"refuel", "true"}}) << task
                                   << "layerswap" << "跨链成功到账"
                                   << QStringList{"URL", "ARB", "StarkNet", "A", "TO", "0.1", "@pk", "true", "5"};
        QTest::newRow("argent") << "StarkNet交互" << "部署人字拖钱包" << common << stark << "deployArgentXacc"
                                << "交易已提交" << QStringList{"A", "@pk", "5"};
        QTest::newRow("braavos") << "StarkNet交互" << "部署头盔钱包" << common << stark << "deployBaarvosacc"
                                 << "交易已提交" << QStringList{"A", "@pk", "5"};
        QTest::newRow("starkverse") << "StarkNet交互" << "starkverse创世mint" << common << stark << "starkverse"
                                    << "交易已提交" << QStringList{"A", "@pk", "5"};
        // taskType travels as a number: 激活 becomes 1 here and 填充 becomes 2 in the next row.
        QTest::newRow("gol2 activate") << "StarkNet交互" << "gol2游戏" << with({{"taskType", "激活"}}) << stark
                                       << "gol2" << "交易已提交" << QStringList{"A", "@pk", "1", "5"};
        QTest::newRow("gol2 fill") << "StarkNet交互" << "gol2游戏" << with({{"taskType", "填充"}}) << stark << "gol2"
                                   << "交易已提交" << QStringList{"A", "@pk", "2", "5"};
        QTest::newRow("dex approve") << "StarkNet交互" << "DEX swap"
                                     << with({{"taskType", "授权"}, {"tokenA", "ETH"}, {"tokenB", "USDC"},
                                              {"projectName", "Jediswap"}})
                                     << stark << "swap" << "交易已提交"
                                     << QStringList{"A", "@pk", "ETH", "0.1", "USDC", "Jediswap", "1", "5"};
        // Absent keys travel as "null".
        QTest::newRow("dex swap, tokens missing") << "StarkNet交互" << "DEX swap" << with({{"taskType", "Swap"}})
                                                  << stark << "swap" << "交易已提交"
                                                  << QStringList{"A", "@pk", "null", "0.1", "null", "null", "2", "5"};
        QTest::newRow("balance") << "StarkNet交互" << "查询代币余额" << with({{"coinName", "DAI"}}) << stark
                                 << "SKNcheckbal" << "balance" << QStringList{"A", "DAI", "5"};
        // Even without a match the lookups have defined results: an empty worker, the marker --
        // and no invocation.
        QTest::newRow("unknown option") << "zksync交互" << "nope" << common << -1 << "" << "--" << QStringList{};
    }
    void methodsMarkersAndArguments()
    {
        QFETCH(QString, category);
        QFETCH(QString, method);
        QFETCH(QVariantMap, keys);
        QFETCH(int, kind);
        QFETCH(QString, worker);
        QFETCH(QString, marker);
        QFETCH(QStringList, args);
        TaskItem row;
        // The result of setKey is checked, so a key it refuses stops the test here instead of
        // showing up later as a null argument.
        for (auto it = keys.begin(); it != keys.end(); ++it)
            QVERIFY(setKey(row, it.key(), it.value()));
        setKey(row, "category", category);
        setKey(row, "method", method);
        row.model.address = "A";
        row.model.privateKey = "PK";
        Wallet to;
        to.address = "TO";
        row.toModel = to;
        QCOMPARE(TaskListNotifier::workerMethod(row), worker);
        QCOMPARE(TaskListNotifier::successMarker(method), marker);
        const auto inv = TaskListNotifier::invocation(row, "URL");
        if (kind < 0) {
            QVERIFY(!inv);
            return;
        }
        QVERIFY(inv);
        QCOMPARE(int(inv->kind), kind);
        QCOMPARE(inv->method, worker);
        QStringList got;
        for (const ScriptArg& a : inv->args) {
            // Works both ways: the key must be flagged secret, and nothing else may be. A key
            // handed over as an ordinary argument fails here before the lists are compared.
            QCOMPARE(a.secret, a.value == QLatin1String("PK"));
            got << (a.secret ? QStringLiteral("@pk") : a.value);
        }
        QCOMPARE(got, args);
    }

    void rpcLookup_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("records"); // "name=url"
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QString>("url");         // the RPC URL the job got ("" when it failed first)
        // The rpc record is passed over, bsc matches BSC without regard to case, and it wins
        // because it comes before the BSC record with u-bsc2.
        QTest::newRow("evm BSC, case ignored, first wins")
            << "EVM链合约交互" << "BSC" << "" << QStringList{"rpc=rpc", "ETH=u-eth", "bsc=u-bsc", "BSC=u-bsc2"}
            << "" << "u-bsc";
        QTest::newRow("zksync") << "zksync交互" << "ETH与WETH互换" << "" << QStringList{"rpc=rpc", "zkSync=u-zk"}
                                << "" << "u-zk";
        QTest::newRow("layerswap Zksync-era") << "Layerswap 跨链" << "Layerswap 跨链" << "Zksync-era"
                                              << QStringList{"zkSync=u-zk"} << "" << "u-zk";
        // The source name is not a record name: Polygon-zk is looked up as Polygon, just as
        // Zksync-era is looked up as zkSync in the row above.
        QTest::newRow("layerswap Polygon-zk") << "Layerswap 跨链" << "Layerswap 跨链" << "Polygon-zk"
                                              << QStringList{"ETH=u-eth", "Polygon=u-poly"} << "" << "u-poly";
        QTest::newRow("no record") << "Layer Zero跨链" << "Layer Zero跨链" << "ARB" << QStringList{"ETH=u"}
                                   << "请先设置rpc地址" << "";
        QTest::newRow("no settings at all") << "zksync交互" << "ETH与WETH互换" << "" << QStringList{}
                                            << "请先设置rpc地址" << "";
        QTest::newRow("kind without key") << "NFT" << "ETH与WETH互换" << "" << QStringList{"zkSync=u"}
                                          << "rpc地址匹配异常" << "";
    }
    void rpcLookup()
    {
        QFETCH(QString, category);
        QFETCH(QString, method);
        QFETCH(QString, source);
        QFETCH(QStringList, records);
        QFETCH(QString, toast);
        QFETCH(QString, url);
        TaskListNotifier& n = list();
        QList<RPC> rpcs;
        for (const QString& r : records) {
            RPC rec;
            rec.rpcName = r.section('=', 0, 0);
            rec.rpcUrl = r.section('=', 1);
            rpcs << rec;
        }
        // Has to follow list(), which sets the default records. The lambda keeps its own copy of
        // the list.
        n.rpcSource = [rpcs] { return rpcs; };
        TaskItem row = jobRow(1, QStringLiteral("argv"));
        setKey(row, "category", category);
        setKey(row, "method", method);
        setKey(row, "source", source);
        setKey(row, "contract", "job:argv");
        n.addTask(row);
        QSignalSpy toasts(&Notices::instance(), &Notices::toastRequested);
        QStringList logs;
        // Declared after logs and used as the connection's context: it is destroyed first, which
        // ends the connection before logs goes away.
        QObject ctx;
        connect(&n, &TaskListNotifier::published, &ctx, [&] {
            if (auto r = n.find(1); r && r->log)
                logs << *r->log;
        });
        n.startSingleTask(1);
        if (!toast.isEmpty()) {
            // No waiting here: a failed lookup is reported inside startSingleTask, before any
            // process is started.
            QCOMPARE(toasts.count(), 1);
            QCOMPARE(toasts[0][0].toString(), toast);
            QCOMPARE(status(n, 1), QStringLiteral("fail"));
            QCOMPARE(n.find(1)->log.value_or(""), toast); // the row says why
            QVERIFY(!n.find(1)->process);
            return;
        }
        QCOMPARE(toasts.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(status(n, 1) != QLatin1String("progress"), 10000);
        // Every line reaches the row, the first one included.
        QVERIFY(logs.size() >= 3);
        QCOMPARE(logs.first(), QStringLiteral("begin addr-1"));
        // The spaces around the URL make the match exact; without them u-bsc would also be found
        // in u-bsc2.
        QVERIFY2(logs[1].startsWith(QStringLiteral("argv=")) && logs[1].contains(" " + url + " "), qPrintable(logs[1]));
        // No transaction: a failure, and its row shows why.
        QCOMPARE(status(n, 1), QStringLiteral("fail"));
        QCOMPARE(*n.find(1)->log, QStringLiteral("secrets=1"));
    }

    void privateKeyOnlyThroughTheSecretChannel()
    {
        TaskListNotifier& n = list();
        n.addTask(jobRow(1, QStringLiteral("argv;sleep=0.3")));
        QStringList lines;
        QObject ctx;
        // A log can be published more than once, for instance again when the status changes, so
        // repeated lines are skipped to keep the count at 3.
        connect(&n, &TaskListNotifier::published, &ctx, [&] {
            if (auto r = n.find(1); r && r->log && !lines.contains(*r->log))
                lines << *r->log;
        });
        QStringList console;
        connect(&Notices::instance(), &Notices::consoleWritten, &ctx, [&](const QString& l) { console << l; });
        n.startSingleTask(1);
        QTRY_COMPARE_WITH_TIMEOUT(status(n, 1), QStringLiteral("fail"), 10000); // no marker printed
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("begin addr-1"));
        QVERIFY(lines[1].startsWith("argv="));
        QVERIFY(!lines[1].contains("0xsecretkey1"));
        QVERIFY(lines[1].contains("addr-1 @secret 0 0"));
        QCOMPARE(lines[2], QStringLiteral("secrets=1"));
        QVERIFY(console.contains(QStringLiteral("-==-=-=-=-=-=secrets=1")));
    }

    // ---- runner --------------------------------------------------------------------------------

    void limitTenWithTwentyFiveRows()
    {
        TaskListNotifier& n = list();
        QCOMPARE(n.maxTaskNum(), 10);
        // i % 7 runs from 0 to 6, so jobs last between 0.3 and 0.6 seconds; row 8, for example,
        // sleeps 0.35.
        for (int i = 1; i <= 25; ++i) // differing lengths, so slots free in a mixed order
            n.addTask(jobRow(i, QStringLiteral("sleep=%1;marker").arg(0.3 + 0.05 * (i % 7))));
        QList<int> selection;
        for (int i = 25; i >= 1; --i) // selection order differs from list order
            selection << i;
        for (int s : selection)
            n.selectedOne(*n.find(s));
        // Created before the start, since the first ten transitions are published inside startTask
        // itself.
        Recorder rec(n);
        n.startTask();
        // Ten rows go "progress" at once, in selection order, before any job ends.
        QCOMPARE(rec.order("progress"), selection.mid(0, 10));
        QVERIFY(n.startInProgress());
        QTRY_VERIFY_WITH_TIMEOUT(allEnded(n), 30000);
        QCOMPARE(rec.maxProgress, 10);
        QCOMPARE(rec.order("progress"), selection);
        QCOMPARE(rec.order("success").size(), 25);
        // Each further job started only when one had ended: before the k-th start (k > 10), at least
        // k - 10 rows had ended.
        int ended = 0, started = 0;
        // Example: when the eleventh row goes to progress, started is 11 and at least one success
        // must already have been seen. Counting success alone is enough because each job prints
        // the marker.
        for (const QString& t : rec.transitions) {
            if (t.endsWith(":success"))
                ++ended;
            else if (t.endsWith(":progress") && ++started > 10)
                QVERIFY2(ended >= started - 10, qPrintable(t));
        }
    }

    void limitBelowOneRunsOneAtATime()
    {
        setLimit(0);
        TaskListNotifier& n = list();
        // The preference keeps the 0 as it is; the runner is what raises it to one job at a time,
        // or the start would never get going.
        QCOMPARE(n.maxTaskNum(), 0);
        for (int i = 1; i <= 3; ++i) {
            n.addTask(jobRow(i, QStringLiteral("sleep=0.1;marker")));
            n.selectedOne(*n.find(i));
        }
        Recorder rec(n);
        n.startTask();
        QTRY_VERIFY_WITH_TIMEOUT(allEnded(n), 15000);
        QCOMPARE(rec.maxProgress, 1);
        QCOMPARE(rec.order("success"), QList<int>({1, 2, 3}));
    }

    void limitChangedDuringAStart()
    {
        setLimit(4);
        TaskListNotifier& n = list();
        for (int i = 1; i <= 10; ++i) {
            // Without a marker each job ends as fail, which is why ended jobs are counted by that
            // status below.
            n.addTask(jobRow(i, QStringLiteral("sleep=0.4")));
            n.selectedOne(*n.find(i));
        }
        Recorder rec(n);
        n.startTask();
        QCOMPARE(rec.order("progress").size(), 4);
        // Lowering the limit stops none of the four running jobs. It only holds back the fifth
        // until no other job runs.
        setLimit(1); // from the next job on
        QCOMPARE(n.maxTaskNum(), 1);
        rec.maxProgress = 0;
        QTRY_VERIFY_WITH_TIMEOUT(rec.order("progress").size() == 5, 10000);
        // The fifth job started only once every earlier job had ended.
        QCOMPARE(rec.order("fail").size(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(allEnded(n), 20000);
        QCOMPARE(rec.order("progress"), QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        rec.maxProgress = 0;
    }

    void runningRowSkippedAndSecondStartRefused()
    {
        TaskListNotifier& n = list();
        for (int i = 1; i <= 3; ++i)
            n.addTask(jobRow(i, QStringLiteral("sleep=0.8;marker")));
        n.startSingleTask(2); // runs already, outside any start
        QTRY_VERIFY_WITH_TIMEOUT(n.find(2)->process, 5000);
        const auto handle2 = n.find(2)->process;
        for (int i = 1; i <= 3; ++i)
            n.selectedOne(*n.find(i));
        QSignalSpy toasts(&Notices::instance(), &Notices::toastRequested);
        n.startTask();
        QTRY_VERIFY_WITH_TIMEOUT(n.find(1)->process && n.find(3)->process, 5000);
        // Comparing the handles shows that the selected row 2 kept its first process, though the
        // start went over it.
        QCOMPARE(n.find(2)->process, handle2); // not started again
        n.startTask();
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts[0][0].toString(), QStringLiteral("任务正在执行..."));
        QTRY_VERIFY_WITH_TIMEOUT(allEnded(n), 10000);
        const auto events = readEvents(m_events);
        // The handle check alone would miss a second process started later, so the worker's own
        // start events are counted as well.
        int starts2 = 0;
        for (const auto& e : events)
            starts2 += (e.kind == "start" && e.name == "addr-2");
        QCOMPARE(starts2, 1);
        // Once the jobs have ended, Start works again without Stop.
        n.startTask();
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(status(n, 1), QStringLiteral("progress"));
        QTRY_VERIFY_WITH_TIMEOUT(allEnded(n), 10000);
        QCOMPARE(status(n, 1), QStringLiteral("success"));
    }

    void stopWhileJobsWait()
    {
        setLimit(2);
        TaskListNotifier& n = list();
        for (int i = 1; i <= 6; ++i)
            n.addTask(jobRow(i, QStringLiteral("sleep=30")));
        // Not part of any start and outside its limit: with a limit of 2, rows 1 and 2 still get
        // their slots beside it.
        n.startSingleTask(6); // unselected, runs on
        for (int i = 1; i <= 5; ++i)
            n.selectedOne(*n.find(i));
        n.startTask();
        QTRY_VERIFY_WITH_TIMEOUT(n.find(1)->process && n.find(2)->process && n.find(6)->process, 5000);
        QCOMPARE(status(n, 3), QStringLiteral("idle"));
        Recorder rec(n);
        n.stopTask();
        QVERIFY(!n.running());
        // Stopped rows say so at once and stay running (Stop ends them) until their processes have ended.
        QCOMPARE(rec.transitions, QStringList({"1:stopped", "2:stopped"}));
        // The status changes before the process is gone, so isRunning() and the status tell
        // different things and both are needed.
        QVERIFY(n.find(1)->isRunning() && n.find(2)->isRunning());
        QCOMPARE(*n.find(1)->log, QStringLiteral("已被用户停止"));
        QTRY_VERIFY_WITH_TIMEOUT(!n.find(1)->isRunning() && !n.find(2)->isRunning(), 5000);
        QCOMPARE(status(n, 1), QStringLiteral("stopped"));
        QCOMPARE(*n.find(2)->log, QStringLiteral("已被用户停止"));
        // Gives a waiting job that was wrongly kept the time to start before the idle check.
        QTest::qWait(300);
        for (int i = 3; i <= 5; ++i)
            QCOMPARE(status(n, i), QStringLiteral("idle")); // the waiting jobs never start
        QCOMPARE(status(n, 6), QStringLiteral("progress"));
        QVERIFY(n.find(6)->process && n.find(6)->process->isRunning());
        // A new start works at once: Stop emptied the pending jobs.
        QSignalSpy toasts(&Notices::instance(), &Notices::toastRequested);
        n.startTask();
        QCOMPARE(toasts.count(), 0);
        // The first two selected rows (the limit) run again; the third waits for a slot.
        QCOMPARE(status(n, 1), QStringLiteral("progress"));
        QCOMPARE(status(n, 2), QStringLiteral("progress"));
        QCOMPARE(status(n, 3), QStringLiteral("idle"));
        QTRY_VERIFY_WITH_TIMEOUT(n.find(1)->process && n.find(1)->process->isRunning() && n.find(2)->process
                                     && n.find(2)->process->isRunning(),
                                 5000);
        n.stopTask();
        // The run/stop of a single row: stops a running row, which keeps its process until it has ended.
        const auto handle6 = n.find(6)->process;
        n.startSingleTask(6);
        QCOMPARE(status(n, 6), QStringLiteral("stopped"));
        n.startSingleTask(6); // pressed again while it ends: no second job
        QTRY_VERIFY_WITH_TIMEOUT(!n.find(6)->isRunning(), 5000);
        QVERIFY(!handle6->isRunning());
        QCOMPARE(status(n, 6), QStringLiteral("stopped"));
        QVERIFY(!n.find(6)->process);
    }

    void stopWithNothingSelectedKeepsTheStartsJobs()
    {
        TaskListNotifier& n = list();
        n.addTask(jobRow(1, QStringLiteral("sleep=0.6;marker")));
        n.selectedOne(*n.find(1));
        n.startTask();
        n.selectedOne(*n.find(1)); // unselect
        n.stopTask();
        QSignalSpy toasts(&Notices::instance(), &Notices::toastRequested);
        n.startTask(); // the job of the first start still runs
        QCOMPARE(toasts.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(status(n, 1), QStringLiteral("success"), 10000);
    }

    void outcomeDecidedWhenTheProcessEnds()
    {
        // A marker seen early does not decide: the row runs (and can be stopped) until its process ends,
        // and the last transaction decides.
        TaskListNotifier& n = list();
        n.addTask(jobRow(1, QStringLiteral("line=working;marker;sleep=1;line=after")));
        QStringList seen;
        QObject ctx;
        connect(&n, &TaskListNotifier::published, &ctx, [&] {
            auto r = n.find(1);
            // One string holds status, log and whether a process is attached, so a single entry
            // proves a combination: progress|working|p means that the line came while the process
            // was there.
            seen << r->statusName().value_or("idle") + "|" + r->log.value_or("") + "|" + (r->process ? "p" : "-");
        });
        n.startSingleTask(1);
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains("progress|完成tx|p"), 10000);
        QVERIFY(seen.contains("progress|working|p"));
        QVERIFY(seen.contains("progress|begin addr-1|p")); // the first line too
        QTRY_COMPARE_WITH_TIMEOUT(seen.last(), QStringLiteral("success|after|-"), 10000);
        // Rules out a success published at the marker; the row may only turn to success with the
        // later log after.
        QVERIFY(!seen.contains("success|完成tx|-"));

        // A marker in the final output text (standard output) counts too; "None" lines are ignored.
        n.addTask(jobRow(2, QStringLiteral("line=x;line=None;out=完成tx")));
        n.startSingleTask(2);
        QTRY_COMPARE_WITH_TIMEOUT(status(n, 2), QStringLiteral("success"), 10000);
        // The log still says x: the ignored None line did not replace it, and neither did the text
        // on standard output.
        QCOMPARE(n.find(2)->log.value_or(""), QStringLiteral("x"));
    }

    void outcomeRules_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("log");
        const QString rev = QStringLiteral("交易失败(reverted)，tx hash：0xbb");
        QTest::newRow("mined") << "line=txHash: 0xaa;marker" << "success" << "完成tx";
        // The marker belongs to 0xaa. The later hash 0xbb opens a new transaction whose outcome is
        // a revert, so the earlier success no longer counts.
        QTest::newRow("approval mined, swap reverted")
            << "line=正在授权USDC;line=txHash: 0xaa;marker;line=等待授权USDC链上同步;line=txHash:0xbb;line=" + rev
            << "fail" << rev;
        // A mined approval is not the swap itself, so a job that ends after it without another
        // transaction fails.
        QTest::newRow("approval mined, nothing after")
            << "line=正在授权USDC;line=txHash: 0xaa;marker;line=无池子信息" << "fail" << "无池子信息";
        QTest::newRow("error after a mined transaction")
            << "line=txHash: 0xaa;marker;line=error info: boom" << "fail" << "error info: boom";
        // Sent and not seen mined: it may still land, so the row says unconfirmed, with the hash.
        QTest::newRow("not mined") << "line=txHash: 0xaa;line=gas过低，180s未被写入进区块，tx hash：0xaa。" << "unconfirmed"
                                   << "gas过低，180s未被写入进区块，tx hash：0xaa。";
        // The worker prints only the hash, so the log is put together by the runner: the fixed
        // text 交易已发送但未确认 followed by the line.
        QTest::newRow("sent, never confirmed") << "line=txHash: 0xaa" << "unconfirmed" << "交易已发送但未确认，txHash: 0xaa";
        // No hash was printed, so the row is a plain failure rather than unconfirmed.
        QTest::newRow("one error line only") << "line=error info: could not convert string to float: 'abc'" << "fail"
                                             << "error info: could not convert string to float: 'abc'";
    }
    void outcomeRules()
    {
        QFETCH(QString, job);
        QFETCH(QString, status);
        QFETCH(QString, log);
        TaskListNotifier& n = list();
        n.addTask(jobRow(1, job));
        n.startSingleTask(1);
        QTRY_VERIFY_WITH_TIMEOUT(!n.find(1)->isRunning(), 10000);
        // The leading :: reaches the helper function, because the fetched variable status hides it
        // here.
        QCOMPARE(::status(n, 1), status);
        QCOMPARE(n.find(1)->log.value_or(""), log);
        // A rerun shows its own lines only.
        QStringList seen;
        QObject ctx;
        connect(&n, &TaskListNotifier::published, &ctx, [&] { seen << n.find(1)->log.value_or(""); });
        n.startSingleTask(1);
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.first(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!n.find(1)->isRunning(), 10000);
    }

    void removedRowsOutputIgnored()
    {
        TaskListNotifier& n = list();
        n.addTask(jobRow(1, QStringLiteral("line=a;sleep=0.5;marker;line=late")));
        n.startSingleTask(1);
        QTRY_VERIFY_WITH_TIMEOUT(n.find(1)->log == std::optional<QString>("a"), 10000);
        const auto handle = n.find(1)->process;
        QVERIFY(handle);
        n.removeTask(1); // kills the job
        QVERIFY(n.state().data.isEmpty());
        // The reused number is the point: output matched by number alone would now land in this
        // row.
        n.addTask(jobRow(2, QString())); // takes serial number 1 again
        QCOMPARE(*n.state().data[0]->serialNum, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!handle->isRunning(), 5000);
        QTest::qWait(300);
        QCOMPARE(status(n, 1), QStringLiteral("idle"));
        QVERIFY(!n.find(1)->log);

        // A row whose job still runs is not replaced by an edit: "任务进行中", the job keeps its row.
        n.addTask(jobRow(3, QStringLiteral("marker;sleep=0.6;line=old job")));
        n.startSingleTask(2);
        QTRY_VERIFY_WITH_TIMEOUT(n.find(2)->log == std::optional<QString>("完成tx"), 10000);
        TaskItem edited = jobRow(4, QString());
        setKey(edited, "serialNum", 2);
        // The edit carries the current run, so the only ground left for refusing it is that the
        // job still runs.
        edited.runId = n.find(2)->runId;
        QSignalSpy toasts(&Notices::instance(), &Notices::toastRequested);
        QVERIFY(!n.addTasks({edited}));
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts[0][0].toString(), QStringLiteral("任务进行中"));
        QTRY_COMPARE_WITH_TIMEOUT(status(n, 2), QStringLiteral("success"), 10000);
        QCOMPARE(n.find(2)->model.address, QStringLiteral("addr-3"));
        // An edit begun before that job started is refused after it ended too (its result would be lost).
        edited.runId = 0;
        // The runId of 0 differs from the row's, which shows that a run took place after the edit
        // was begun.
        QVERIFY(!n.updateTask(edited));
        QCOMPARE(toasts.count(), 2);
        // An edit begun after it ended goes through.
        edited.runId = n.find(2)->runId;
        QVERIFY(n.updateTask(edited));
        QCOMPARE(status(n, 2), QStringLiteral("idle"));
        QVERIFY(!n.find(2)->log);
    }

    void oneWalletOneJobAtATime()
    {
        // Rows of the same wallet (here in two lists) run one after another; a waiting row says why,
        // and Stop ends it without it ever starting.
        TaskListNotifier& a = list(0);
        TaskListNotifier& b = list(1);
        // All three rows are built with jobRow(1), so they share wallet addr-1 and compete for it,
        // though b's rows are numbered 1 and 2.
        a.addTask(jobRow(1, QStringLiteral("sleep=0.8;marker")));
        b.addTask(jobRow(1, QStringLiteral("marker")));
        b.addTask(jobRow(1, QStringLiteral("marker")));
        a.startSingleTask(1);
        b.startSingleTask(1);
        b.startSingleTask(2);
        QCOMPARE(b.find(1)->log.value_or(""), TaskListNotifier::kWaitingWallet);
        // A waiting row counts as running but has no process yet, which is why stopping it must
        // work without one.
        QVERIFY(b.find(1)->isRunning() && !b.find(1)->process);
        // The second press ends the wait at once; there is no process whose end would have to be
        // awaited.
        b.startSingleTask(2); // stop the second waiter
        QCOMPARE(b.find(2)->statusName().value_or(""), QStringLiteral("stopped"));
        QVERIFY(!b.find(2)->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!a.find(1)->isRunning() && !b.find(1)->isRunning(), 10000);
        QCOMPARE(status(a, 1), QStringLiteral("success"));
        QCOMPARE(status(b, 1), QStringLiteral("success"));
        const auto ev = readEvents(m_events);
        QCOMPARE(ev.size(), 4); // two jobs, the stopped waiter never started
        // The joined kinds show that the second job started only after the first had ended;
        // overlapping jobs would give start, start.
        QCOMPARE(ev[0].kind + ev[1].kind + ev[2].kind + ev[3].kind, QStringLiteral("startendstartend"));
    }

    void walletWithoutReadableKeyIsRefused()
    {
        TaskListNotifier& n = list();
        TaskItem row = jobRow(1, QStringLiteral("marker"));
        row.model.secretError = QStringLiteral("the keyring is locked");
        n.addTask(row);
        n.startSingleTask(1);
        QTRY_VERIFY_WITH_TIMEOUT(!n.find(1)->isRunning(), 5000);
        QCOMPARE(status(n, 1), QStringLiteral("fail"));
        QCOMPARE(*n.find(1)->log, QStringLiteral("私钥无法解密: the keyring is locked"));
        // The event file stays empty only if no worker was launched, so one launched late gets
        // time to write.
        QTest::qWait(300);
        QVERIFY(readEvents(m_events).isEmpty()); // the worker never ran
    }

    // ---- balances after a job ------------------------------------------------------------------

    // Any job that ran and ended (a task row, a transfer, a withdrawal: all are JobRuns) makes the balances
    // of the wallets it touched out of date, so a balance read before it never refuses a transfer. A job
    // refused before its worker ran changes nothing.
    void endedJobsMakeTheirWalletsBalancesStale()
    {
        auto read = [&](int n) {
            WalletInfoNotifier& r = walletInfoProvider(*m_ref, QStringLiteral("addr-%1").arg(n));
            r.succeed(QStringLiteral("zkSync"), QStringLiteral("0.500"), QStringLiteral("0.5"), std::nullopt);
            return &r;
        };
        auto stale = [&](int n) { return walletInfoProvider(*m_ref, QStringLiteral("addr-%1").arg(n)).state().stale; };
        for (int i = 1; i <= 6; ++i)
            read(i);

        // a task row: its wallet only, once the row has ended
        TaskListNotifier& n = list();
        n.addTask(jobRow(1, QStringLiteral("sleep=0.5;marker")));
        n.selectedOne(*n.find(1));
        n.startTask();
        QTRY_COMPARE_WITH_TIMEOUT(status(n, 1), QStringLiteral("progress"), 5000);
        QVERIFY(!stale(1));
        // begin() hands out a token for a read that starts while the job runs; succeed() gets it
        // back further down.
        const quint64 readDuringTheJob = walletInfoProvider(*m_ref, QStringLiteral("addr-1")).begin();
        QTRY_VERIFY_WITH_TIMEOUT(allEnded(n), 10000);
        QCOMPARE(status(n, 1), QStringLiteral("success"));
        QVERIFY(stale(1));
        QVERIFY(!stale(2));
        // a balance asked for before the job ended and answered after it is no fresher
        walletInfoProvider(*m_ref, QStringLiteral("addr-1"))
            .succeed(QStringLiteral("zkSync"), QStringLiteral("0.500"), QStringLiteral("0.5"), std::nullopt, readDuringTheJob);
        // The token is older than the end of the job, so the answer may hold the amount from
        // before it and the mark stays.
        QVERIFY(stale(1));
        // the next read is fresh
        WalletInfoNotifier& again = walletInfoProvider(*m_ref, QStringLiteral("addr-1"));
        again.succeed(QStringLiteral("zkSync"), QStringLiteral("0.500"), QStringLiteral("0.5"), std::nullopt, again.begin());
        QVERIFY(!stale(1));

        // a job of another runner (a transfer: its sender and its receiver), whatever its outcome
        auto job = [&](int wallet, QStringList others, QString refusal) {
            // Builds a job without a task list, to show that the mark comes with JobRun and not
            // from the row code.
            JobSpec spec;
            spec.runtime = &m_rt;
            spec.method = QStringLiteral("sendGastoken");
            // An error line and no hash, so the job fails; its wallets still go stale because the
            // worker did run.
            spec.args = {ScriptArg(QStringLiteral("job:line=error info: reverted"))};
            spec.info.source = QStringLiteral("transfer");
            spec.info.walletAddress = QStringLiteral("addr-%1").arg(wallet);
            spec.movesFundsOf = others;
            spec.refusal = refusal;
            bool ended = false;
            JobRun::Ptr j = JobRun::create(std::move(spec));
            // Set before start(), or a job refused straight away could end unnoticed. ended is
            // captured by reference, and the wait below keeps it in scope.
            j->onEnded = [&](const JobVerdict&) { ended = true; };
            j->start();
            QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
        };
        // The upper-case ADDR-4 marks wallet addr-4, so addresses are compared without regard to
        // case.
        job(3, {QStringLiteral("ADDR-4")}, QString());
        QVERIFY(stale(3));
        QVERIFY(stale(4));
        // With a refusal set the job ends before a worker runs, and neither the sender nor the
        // other wallet may be marked.
        job(5, {QStringLiteral("addr-6")}, QStringLiteral("私钥无法解密: locked"));
        QVERIFY(!stale(5));
        QVERIFY(!stale(6));
    }

    void failedScriptRunFailsTheRow()
    {
        ScriptRuntime broken;
        // An interpreter is set but no script, so every start fails before a worker runs.
        broken.setPythonOverride(QStringLiteral("python3")); // no script registered
        TaskListNotifier& n = list();
        n.runtime = &broken;
        for (int i = 1; i <= 3; ++i) {
            n.addTask(jobRow(i, QStringLiteral("marker")));
            n.selectedOne(*n.find(i));
        }
        // With one slot, rows 2 and 3 get their turn only if the failed row before them frees it.
        setLimit(1);
        n.startTask();
        QTRY_VERIFY_WITH_TIMEOUT(allEnded(n), 5000);
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(status(n, i), QStringLiteral("fail"));
        // A failed start leaves nothing pending: the next start runs.
        n.runtime = &m_rt;
        // The three rows are still selected, so the start takes them again from fail to success.
        n.startTask();
        QTRY_VERIFY_WITH_TIMEOUT(allEnded(n), 10000);
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(status(n, i), QStringLiteral("success"));
    }
};

QTEST_GUILESS_MAIN(TestTaskRunner)
#include "tst_task_runner.moc"
