#pragma once
// The kinds of task job, one typed entry per kind: the one place a new kind is added. An entry says
// which project kind (category) it belongs to and which form makes its rows, the name the forms show
// and the row records ("method"), the worker script and method that run it, how its argument list is
// built from a row, by which key its RPC record is found, and by which rule its outcome is decided.
//
// The task list runs rows through this table; the new-task dialog lists the categories and their
// options from it and picks each category's form from it.
#include "config/script_runtime.h"
#include "provider/job_outcome.h"
#include "provider/task_row.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The form of the new-task dialog that makes a category's rows.
enum class TaskForm { chain, zksync, layerZero, layerswap, starkNet };

// By what a row's RPC record is found (the record whose name, case ignored, is contained in the key).
enum class RpcKey {
    none,   // the job needs no RPC record (the StarkNet script)
    zkSync, // the text "zkSync"
    source, // the row's source chain
    chain,  // the row's "method", which is the chain name
};

struct JobKind {
    QString category;  // the project kind, as the forms show it
    QString shownName; // the option the forms show and the row records as its "method"
    TaskForm form;
    bool offered;      // false: no form offers it, but a row of it still runs
    ExecEnum script;
    QString workerMethod;
    // The worker's arguments for a row, in order (rpcUrl is empty for kinds with RpcKey::none).
    QList<ScriptArg> (*arguments)(const TaskItem& row, const QString& rpcUrl);
    RpcKey rpcKey;
    OutcomeRule outcome;
    QString marker;    // the success marker the kind's worker prints (decides OutcomeRule::marker kinds)
};

namespace jobKinds {
// Every kind, categories in the dialog's order, options in their menu order.
const QList<JobKind>& all();
// The kind of a row: its category and shown name. A contract-call row ("EVM链合约交互") is the
// contract call whatever chain it names. None for an unknown pair.
const JobKind* find(const QString& category, const QString& shownName);
// The first kind with this shown name, in any category (none when unknown).
const JobKind* byShownName(const QString& shownName);
// The RPC key of a category (all its kinds share it); none for an unknown category.
std::optional<RpcKey> rpcKeyOf(const QString& category);
// The categories, in the dialog's order, and the options a category's menu offers.
QStringList categories();
QStringList options(const QString& category);
// The form of a category (the contract-call form for an unknown one).
TaskForm formOf(const QString& category);
// Where a kind's argument list holds the RPC URL and the delay (-1: it has none).
struct ArgPositions {
    int rpc = -1;
    int delay = -1;
};
ArgPositions argPositions(const JobKind& kind);
} // namespace jobKinds
