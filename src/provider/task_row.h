#pragma once
// One task row: one job for one wallet, as a form made it (its kind and parameters) and as the task
// list runs it (its number, status, last line and running job).
#include "provider/job_run.h"
#include "utils/entity.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <span>

// Where a row's job stands.
enum class TaskStatus {
    idle,     // new, edited, or never started
    progress, // its job waits for its wallet or runs
    success,
    fail,
    stopped,  // the user stopped its job
    unconfirmed, // its transaction was sent but not seen mined; the journal's watcher settles it later
};

// The status as the list's record names it: none for idle, else "progress", "success", "fail",
// "stopped", "unconfirmed".
std::optional<QString> taskStatusName(TaskStatus status);

struct TaskItem {
    // Given by the list: the row's number in its list, from 1; kept when the row is edited.
    std::optional<int> serialNum;

    // What the form chose. A parameter the form did not set is absent; the worker then gets "null".
    QString category;              // the project kind ("zksync交互", "EVM链合约交互", ...)
    QString method;                // the kind's shown name; the chain name for "EVM链合约交互"
    Wallet model;                  // the wallet that carries out the job
    std::optional<Wallet> toModel; // Layerswap: the destination wallet
    std::optional<QString> amount; // in the worker's amount syntax
    std::optional<QString> taskDelay;
    std::optional<QString> gas;    // a gas-price cap in gwei; "0": the chain's current price
    std::optional<int> x;          // zkSync: 1-based position of the chosen pair
    std::optional<QString> tokenName;            // zkSync pair or LayerZero token
    std::optional<QString> source, des;          // bridges: source and destination chain
    std::optional<QString> refuel;               // Layerswap: "true" or "false"
    std::optional<QString> contract, funcName, dataInput;               // EVM contract call
    std::optional<QString> projectName, taskType, tokenA, tokenB, coinName; // StarkNet

    // Kept by the runner.
    TaskStatus status = TaskStatus::idle;
    std::optional<QString> log; // the last line shown for the row's job (or why it failed)
    ProcessHandlePtr process;   // the running worker process, or none
    JobRun::Ptr job;            // the row's job while it waits for its wallet or runs; kept after it ended
    quint64 runId = 0;          // the job that may change this row (unique in its list); 0: none started
    // A row of a cut-off batch run again: what its cut-off run sent (looked for on the chain first).
    QList<JobTransaction> priorTransactions;

    // The status by its record name (none for idle).
    std::optional<QString> statusName() const { return taskStatusName(status); }
    // True from the start of its job (waiting for its wallet included) until the job's process has ended.
    bool isRunning() const { return process != nullptr || (job && job->active()); }
};
using TaskItemPtr = std::shared_ptr<TaskItem>;

// The row's optional text parameters by their record keys (the keys of a stored row and of a planned one).
struct TaskTextField {
    const char* key;
    std::optional<QString> TaskItem::*field;
};
std::span<const TaskTextField> taskTextFields();

// A row's kind and parameters as one text, to make the row again later (a cut-off batch run again):
// the wallets by account name, never a secret.
QString plannedRowText(const TaskItem& row);
// The row of such a text, its wallets found by account name; none when the text is damaged or a
// wallet is gone.
std::optional<TaskItem> rowFromPlannedText(const QString& text,
                                           const std::function<std::optional<Wallet>(const QString&)>& walletNamed);
