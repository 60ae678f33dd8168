#pragma once
// The task rows of one task category, kept in memory, and their runner: the selected rows run as
// worker-script jobs, at most "taskMaxNum" at a time, each row following its job live. A row's outcome
// is decided when its job's process has ended (JobRun, JobOutcomeTracker); until then the row runs and
// Stop ends it. Rows of a wallet that is busy with another job (any list or batch) wait for it.
#include "config/init_py.h"
#include "provider/job_run.h"
#include "provider/state_notifier.h"
#include "utils/entity.h"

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

// One task row: one job for one wallet. A keyed record; text and integer keys live in `fields`
// ("serialNum", "category", "method", "amount", "taskDelay", "gas", "x", "status", "log", ...), the
// wallets and the process handle beside them.
struct TaskItem {
    QVariantMap fields;
    Wallet model;
    std::optional<Wallet> toModel;
    ProcessHandlePtr process; // the running worker process, or none
    JobRun::Ptr job;          // the row's job while it waits for its wallet or runs; kept after it ended
    quint64 runId = 0;        // the job that may change this row (unique in its list); 0: none started

    TaskItem() = default;
    TaskItem(std::initializer_list<std::pair<QString, QVariant>> kv)
    {
        for (const auto& [k, v] : kv)
            fields.insert(k, v);
    }

    bool has(const QString& key) const { return fields.contains(key) && !fields.value(key).isNull(); }
    // The key's text, or none when the key is absent.
    std::optional<QString> text(const QString& key) const
    {
        if (!has(key))
            return std::nullopt;
        return fields.value(key).toString();
    }
    QString str(const QString& key) const { return fields.value(key).toString(); }
    void set(const QString& key, const QVariant& v) { fields.insert(key, v); }
    void unset(const QString& key) { fields.remove(key); }

    std::optional<int> serialNum() const
    {
        if (!has(QStringLiteral("serialNum")))
            return std::nullopt;
        return fields.value(QStringLiteral("serialNum")).toInt();
    }
    QString category() const { return str(QStringLiteral("category")); }
    QString method() const { return str(QStringLiteral("method")); }
    // none (idle), "progress", "success", "fail" or "stopped" (the user stopped its job)
    std::optional<QString> status() const { return text(QStringLiteral("status")); }
    std::optional<QString> log() const { return text(QStringLiteral("log")); }
    // True from the start of its job (waiting for its wallet included) until the job's process has ended.
    bool isRunning() const { return process != nullptr || (job && job->active()); }
};
using TaskItemPtr = std::shared_ptr<TaskItem>;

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
    void fileter(const QString& category, const QString& method);
    void filterClear();
    void selectedOne(const TaskItem& row);
    void selectedAll(bool clear);
    // Runs the selected rows, at most maxTaskNum at a time, in selection order. Returns at once; the
    // start goes on as jobs end (startInProgress()).
    void startTask();
    void startSingleTask(int serialNum);
    void stopTask();
    void updateMaxTaskNum();
    // Selects the rows whose job failed (status "fail"), in list order, and nothing else.
    void selectFailed();
    // How many rows succeeded, failed and are running (stopped rows are none of these).
    struct Counts {
        int success = 0;
        int fail = 0;
        int running = 0;
    };
    Counts counts() const;

    // A completion signal of one job started by startTask.
    struct JobSignal {
        bool done = false;
    };
    using JobSignalPtr = std::shared_ptr<JobSignal>;
    void _startMap(int serialNum, JobSignalPtr senderTask = nullptr);

    int maxTaskNum() const { return m_maxTaskNum; }
    bool running() const { return m_running; }
    int serialCounter() const { return m_serialCounter; }
    // Jobs of startTask that have not ended yet.
    int pendingCount() const;
    // True while a start still has rows waiting for a free slot.
    bool startInProgress() const { return m_start != nullptr; }

    // The row with this serial number in the current state, or null.
    TaskItemPtr find(int serialNum) const;
    // The rows a list shows: all, or those of the filter kind while the filter is on.
    QList<TaskItemPtr> shownRows() const;
    const TaskListChange& lastChange() const { return m_lastChange; }

    // Where the RPC records come from (the settings state by default; tests may replace it).
    std::function<QList<RPC>()> rpcSource;
    // The runtime the jobs run on (the singleton by default).
    InitPy* runtime = nullptr;

    // The tables of the runner.
    static QString workerMethod(const TaskItem& row);
    static QString successMarker(const QString& displayName);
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
    struct StartRun;
    void publish(TaskListState next, TaskListChange change);
    void publishRows(QList<int> serials);
    void pump();
    void onJobEnded();
    void reindex() const;

    ProviderContainer* m_ref;
    int m_family;
    int m_serialCounter = 0;
    bool m_running = false;
    int m_maxTaskNum = 0; // from the preferences (updateMaxTaskNum), kept current by their change signal
    QList<JobSignalPtr> m_pendingJobs;
    std::optional<QString> m_filterCategory;
    std::optional<QString> m_filterMethod;
    std::unique_ptr<StartRun> m_start;
    quint64 m_generation = 0;
    quint64 m_lastRunId = 0; // job numbers are unique in the list, so a replaced row never takes an old job's
    TaskListChange m_lastChange;
    // serial number -> position in data; rebuilt after a change of the list's structure
    mutable QHash<int, int> m_index;
    mutable bool m_indexValid = false;
};

TaskListNotifier& taskListProvider(ProviderContainer& ref, int index);

Q_DECLARE_METATYPE(TaskListChange)
