#include "provider/task_list_provider.h"

#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "utils/notices.h"
#include "utils/sp.h"

#include <QPointer>

namespace {
const QString kSerial = QStringLiteral("serialNum");
const QString kStatus = QStringLiteral("status");
const QString kLog = QStringLiteral("log");
const QString kProgress = QStringLiteral("progress");
const QString kSuccess = QStringLiteral("success");
const QString kFail = QStringLiteral("fail");
const QString kStopped = QStringLiteral("stopped");
const QString kEvmCategory = QStringLiteral("EVM链合约交互");
const QString kStarkCategory = QStringLiteral("StarkNet交互");

const QHash<QString, QString>& methodTable()
{
    static const QHash<QString, QString> t{
        {QStringLiteral("ETH与WETH互换"), QStringLiteral("syncswap")},
        {QStringLiteral("velocore swap"), QStringLiteral("velocore")},
        {QStringLiteral("spacefi swap"), QStringLiteral("spacefi")},
        {QStringLiteral("izumi swap"), QStringLiteral("izumi")},
        {QStringLiteral("syncswap swap"), QStringLiteral("syncswap1")},
        {QStringLiteral("Layer Zero跨链"), QStringLiteral("stargateBridge")},
        {QStringLiteral("Layerswap 跨链"), QStringLiteral("layerswap")},
        {QStringLiteral("部署头盔钱包"), QStringLiteral("deployBaarvosacc")},
        {QStringLiteral("部署人字拖钱包"), QStringLiteral("deployArgentXacc")},
        {QStringLiteral("gol2游戏"), QStringLiteral("gol2")},
        {QStringLiteral("starkverse创世mint"), QStringLiteral("starkverse")},
        {QStringLiteral("DEX swap"), QStringLiteral("swap")},
        {QStringLiteral("查询代币余额"), QStringLiteral("SKNcheckbal")},
    };
    return t;
}

const QHash<QString, QString>& markerTable()
{
    static const QHash<QString, QString> t = [] {
        QHash<QString, QString> m;
        for (const char* n : {"ETH与WETH互换", "velocore swap", "spacefi swap", "izumi swap", "syncswap swap",
                              "Layer Zero跨链", "ETH", "ARB", "OP", "Polygon", "BSC", "zkSync"})
            m.insert(QString::fromUtf8(n), QStringLiteral("完成tx"));
        m.insert(QStringLiteral("Layerswap 跨链"), QStringLiteral("跨链成功到账"));
        for (const char* n : {"部署头盔钱包", "部署人字拖钱包", "gol2游戏", "starkverse创世mint", "DEX swap"})
            m.insert(QString::fromUtf8(n), QStringLiteral("交易已提交"));
        m.insert(QStringLiteral("查询代币余额"), QStringLiteral("balance"));
        return m;
    }();
    return t;
}

void complete(const TaskListNotifier::JobSignalPtr& s)
{
    if (s)
        s->done = true;
}
} // namespace

struct TaskListNotifier::StartRun {
    quint64 generation = 0;
    QList<int> queue;
    qsizetype next = 0;
    QHash<int, TaskItemPtr> rows; // the rows as they were when the start began
    bool pumping = false;
    bool again = false;
};

TaskListNotifier::TaskListNotifier(ProviderContainer* ref, int family)
    : StateNotifier(TaskListState(), ref), m_ref(ref), m_family(family)
{
    qRegisterMetaType<TaskListChange>();
    rpcSource = [this]() -> QList<RPC> {
        if (!m_ref)
            return {};
        return rpcSettingProvider(*m_ref).state().list;
    };
    connect(&SharedPreferencesManager::sharedInstance(), &SharedPreferencesManager::taskMaxNumChanged, this,
            [this](int n) { m_maxTaskNum = n; });
    updateMaxTaskNum();
}

TaskListNotifier::~TaskListNotifier() = default;

TaskListNotifier& taskListProvider(ProviderContainer& ref, int index) { return ref.read<TaskListNotifier>(index); }

// ---- publication and look-up ------------------------------------------------------------------

void TaskListNotifier::publish(TaskListState next, TaskListChange change)
{
    if (change.kind == TaskListChange::structure)
        m_indexValid = false;
    m_lastChange = std::move(change);
    setState(std::move(next));
    emit published(m_lastChange);
}

void TaskListNotifier::publishRows(QList<int> serials)
{
    // Rows were changed in place: the new state shares the same list.
    publish(state().copyWith(), TaskListChange{TaskListChange::rows, std::move(serials)});
}

void TaskListNotifier::reindex() const
{
    m_index.clear();
    const auto& data = state().data;
    m_index.reserve(data.size());
    for (int i = int(data.size()) - 1; i >= 0; --i) // the first row of a number wins
        if (auto s = data[i]->serialNum())
            m_index.insert(*s, i);
    m_indexValid = true;
}

TaskItemPtr TaskListNotifier::find(int serialNum) const
{
    const auto& data = state().data;
    if (!m_indexValid)
        reindex();
    const int i = m_index.value(serialNum, -1);
    if (i >= 0 && i < data.size() && data[i]->serialNum() == serialNum)
        return data[i];
    for (const auto& r : data) // the index is only a shortcut
        if (r->serialNum() == serialNum)
            return r;
    return nullptr;
}

QList<TaskItemPtr> TaskListNotifier::shownRows() const
{
    const auto& s = state();
    if (!s.isFilter)
        return s.data;
    QList<TaskItemPtr> out;
    const QString cat = s.category.value_or(QString());
    for (const auto& r : s.data)
        if (r->category() == cat)
            out.append(r);
    return out;
}

// ---- rows, filter, selection -----------------------------------------------------------------

void TaskListNotifier::addTask(TaskItem row)
{
    if (auto s = row.serialNum(); s && find(*s)) {
        updateTask(std::move(row));
        return;
    }
    row.set(kSerial, ++m_serialCounter);
    auto data = state().data;
    data.append(std::make_shared<TaskItem>(std::move(row)));
    const TaskItemPtr added = data.last();
    publish(state().copyWith(std::move(data)), TaskListChange{});
    if (state().isFilter)
        fileter(added->category(), added->method());
}

// An edit may not replace a row whose job runs, nor one whose job started after the edit began (the
// edited copy carries the runId the row had then): the job's result would be lost and the row could be
// run a second time.
static bool editRefused(const TaskItem& existing, const TaskItem& edited)
{
    return existing.isRunning() || existing.runId != edited.runId;
}

bool TaskListNotifier::addTasks(QList<TaskItem> rows)
{
    for (const TaskItem& row : rows) {
        if (auto s = row.serialNum()) {
            if (const TaskItemPtr old = find(*s); old && editRefused(*old, row)) {
                showToast(kEditRunning);
                return false;
            }
        }
    }
    if (rows.size() == 1) {
        addTask(std::move(rows.first()));
        return true;
    }
    // addTask for each row in turn, published once: a save for thousands of wallets must not copy and
    // redraw the whole list once per row.
    auto data = state().data;
    QHash<int, qsizetype> pos; // serial number -> position; the first row of a number wins
    for (qsizetype i = data.size() - 1; i >= 0; --i)
        if (auto s = data[i]->serialNum())
            pos.insert(*s, i);
    bool changed = false;
    TaskItemPtr lastAdded;
    for (TaskItem& row : rows) {
        if (auto s = row.serialNum(); s && pos.contains(*s)) {
            data[pos.value(*s)] = std::make_shared<TaskItem>(std::move(row)); // replaced whole, in place
            changed = true;
            continue;
        }
        const int serial = ++m_serialCounter;
        row.set(kSerial, serial);
        data.append(std::make_shared<TaskItem>(std::move(row)));
        if (!pos.contains(serial))
            pos.insert(serial, data.size() - 1);
        lastAdded = data.last();
        changed = true;
    }
    if (!changed)
        return true;
    publish(state().copyWith(std::move(data)), TaskListChange{});
    if (!state().isFilter)
        return true;
    // The filter follows the last row added, as it does for one row; after updates alone it is applied again.
    if (lastAdded)
        fileter(lastAdded->category(), lastAdded->method());
    else
        fileter(m_filterCategory.value_or(QString()), m_filterMethod.value_or(QString()));
    return true;
}

bool TaskListNotifier::updateTask(TaskItem row)
{
    const auto s = row.serialNum();
    if (!s)
        return false;
    auto data = state().data;
    for (auto& r : data) {
        if (r->serialNum() == s) {
            if (editRefused(*r, row)) {
                showToast(kEditRunning);
                return false;
            }
            // The new row replaces the old one whole: idle, no process, no log.
            row.process = nullptr;
            row.job = nullptr;
            r = std::make_shared<TaskItem>(std::move(row));
            publish(state().copyWith(std::move(data)), TaskListChange{});
            if (state().isFilter)
                fileter(m_filterCategory.value_or(QString()), m_filterMethod.value_or(QString()));
            return true;
        }
    }
    return false;
}

void TaskListNotifier::removeTask(std::optional<int> serialNum)
{
    if (serialNum)
        removeTasks({*serialNum});
}

void TaskListNotifier::removeTasks(const QList<int>& serialNums)
{
    if (serialNums.isEmpty() || state().data.isEmpty())
        return;
    // Each number removes the first row that carries it (of the filter kind while the filter is on), as
    // one removeTask per number in turn would; the list is published once.
    QHash<int, int> wanted;
    for (int s : serialNums)
        ++wanted[s];
    const bool filtered = state().isFilter;
    const QString filterCategory = m_filterCategory.value_or(QString());
    const auto& data = state().data;
    QList<TaskItemPtr> kept, removed;
    kept.reserve(data.size());
    for (const auto& r : data) {
        const auto s = r->serialNum();
        const auto it = s ? wanted.find(*s) : wanted.end();
        if (it != wanted.end() && *it > 0 && (!filtered || r->category() == filterCategory)) {
            --*it;
            removed.append(r);
        } else {
            kept.append(r);
        }
    }
    if (removed.isEmpty())
        return;
    if (kept.isEmpty())
        m_serialCounter = 0; // numbering starts again at 1
    publish(state().copyWith(std::move(kept)), TaskListChange{});
    if (state().isFilter)
        fileter(m_filterCategory.value_or(QString()), m_filterMethod.value_or(QString()));
    for (const auto& r : removed) {
        r->process = nullptr;
        if (auto j = r->job)
            j->stop();
    }
}

void TaskListNotifier::fileter(const QString& category, const QString& method)
{
    m_filterCategory = category;
    m_filterMethod = method;
    publish(state().copyWith(std::nullopt, std::nullopt, true, std::optional<QString>(category)), TaskListChange{});
}

void TaskListNotifier::filterClear()
{
    publish(state().copyWith(std::nullopt, std::nullopt, false, std::optional<QString>()), TaskListChange{});
}

void TaskListNotifier::selectedOne(const TaskItem& row)
{
    const auto s = row.serialNum();
    if (!s)
        return;
    auto sel = state().selectedList;
    if (!sel.removeOne(*s))
        sel.append(*s);
    publish(state().copyWith(std::nullopt, std::move(sel)), TaskListChange{TaskListChange::selection, {}});
}

void TaskListNotifier::selectedAll(bool clear)
{
    if (state().data.isEmpty())
        return;
    QList<int> sel;
    if (!clear) {
        sel.reserve(state().data.size());
        for (const auto& r : state().data)
            if (auto s = r->serialNum())
                sel.append(*s);
    }
    publish(state().copyWith(std::nullopt, std::move(sel)), TaskListChange{TaskListChange::selection, {}});
}

void TaskListNotifier::updateMaxTaskNum()
{
    m_maxTaskNum = SharedPreferencesManager::sharedInstance().taskMaxNumOrDefault();
}

void TaskListNotifier::selectFailed()
{
    QList<int> sel;
    for (const auto& r : state().data)
        if (r->status() == kFail)
            if (auto s = r->serialNum())
                sel.append(*s);
    publish(state().copyWith(std::nullopt, std::move(sel)), TaskListChange{TaskListChange::selection, {}});
}

TaskListNotifier::Counts TaskListNotifier::counts() const
{
    Counts c;
    for (const auto& r : state().data) {
        if (r->isRunning())
            ++c.running;
        else if (r->status() == kSuccess)
            ++c.success;
        else if (r->status() == kFail)
            ++c.fail;
    }
    return c;
}

// ---- runner ----------------------------------------------------------------------------------

int TaskListNotifier::pendingCount() const
{
    int n = 0;
    for (const auto& s : m_pendingJobs)
        n += s->done ? 0 : 1;
    return n;
}

void TaskListNotifier::startTask()
{
    m_running = true;
    m_pendingJobs.removeIf([](const JobSignalPtr& s) { return s->done; });
    if (!m_pendingJobs.isEmpty()) {
        showToast(kRunning);
        return;
    }
    const auto sel = state().selectedList;
    if (sel.isEmpty())
        return;
    auto run = std::make_unique<StartRun>();
    run->generation = ++m_generation;
    run->queue = sel;
    for (const auto& r : state().data)
        if (auto s = r->serialNum(); s && !run->rows.contains(*s))
            run->rows.insert(*s, r);
    m_start = std::move(run);
    pump();
}

void TaskListNotifier::pump()
{
    StartRun* run = m_start.get();
    if (!run)
        return;
    if (run->pumping) { // a job ended while this start was starting the next one
        run->again = true;
        return;
    }
    run->pumping = true;
    const quint64 gen = run->generation;
    do {
        run->again = false;
        while (run->next < run->queue.size()) {
            const int serial = run->queue[run->next];
            const TaskItemPtr row = run->rows.value(serial);
            if (!row || row->isRunning()) {
                ++run->next;
                continue;
            }
            m_pendingJobs.removeIf([](const JobSignalPtr& s) { return s->done; });
            // A limit below 1 would never free a slot: run one job at a time then.
            if (pendingCount() >= std::max(1, m_maxTaskNum))
                break; // wait: onJobEnded pumps again
            if (!m_running) {
                m_start.reset();
                return;
            }
            ++run->next;
            auto signal = std::make_shared<JobSignal>();
            m_pendingJobs.append(signal);
            _startMap(serial, signal);
            if (m_start.get() != run || run->generation != gen)
                return; // stopped or replaced while starting
        }
    } while (run->again && run->next < run->queue.size());
    run->pumping = false;
    if (run->next >= run->queue.size())
        m_start.reset();
}

void TaskListNotifier::onJobEnded()
{
    if (m_start)
        pump();
}

void TaskListNotifier::startSingleTask(int serialNum)
{
    const TaskItemPtr row = find(serialNum);
    if (!row)
        return;
    if (row->isRunning()) {
        // The row stays running until its process has ended; the job then ends "stopped".
        if (row->job)
            row->job->stop();
        row->set(kStatus, kStopped);
        row->set(kLog, JobOutcomeTracker::kStoppedReason);
        publishRows({serialNum});
        return;
    }
    _startMap(serialNum);
}

void TaskListNotifier::stopTask()
{
    m_running = false;
    m_start.reset(); // rows still waiting for a slot never start
    const auto sel = state().selectedList;
    if (sel.isEmpty())
        return;
    for (int serial : sel) {
        const TaskItemPtr row = find(serial);
        if (!row || !row->isRunning())
            continue;
        if (row->job)
            row->job->stop();
        row->set(kStatus, kStopped);
        row->set(kLog, JobOutcomeTracker::kStoppedReason);
        publishRows({serial});
    }
    m_pendingJobs.clear();
}

QString TaskListNotifier::workerMethod(const TaskItem& row)
{
    if (row.category() == kEvmCategory)
        return QStringLiteral("evmContractinteract");
    return methodTable().value(row.method());
}

QString TaskListNotifier::successMarker(const QString& displayName)
{
    return markerTable().value(displayName, QStringLiteral("--"));
}

std::optional<QString> TaskListNotifier::rpcLookupKey(const TaskItem& row)
{
    const QString c = row.category();
    if (c == QStringLiteral("zksync交互"))
        return QStringLiteral("zkSync");
    if (c == QStringLiteral("Layer Zero跨链") || c == QStringLiteral("Layerswap 跨链"))
        return row.str(QStringLiteral("source"));
    if (c == kEvmCategory)
        return row.method();
    return std::nullopt;
}

std::optional<TaskListNotifier::Invocation> TaskListNotifier::invocation(const TaskItem& row, const QString& rpcUrl)
{
    auto v = [&row](const char* key) -> ScriptArg {
        const auto t = row.text(QString::fromUtf8(key));
        return ScriptArg(t ? *t : QStringLiteral("null"));
    };
    const ScriptArg address(row.model.address);
    const ScriptArg pk = secretArg(row.model.privateKey);
    const ScriptArg rpc(rpcUrl);
    const QString m = workerMethod(row);
    if (row.category() == kStarkCategory) {
        const QString taskType = row.str(QStringLiteral("taskType"));
        QList<ScriptArg> a;
        if (m == QLatin1String("deployArgentXacc") || m == QLatin1String("starkverse")
            || m == QLatin1String("deployBaarvosacc"))
            a = {address, pk, v("taskDelay")};
        else if (m == QLatin1String("gol2"))
            a = {address, pk, ScriptArg(taskType == QStringLiteral("激活") ? "1" : "2"), v("taskDelay")};
        else if (m == QLatin1String("swap"))
            a = {address, pk, v("tokenA"), v("amount"), v("tokenB"), v("projectName"),
                 ScriptArg(taskType == QStringLiteral("授权") ? "1" : "2"), v("taskDelay")};
        else if (m == QLatin1String("SKNcheckbal"))
            a = {address, v("coinName"), v("taskDelay")};
        else
            return std::nullopt;
        return Invocation{ExecEnum::starkNet, m, a};
    }
    QList<ScriptArg> a;
    if (m == QLatin1String("evmContractinteract"))
        a = {rpc, v("method"), v("contract"), address, pk, v("funcName"), v("gas"), v("amount"), v("taskDelay"),
             v("dataInput")};
    else if (m == QLatin1String("syncswap"))
        a = {rpc, v("amount"), v("x"), address, pk, v("gas"), v("taskDelay")};
    else if (m == QLatin1String("velocore") || m == QLatin1String("spacefi") || m == QLatin1String("izumi")
             || m == QLatin1String("syncswap1"))
        a = {rpc, address, pk, v("gas"), v("amount"), v("x"), v("taskDelay")};
    else if (m == QLatin1String("stargateBridge"))
        a = {rpc, v("source"), v("des"), address, pk, v("amount"), v("gas"), v("tokenName"), v("taskDelay")};
    else if (m == QLatin1String("layerswap"))
        a = {rpc, v("source"), v("des"), address,
             ScriptArg(row.toModel ? row.toModel->address : QStringLiteral("null")), v("amount"), pk, v("refuel"),
             v("taskDelay")};
    else
        return std::nullopt;
    return Invocation{ExecEnum::task, m, a};
}

// The job's non-secret arguments, "key=value", for the job events.
static QStringList shownArguments(const TaskItem& row)
{
    static const char* const keys[] = {"amount", "taskDelay", "gas", "x", "tokenName", "source", "des", "refuel",
                                       "contract", "funcName", "dataInput", "projectName", "taskType", "tokenA",
                                       "tokenB", "coinName"};
    QStringList out;
    for (const char* k : keys)
        if (const auto v = row.text(QString::fromUtf8(k)))
            out << QString::fromUtf8(k) + QLatin1Char('=') + *v;
    if (row.toModel)
        out << QStringLiteral("toAddress=") + row.toModel->address;
    return out;
}

void TaskListNotifier::_startMap(int serialNum, JobSignalPtr senderTask)
{
    const TaskItemPtr row = find(serialNum);
    if (!row) {
        complete(senderTask); // nothing to wait for
        return;
    }
    // Numbered by the list, not by the row: an edited row (or a new row that took a freed serial number)
    // starts from 0 again and must not match the number of a job that is still ending.
    const quint64 runId = ++m_lastRunId;
    row->runId = runId;
    row->set(kStatus, kProgress);
    row->unset(kLog); // a row shows its own run's lines only
    row->process = nullptr;
    publishRows({serialNum});

    std::optional<Invocation> inv;
    QString chain;
    QString refusal; // why no job can be built: reported like a job that failed at once
    if (row->category() == kStarkCategory) {
        inv = invocation(*row, QString());
        chain = QStringLiteral("StarkNet");
    } else if (const auto key = rpcLookupKey(*row); !key) {
        showToast(kNoRpcKey);
        refusal = kNoRpcKey;
    } else {
        const QString wanted = key->toLower();
        const QList<RPC> rpcs = rpcSource ? rpcSource() : QList<RPC>();
        const RPC* match = nullptr;
        for (const RPC& r : rpcs) {
            if (wanted.contains(r.rpcName.toLower())) {
                match = &r;
                break;
            }
        }
        if (!match) {
            showToast(kNoRpc);
            refusal = kNoRpc;
        } else {
            inv = invocation(*row, match->rpcUrl);
        }
        chain = match ? match->rpcName : *key;
    }
    if (!inv && refusal.isEmpty())
        refusal = kNoMethod;
    if (!inv)
        inv = Invocation{ExecEnum::task, workerMethod(*row), {}};

    JobSpec spec;
    spec.script = inv->kind;
    spec.method = inv->method;
    spec.args = inv->args;
    spec.runtime = runtime;
    spec.lockKey = row->model.address;
    const QString method = row->method();
    if (inv->kind == ExecEnum::starkNet) {
        spec.rule = OutcomeRule::marker;
        spec.marker = successMarker(method);
    } else if (inv->method == QLatin1String("layerswap")) {
        spec.rule = OutcomeRule::marker;
        spec.marker = successMarker(method);
    } else {
        spec.rule = OutcomeRule::transaction;
    }
    if (!refusal.isEmpty())
        spec.refusal = refusal;
    else if (!row->model.secretError.isEmpty())
        spec.refusal = JobRun::secretRefusal(row->model.secretError);
    spec.info.source = QStringLiteral("task");
    spec.info.kind = row->category();
    spec.info.method = method;
    spec.info.chain = chain;
    spec.info.walletName = row->model.accountName;
    spec.info.walletAddress = row->model.address;
    spec.info.arguments = shownArguments(*row);

    JobRun::Ptr job = JobRun::create(std::move(spec));
    row->job = job;
    QPointer<TaskListNotifier> self(this);
    // A row is changed only by the newest job of that row: a job that was replaced (the row was edited, or
    // started again while its previous job was still ending) no longer touches it.
    auto current = [self, serialNum, runId]() -> TaskItemPtr {
        if (!self)
            return nullptr;
        TaskItemPtr r = self->find(serialNum);
        return (r && r->runId == runId) ? r : nullptr;
    };
    std::weak_ptr<JobRun> weakJob = job;
    job->onWaiting = [self, current, serialNum] {
        if (const TaskItemPtr r = current()) {
            r->set(kLog, kWaitingWallet);
            self->publishRows({serialNum});
        }
    };
    job->onRunning = [self, current, serialNum] {
        if (const TaskItemPtr r = current(); r && r->log() == kWaitingWallet) {
            r->unset(kLog);
            self->publishRows({serialNum});
        }
    };
    job->onLine = [self, current, serialNum, weakJob](const QString& line) {
        Notices::console(QStringLiteral("-==-=-=-=-=-=") + line);
        if (!self || line == QLatin1String("None"))
            return;
        const TaskItemPtr r = current();
        const auto j = weakJob.lock();
        if (!r || (j && j->stopRequested()))
            return;
        r->set(kLog, line);
        self->publishRows({serialNum});
    };
    job->onProcess = [self, current, serialNum](ProcessHandlePtr handle) {
        if (const TaskItemPtr r = current()) {
            r->process = handle;
            self->publishRows({serialNum});
        }
    };
    job->onEnded = [self, current, serialNum, senderTask](const JobVerdict& v) {
        complete(senderTask);
        if (!self)
            return;
        if (const TaskItemPtr r = current()) {
            r->process = nullptr;
            switch (v.outcome) {
            case JobOutcome::success:
                r->set(kStatus, kSuccess);
                break;
            case JobOutcome::stopped:
                r->set(kStatus, kStopped);
                r->set(kLog, v.reason);
                break;
            default:
                r->set(kStatus, kFail);
                r->set(kLog, v.reason);
                break;
            }
            self->publishRows({serialNum});
        }
        if (senderTask)
            self->onJobEnded();
    };
    job->start();
}
