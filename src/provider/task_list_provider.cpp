#include "provider/task_list_provider.h"

#include "provider/prior_transactions.h"

#include "provider/dry_run.h"
#include "provider/wallet_route.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "utils/notices.h"

#include <QPointer>
#include <algorithm>

namespace {

} // namespace


TaskListNotifier::TaskListNotifier(ProviderContainer* ref, int family)
    : StateNotifier(TaskListState(), ref), m_ref(ref), m_family(family)
{
    qRegisterMetaType<TaskListChange>();
    rpcSource = [this]() -> QList<RPC> {
        if (!m_ref)
            return {};
        return rpcSettingProvider(*m_ref).state().list;
    };
    connect(&JobSettlements::instance(), &JobSettlements::settled, this, &TaskListNotifier::_jobSettled);
}

void TaskListNotifier::_jobSettled(quint64 jobId, JobOutcome outcome, const QString& reason)
{
    // A row whose job ended unconfirmed learns what became of its transaction.
    for (const auto& r : state().data) {
        if (!r->job || r->job->id() != jobId || r->status != TaskStatus::unconfirmed || !r->serialNum)
            continue;
        if (outcome == JobOutcome::success) {
            r->status = TaskStatus::success;
            r->log = kSettledMined;
        } else if (outcome == JobOutcome::fail) {
            r->status = TaskStatus::fail;
            r->log = reason;
        } else {
            continue;
        }
        publishRows({*r->serialNum});
    }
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
        if (auto s = data[i]->serialNum)
            m_index.insert(*s, i);
    m_indexValid = true;
}

TaskItemPtr TaskListNotifier::find(int serialNum) const
{
    const auto& data = state().data;
    if (!m_indexValid)
        reindex();
    const int i = m_index.value(serialNum, -1);
    if (i >= 0 && i < data.size() && data[i]->serialNum == serialNum)
        return data[i];
    for (const auto& r : data) // the index is only a shortcut
        if (r->serialNum == serialNum)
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
        if (r->category == cat)
            out.append(r);
    return out;
}

QSet<int> TaskListNotifier::shownSerials() const
{
    QSet<int> out;
    for (const auto& r : shownRows())
        if (r->serialNum)
            out.insert(*r->serialNum);
    return out;
}

// ---- rows, filter, selection -----------------------------------------------------------------

void TaskListNotifier::addTask(TaskItem row)
{
    if (auto s = row.serialNum; s && find(*s)) {
        updateTask(std::move(row));
        return;
    }
    row.serialNum = ++m_serialCounter;
    auto data = state().data;
    data.append(std::make_shared<TaskItem>(std::move(row)));
    const TaskItemPtr added = data.last();
    publish(state().copyWith(std::move(data)), TaskListChange{});
    if (state().isFilter)
        filter(added->category, added->method);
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
        if (auto s = row.serialNum) {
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
        if (auto s = data[i]->serialNum)
            pos.insert(*s, i);
    bool changed = false;
    TaskItemPtr lastAdded;
    for (TaskItem& row : rows) {
        if (auto s = row.serialNum; s && pos.contains(*s)) {
            data[pos.value(*s)] = std::make_shared<TaskItem>(std::move(row)); // replaced whole, in place
            changed = true;
            continue;
        }
        const int serial = ++m_serialCounter;
        row.serialNum = serial;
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
        filter(lastAdded->category, lastAdded->method);
    else
        filter(m_filterCategory.value_or(QString()), m_filterMethod.value_or(QString()));
    return true;
}

bool TaskListNotifier::updateTask(TaskItem row)
{
    const auto s = row.serialNum;
    if (!s)
        return false;
    auto data = state().data;
    for (auto& r : data) {
        if (r->serialNum == s) {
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
                filter(m_filterCategory.value_or(QString()), m_filterMethod.value_or(QString()));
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
        const auto s = r->serialNum;
        const auto it = s ? wanted.find(*s) : wanted.end();
        if (it != wanted.end() && *it > 0 && (!filtered || r->category == filterCategory)) {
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
        filter(m_filterCategory.value_or(QString()), m_filterMethod.value_or(QString()));
    for (const auto& r : removed) {
        r->process = nullptr;
        if (auto j = r->job)
            j->stop();
    }
}

void TaskListNotifier::filter(const QString& category, const QString& method)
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
    const auto s = row.serialNum;
    if (!s)
        return;
    auto sel = state().selectedList;
    if (!sel.removeOne(*s))
        sel.append(*s);
    publish(state().copyWith(std::nullopt, std::move(sel)), TaskListChange{TaskListChange::selection, {}});
}

void TaskListNotifier::selectedAll(bool clear)
{
    // Only the rows the list shows are ticked or unticked: rows a filter hides keep their mark, and
    // nothing the user cannot see is added to what Start would run.
    const QList<TaskItemPtr> shown = shownRows();
    if (shown.isEmpty())
        return;
    const QSet<int> shownSet = shownSerials();
    QList<int> sel = state().selectedList;
    sel.removeIf([&shownSet](int s) { return shownSet.contains(s); });
    if (!clear) // the shown rows in list order (serial numbers are unique)
        for (const auto& r : shown)
            if (auto s = r->serialNum)
                sel.append(*s);
    publish(state().copyWith(std::nullopt, std::move(sel)), TaskListChange{TaskListChange::selection, {}});
}

QList<int> TaskListNotifier::shownSelection() const
{
    const auto& s = state();
    if (!s.isFilter)
        return s.selectedList;
    const QSet<int> shown = shownSerials();
    QList<int> out = s.selectedList;
    out.removeIf([&shown](int serial) { return !shown.contains(serial); });
    return out;
}

void TaskListNotifier::selectFailed()
{
    QList<int> sel;
    for (const auto& r : shownRows())
        if (r->status == TaskStatus::fail)
            if (auto s = r->serialNum)
                sel.append(*s);
    publish(state().copyWith(std::nullopt, std::move(sel)), TaskListChange{TaskListChange::selection, {}});
}

TaskListNotifier::Counts TaskListNotifier::counts() const
{
    Counts c;
    for (const auto& r : state().data) {
        if (r->isRunning())
            ++c.running;
        else if (r->status == TaskStatus::success)
            ++c.success;
        else if (r->status == TaskStatus::fail)
            ++c.fail;
    }
    return c;
}

// ---- runner ----------------------------------------------------------------------------------

int TaskListNotifier::pendingCount() const { return m_batch ? m_batch->running() : 0; }

bool TaskListNotifier::startInProgress() const { return m_batch && m_batch->queued() > 0; }

int TaskListNotifier::maxTaskNum() const { return BatchRunner::configuredLimit(); }

void TaskListNotifier::startTask()
{
    m_running = true;
    if (m_batch && !m_batch->finished()) {
        showToast(kRunning);
        return;
    }
    // The ticked rows the list shows: a row a filter hides never runs unseen.
    const auto sel = shownSelection();
    if (sel.isEmpty())
        return;
    // The rows as they are now: a row that runs already when its turn comes is skipped.
    QHash<int, TaskItemPtr> rows;
    for (const auto& r : state().data)
        if (r->serialNum && !rows.contains(*r->serialNum))
            rows.insert(*r->serialNum, r);
    QList<BatchRunner::Item> items;
    items.reserve(sel.size());
    QPointer<TaskListNotifier> self(this);
    // Every row is planned now, also those that will wait for a slot: a batch cut off by the end of the
    // program can then be run again from where it stopped.
    BatchPlan plan;
    plan.id = jobEvents::nextJobId();
    plan.source = QStringLiteral("task");
    plan.family = m_family;
    plan.started = QDateTime::currentDateTime();
    for (int serial : sel) {
        const TaskItemPtr row = rows.value(serial);
        BatchRunner::Item it;
        it.queueKey = row ? row->model.address : QString();
        const int position = row ? int(plan.rows.size()) : -1;
        if (row)
            plan.rows << PlannedRow{position, serial, row->model.accountName, row->model.address, plannedRowText(*row)};
        it.make = [self, serial, row, batchId = plan.id, position]() -> JobRun::Ptr {
            if (!self || !row || row->isRunning())
                return nullptr;
            return self->prepareJob(serial, batchId, position);
        };
        items << std::move(it);
    }
    jobEvents::batchStarted(plan);
    m_batchPlan = plan.id;
    BatchRunner::Callbacks cb;
    cb.done = [batchId = plan.id] { jobEvents::batchEnded(batchId, false); };
    m_batch = BatchRunner::start(std::move(items), std::move(cb), jobLimit);
}

int TaskListNotifier::resumeCutOffBatch(const CutOffBatch& batch)
{
    if (m_batch && !m_batch->finished()) {
        showToast(kRunning);
        return 0;
    }
    const QList<Wallet> wallets = m_ref ? importWalletDataProvider(*m_ref).state().wallets : QList<Wallet>();
    auto walletNamed = [&wallets](const QString& name) -> std::optional<Wallet> {
        for (const Wallet& w : wallets)
            if (w.accountName == name)
                return w;
        return std::nullopt;
    };
    QList<TaskItem> rows;
    int missing = 0;
    for (const ResumableRow& left : batch.left) {
        if (auto row = rowFromPlannedText(left.row, walletNamed)) {
            row->priorTransactions = priorTransactions::fromJournal(left.transactions);
            rows << std::move(*row);
        } else
            ++missing;
    }
    if (missing > 0)
        showToast(kResumeMissing.arg(missing));
    if (rows.isEmpty())
        return 0;
    // The rows come back as new rows of this list, selected alone, and run as one start.
    const int first = m_serialCounter + 1;
    if (!addTasks(rows))
        return 0;
    QList<int> sel;
    for (int s = first; s <= m_serialCounter; ++s)
        if (find(s))
            sel << s;
    // Start runs only the rows the list shows: rows of several kinds are all shown, so all of them run.
    if (state().isFilter && std::any_of(sel.cbegin(), sel.cend(), [this](int s) {
            const TaskItemPtr r = find(s);
            return r && r->category != state().category.value_or(QString());
        }))
        filterClear();
    publish(state().copyWith(std::nullopt, sel), TaskListChange{TaskListChange::selection, {}});
    startTask();
    return int(sel.size());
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
        row->status = TaskStatus::stopped;
        row->log = JobOutcomeTracker::kStoppedReason;
        publishRows({serialNum});
        return;
    }
    _startMap(serialNum);
}

void TaskListNotifier::stopTask()
{
    m_running = false;
    if (m_batch)
        m_batch->cancelQueued(); // rows still waiting for a slot never start
    if (m_batch && m_batchPlan)
        jobEvents::batchEnded(std::exchange(m_batchPlan, 0), true); // stopped: nothing to offer again later
    const auto sel = state().selectedList;
    if (sel.isEmpty())
        return; // the start's running jobs go on, and a new start waits for them
    for (int serial : sel) {
        const TaskItemPtr row = find(serial);
        if (!row || !row->isRunning())
            continue;
        if (row->job)
            row->job->stop();
        row->status = TaskStatus::stopped;
        row->log = JobOutcomeTracker::kStoppedReason;
        publishRows({serial});
    }
    m_batch.reset(); // the start is over: a new one may begin while the stopped jobs end
}

QString TaskListNotifier::workerMethod(const TaskItem& row)
{
    const JobKind* kind = jobKinds::find(row.category, row.method);
    return kind ? kind->workerMethod : QString();
}

QString TaskListNotifier::successMarker(const QString& displayName)
{
    const JobKind* kind = jobKinds::byShownName(displayName);
    return kind ? kind->marker : QStringLiteral("--");
}

std::optional<QString> TaskListNotifier::rpcLookupKey(const TaskItem& row)
{
    switch (jobKinds::rpcKeyOf(row.category).value_or(RpcKey::none)) {
    case RpcKey::zkSync: return QStringLiteral("zkSync");
    case RpcKey::source: return row.source.value_or(QString());
    case RpcKey::chain: return row.method;
    case RpcKey::none: break;
    }
    return std::nullopt;
}

std::optional<TaskListNotifier::Invocation> TaskListNotifier::invocation(const TaskItem& row, const QString& rpcUrl)
{
    const JobKind* kind = jobKinds::find(row.category, row.method);
    if (!kind)
        return std::nullopt;
    return Invocation{kind->script, kind->workerMethod, kind->arguments(row, rpcUrl)};
}

// The job's non-secret arguments, "key=value", for the job events.
static QStringList shownArguments(const TaskItem& row)
{
    const std::pair<const char*, std::optional<QString>> params[] = {
        {"amount", row.amount},
        {"taskDelay", row.taskDelay},
        {"gas", row.gas},
        {"x", row.x ? std::optional<QString>(QString::number(*row.x)) : std::nullopt},
        {"tokenName", row.tokenName},
        {"source", row.source},
        {"des", row.des},
        {"refuel", row.refuel},
        {"contract", row.contract},
        {"funcName", row.funcName},
        {"dataInput", row.dataInput},
        {"projectName", row.projectName},
        {"taskType", row.taskType},
        {"tokenA", row.tokenA},
        {"tokenB", row.tokenB},
        {"coinName", row.coinName},
    };
    QStringList out;
    for (const auto& [key, value] : params)
        if (value)
            out << QString::fromUtf8(key) + QLatin1Char('=') + *value;
    if (row.toModel)
        out << QStringLiteral("toAddress=") + row.toModel->address;
    return out;
}

QList<JobSpec> TaskListNotifier::dryRunSpecs(const QList<int>& serialNums) const
{
    QList<JobSpec> out;
    for (int serial : serialNums)
        if (const TaskItemPtr row = find(serial))
            out << jobSpec(*row, resolve(*row));
    return out;
}

bool TaskListNotifier::dryRunTask()
{
    QList<int> serials = shownSelection();
    if (serials.isEmpty())
        for (const auto& r : shownRows())
            if (r->serialNum)
                serials << *r->serialNum;
    const QList<JobSpec> jobs = dryRunSpecs(serials);
    if (jobs.isEmpty() || !m_ref)
        return false;
    return dryRunProvider(*m_ref).start(jobs, QStringLiteral("任务演练"));
}

void TaskListNotifier::_startMap(int serialNum)
{
    if (const JobRun::Ptr job = prepareJob(serialNum))
        job->start();
}

JobRun::Ptr TaskListNotifier::prepareJob(int serialNum, quint64 batchId, int batchRow)
{
    const TaskItemPtr row = find(serialNum);
    if (!row)
        return nullptr;
    // Numbered by the list, not by the row: an edited row (or a new row that took a freed serial number)
    // starts from 0 again and must not match the number of a job that is still ending.
    const quint64 runId = ++m_lastRunId;
    row->runId = runId;
    // A row run again after its job did not succeed: what that job sent is looked for on the chain first,
    // so that a transaction that landed after all is never paid twice.
    QList<JobTransaction> prior = std::exchange(row->priorTransactions, {});
    if (row->job && !row->job->active() && row->status != TaskStatus::success && row->status != TaskStatus::idle)
        prior += priorTransactions::worthChecking(row->job->tracker().transactions());
    row->status = TaskStatus::progress;
    row->log.reset(); // a row shows its own run's lines only
    row->process = nullptr;
    publishRows({serialNum});

    JobSpec spec = jobSpec(*row, resolve(*row));
    spec.info.batchId = batchId;
    spec.info.batchRow = batchRow;
    spec.priorTransactions = prior;
    JobRun::Ptr job = JobRun::create(std::move(spec));
    row->job = job;
    followRow(job, serialNum, runId);
    return job;
}

TaskListNotifier::Resolved TaskListNotifier::resolve(const TaskItem& row) const
{
    Resolved out;
    if (jobKinds::rpcKeyOf(row.category) == RpcKey::none) { // the StarkNet script needs no RPC record
        out.invocation = invocation(row, QString());
        out.chain = QStringLiteral("StarkNet");
    } else if (const auto key = rpcLookupKey(row); !key) {
        showToast(kNoRpcKey);
        out.refusal = kNoRpcKey;
    } else {
        // The first record whose name, case ignored, is contained in the key ("Zksync-era" finds "zkSync").
        const QString wanted = key->toLower();
        const QList<RPC> rpcs = rpcSource ? rpcSource() : QList<RPC>();
        const auto match = std::find_if(rpcs.begin(), rpcs.end(),
                                        [&wanted](const RPC& r) { return wanted.contains(r.rpcName.toLower()); });
        if (match == rpcs.end()) {
            showToast(kNoRpc);
            out.refusal = kNoRpc;
            out.chain = *key;
        } else {
            out.invocation = invocation(row, match->rpcUrl);
            out.chain = match->rpcName;
        }
    }
    if (!out.invocation && out.refusal.isEmpty())
        out.refusal = kNoMethod;
    return out;
}

JobSpec TaskListNotifier::jobSpec(const TaskItem& row, const Resolved& how) const
{
    const Invocation inv = how.invocation.value_or(Invocation{ExecEnum::task, workerMethod(row), {}});
    const JobKind* kind = jobKinds::find(row.category, row.method);
    JobSpec spec;
    spec.script = inv.kind;
    spec.method = inv.method;
    spec.args = inv.args;
    spec.runtime = runtime;
    spec.lockKey = row.model.address;
    spec.rule = kind ? kind->outcome : OutcomeRule::transaction;
    if (kind && how.invocation) {
        const jobKinds::ArgPositions at = jobKinds::argPositions(*kind);
        spec.rpcArg = at.rpc;
        spec.delayArg = at.delay;
    }
    if (spec.rule == OutcomeRule::marker)
        spec.marker = kind->marker;
    if (!how.refusal.isEmpty())
        spec.refusal = how.refusal;
    else if (!row.model.secretError.isEmpty())
        spec.refusal = JobRun::secretRefusal(row.model.secretError);
    spec.info.source = QStringLiteral("task");
    spec.info.kind = row.category;
    spec.info.method = row.method;
    spec.info.chain = how.chain;
    spec.info.walletName = row.model.accountName;
    spec.info.walletAddress = row.model.address;
    spec.info.arguments = shownArguments(row);
    walletRoute::applyTo(spec, row.model);
    return spec;
}

void TaskListNotifier::followRow(const JobRun::Ptr& job, int serialNum, quint64 runId)
{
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
            r->log = kWaitingWallet;
            self->publishRows({serialNum});
        }
    };
    job->onRunning = [self, current, serialNum] {
        if (const TaskItemPtr r = current(); r && r->log == kWaitingWallet) {
            r->log.reset();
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
        r->log = line;
        self->publishRows({serialNum});
    };
    job->onProcess = [self, current, serialNum](ProcessHandlePtr handle) {
        if (const TaskItemPtr r = current()) {
            r->process = handle;
            self->publishRows({serialNum});
        }
    };
    job->onEnded = [self, current, serialNum](const JobVerdict& v) {
        if (!self)
            return;
        if (const TaskItemPtr r = current()) {
            r->process = nullptr;
            switch (v.outcome) {
            case JobOutcome::success:
                r->status = TaskStatus::success;
                break;
            case JobOutcome::stopped:
                r->status = TaskStatus::stopped;
                r->log = v.reason;
                break;
            case JobOutcome::unconfirmed:
                r->status = TaskStatus::unconfirmed;
                r->log = v.reason; // names the hash
                break;
            default:
                r->status = TaskStatus::fail;
                r->log = v.reason;
                break;
            }
            self->publishRows({serialNum});
        }
    };
}
