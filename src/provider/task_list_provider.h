#pragma once
// The task rows of one task category, kept in memory, and their start: the selected rows run as
// worker-script jobs on the shared BatchRunner, at most "taskMaxNum" at a time, each row following its
// job live. What a row's job runs comes from the kinds table (job_kinds.h). A row's outcome
// is decided when its job's process has ended (JobRun, JobOutcomeTracker); until then the row runs and
// Stop ends it. Rows of a wallet that is busy with another job (any list or batch) wait for it.
#include "config/script_runtime.h"
#include "provider/batch_runner.h"
#include "provider/job_kinds.h"
#include "provider/job_run.h"
#include "provider/task_row.h"
#include "provider/state_notifier.h"
#include "utils/entity.h"
#include "utils/run_journal.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class ProviderContainer;

struct TaskListState {
    QList<TaskItemPtr> data;     // all rows, in the order they were added; rows are shared between states
    QList<int> selectedList;     // serial numbers, in selection order
    bool isFilter = false;
    std::optional<QString> category;

    TaskListState copyWith(std::optional<QList<TaskItemPtr>> d = std::nullopt,
                           std::optional<QList<int>> sel = std::nullopt, std::optional<bool> filter = std::nullopt,
                           std::optional<std::optional<QString>> cat = std::nullopt) const
    {
        TaskListState s = *this;
        if (d)
            s.data = std::move(*d);
        if (sel)
            s.selectedList = std::move(*sel);
        if (filter)
            s.isFilter = *filter;
        if (cat)
            s.category = *cat;
        return s;
    }
};

// What the last publication changed, so that list views redraw only what changed.
struct TaskListChange {
    enum Kind { rows, selection, structure };
    Kind kind = structure;
    QList<int> serials; // kind rows: the serial numbers of the rows changed in place
};

class TaskListNotifier : public StateNotifier<TaskListState> {
    Q_OBJECT
public:
    TaskListNotifier(ProviderContainer* ref, int family);
    ~TaskListNotifier() override;

    static inline const QString kRunning = QStringLiteral("任务正在执行...");
    static inline const QString kNoRpcKey = QStringLiteral("rpc地址匹配异常");
    static inline const QString kNoRpc = QStringLiteral("请先设置rpc地址");
    static inline const QString kNoMethod = QStringLiteral("该任务没有可执行的方法");
    static inline const QString kEditRunning = QStringLiteral("任务进行中");
    static inline const QString kWaitingWallet = QStringLiteral("等待该钱包的其他任务结束");
    // The log of a row whose unconfirmed transaction was seen mined after its job ended.
    static inline const QString kSettledMined = QStringLiteral("交易已上链（任务结束后确认）");

    int family() const { return m_family; }

    void addTask(TaskItem row);
    // addTask for each row in turn, published once (a form saved for many wallets). An edit of a row
    // whose job started after the edit began (its runId differs) or still runs is refused with the
    // toast "任务进行中" and nothing is changed; returns false then.
    bool addTasks(QList<TaskItem> rows);
    bool updateTask(TaskItem row);
    void removeTask(std::optional<int> serialNum);
    // removeTask for each number in turn, published once (Delete of thousands of selected rows).
    void removeTasks(const QList<int>& serialNums);
    void filter(const QString& category, const QString& method);
    void filterClear();
    void selectedOne(const TaskItem& row);
    // Ticks (clear false) or unticks (clear true) every row the list shows; the marks of rows a filter
    // hides stay as they are. Nothing happens while the list shows no row.
    void selectedAll(bool clear);
    // The selected rows the list shows, in selection order: what Start and 演练 run, as Delete deletes.
    QList<int> shownSelection() const;
    // Runs the selected rows the list shows on a BatchRunner: in selection order, at most maxTaskNum() at a time, a
    // wallet's rows one after another; a row whose job runs already is skipped. Returns at once; the
    // start goes on as jobs end (startInProgress()). Refused with the toast "任务正在执行..." while
    // a job of the previous start still runs.
    void startTask();
    // Stops the row's job, or runs the row now (outside any start and its limit).
    void startSingleTask(int serialNum);
    // Ends the current start (rows still waiting never start) and stops the selected rows' jobs.
    void stopTask();
    // Runs again the rows a cut-off batch left to do (never started, interrupted, failed): made anew at
    // the end of this list from what was planned, their wallets found by account name, selected alone
    // and started as one start. Rows whose wallet is gone are left out (toast). Returns how many rows
    // were started; 0 (toast "任务正在执行...") while a start is under way.
    int resumeCutOffBatch(const CutOffBatch& batch);
    static inline const QString kResumeMissing = QStringLiteral("%1 个任务的钱包已不在钱包列表中，未恢复");

    // The jobs a start of these rows would run (in this order; unknown numbers left out), for a dry run
    // (dry_run.h). The rows themselves are not touched.
    QList<JobSpec> dryRunSpecs(const QList<int>& serialNums) const;
    // Dry-runs the selected rows the list shows (all shown rows when none of them is selected) on DryRunNotifier; false when it did
    // not start (no rows, a dry run under way, no anvil).
    bool dryRunTask();

    // Selects the shown rows whose job failed (status "fail"), in list order, and nothing else.
    void selectFailed();
    // How many rows succeeded, failed and are running (stopped rows are none of these).
    struct Counts {
        int success = 0;
        int fail = 0;
        int running = 0;
    };
    Counts counts() const;

    // Runs one row's job now.
    void _startMap(int serialNum);

    // The most jobs of one start at once: the preference "taskMaxNum" (10 when never set).
    int maxTaskNum() const;
    bool running() const { return m_running; }
    int serialCounter() const { return m_serialCounter; }
    // Jobs of the current start that have not ended yet.
    int pendingCount() const;
    // True while a start still has rows waiting for a free slot.
    bool startInProgress() const;

    // The row with this serial number in the current state, or null.
    TaskItemPtr find(int serialNum) const;
    // The rows a list shows: all, or those of the filter kind while the filter is on.
    QList<TaskItemPtr> shownRows() const;
    // The serial numbers of shownRows().
    QSet<int> shownSerials() const;
    const TaskListChange& lastChange() const { return m_lastChange; }

    // Where the RPC records come from (the settings state by default; tests may replace it).
    std::function<QList<RPC>()> rpcSource;
    // The runtime the jobs run on (the singleton by default).
    ScriptRuntime* runtime = nullptr;
    // The most jobs of one start at once, when set (a front end's own limit); else maxTaskNum().
    std::function<int()> jobLimit;

    // What the kinds table (job_kinds.h) says for a row.
    static QString workerMethod(const TaskItem& row);  // "" for an unknown kind
    static QString successMarker(const QString& displayName); // "--" for an unknown kind
    static std::optional<QString> rpcLookupKey(const TaskItem& row);
    // The script and the argument list of a row, or none when the worker method has no list.
    struct Invocation {
        ExecEnum kind;
        QString method;
        QList<ScriptArg> args;
    };
    static std::optional<Invocation> invocation(const TaskItem& row, const QString& rpcUrl);

signals:
    // Emitted right after every publication, with what it changed.
    void published(const TaskListChange& change);

private:
    void _jobSettled(quint64 jobId, JobOutcome outcome, const QString& reason);
    void publish(TaskListState next, TaskListChange change);
    void publishRows(QList<int> serials);
    // The job of one row, with the row following it, not yet started; null when the row is gone. The
    // row turns "progress" now.
    JobRun::Ptr prepareJob(int serialNum, quint64 batchId = 0, int batchRow = -1);
    // What a row's job runs: the worker call with the RPC record's URL, the chain, or why it cannot run
    // (shown as a toast, and the job is refused with it).
    struct Resolved {
        std::optional<Invocation> invocation;
        QString chain;
        QString refusal;
    };
    Resolved resolve(const TaskItem& row) const;
    JobSpec jobSpec(const TaskItem& row, const Resolved& how) const;
    // The row follows its job: waiting, lines, process, outcome.
    void followRow(const JobRun::Ptr& job, int serialNum, quint64 runId);
    void reindex() const;

    ProviderContainer* m_ref;
    int m_family;
    int m_serialCounter = 0;
    bool m_running = false;
    std::optional<QString> m_filterCategory;
    std::optional<QString> m_filterMethod;
    std::shared_ptr<BatchRunner> m_batch; // the current start
    quint64 m_batchPlan = 0;              // its plan's id (the journal keeps every row of it)
    quint64 m_lastRunId = 0; // job numbers are unique in the list, so a replaced row never takes an old job's
    TaskListChange m_lastChange;
    // serial number -> position in data; rebuilt after a change of the list's structure
    mutable QHash<int, int> m_index;
    mutable bool m_indexValid = false;
};

TaskListNotifier& taskListProvider(ProviderContainer& ref, int index);

Q_DECLARE_METATYPE(TaskListChange)
