#pragma once
// Helpers for the task list tests and benchmarks: rows that run the stand-in worker
// (tests/task_fixtures/task_job.py) and a runtime that runs it as the task script.
#include "config/script_runtime.h"
#include "provider/task_list_provider.h"
#include "support/test_env.h"

#include <QFile>
#include <QMap>
#include <QStringList>

namespace tasktest {

inline QString fixtureScript() { return testenv::sourceDir() + QStringLiteral("/tests/task_fixtures/task_job.py"); }

// A runtime whose task script is the stand-in worker.
inline void useFixture(ScriptRuntime& rt)
{
    rt.setPythonOverride(testenv::python());
    rt.execMap[int(ExecEnum::task)] = fixtureScript();
}

inline Wallet wallet(int n)
{
    Wallet w;
    w.serialNum = n;
    w.accountName = QStringLiteral("acc%1").arg(n);
    w.address = QStringLiteral("addr-%1").arg(n);
    w.privateKey = QStringLiteral("0xsecretkey%1").arg(n);
    return w;
}

// A row's fields by their record keys ("serialNum", "category", "method", "amount", "x", "status",
// "log", ...), for tables of cases written as key/value pairs. Setting an unknown key fails the caller's
// check (returns false).
inline bool setKey(TaskItem& r, const QString& key, const QVariant& value)
{
    const QString text = value.toString();
    if (key == QLatin1String("serialNum"))
        r.serialNum = value.isNull() ? std::nullopt : std::optional<int>(value.toInt());
    else if (key == QLatin1String("category"))
        r.category = text;
    else if (key == QLatin1String("method"))
        r.method = text;
    else if (key == QLatin1String("x"))
        r.x = value.isNull() ? std::nullopt : std::optional<int>(value.toInt());
    else if (key == QLatin1String("log"))
        r.log = value.isNull() ? std::nullopt : std::optional<QString>(text);
    else if (key == QLatin1String("status")) {
        r.status = TaskStatus::idle;
        for (TaskStatus s : {TaskStatus::progress, TaskStatus::success, TaskStatus::fail, TaskStatus::stopped,
                             TaskStatus::unconfirmed})
            if (taskStatusName(s) == text)
                r.status = s;
    } else {
        for (const auto& [name, field] : taskTextFields()) {
            if (key == QLatin1String(name)) {
                r.*field = value.isNull() ? std::nullopt : std::optional<QString>(text);
                return true;
            }
        }
        return false;
    }
    return true;
}

// The text of a row's field by its record key; none when the row does not have it.
inline std::optional<QString> keyText(const TaskItem& r, const QString& key)
{
    if (key == QLatin1String("serialNum"))
        return r.serialNum ? std::optional<QString>(QString::number(*r.serialNum)) : std::nullopt;
    if (key == QLatin1String("category"))
        return r.category;
    if (key == QLatin1String("method"))
        return r.method;
    if (key == QLatin1String("x"))
        return r.x ? std::optional<QString>(QString::number(*r.x)) : std::nullopt;
    if (key == QLatin1String("log"))
        return r.log;
    if (key == QLatin1String("status"))
        return r.statusName();
    TaskItem probe;
    if (!setKey(probe, key, QStringLiteral("?")))
        return std::nullopt;
    for (auto field : {&TaskItem::amount, &TaskItem::taskDelay, &TaskItem::gas, &TaskItem::tokenName,
                       &TaskItem::source, &TaskItem::des, &TaskItem::refuel, &TaskItem::contract,
                       &TaskItem::funcName, &TaskItem::dataInput, &TaskItem::projectName, &TaskItem::taskType,
                       &TaskItem::tokenA, &TaskItem::tokenB, &TaskItem::coinName})
        if (probe.*field)
            return r.*field;
    return std::nullopt;
}

// A row made of key/value pairs (see setKey).
inline TaskItem rowOf(std::initializer_list<std::pair<QString, QVariant>> keys)
{
    TaskItem r;
    for (const auto& [k, v] : keys)
        setKey(r, k, v);
    return r;
}

// An "ETH与WETH互换" row of wallet n whose stand-in job does `job` (see task_job.py).
inline TaskItem jobRow(int n, const QString& job)
{
    TaskItem r = rowOf({{QStringLiteral("category"), QStringLiteral("zksync交互")},
                        {QStringLiteral("method"), QStringLiteral("ETH与WETH互换")},
                        {QStringLiteral("amount"), QStringLiteral("job:") + job},
                        {QStringLiteral("x"), 1},
                        {QStringLiteral("tokenName"), QStringLiteral("ETH换WETH")},
                        {QStringLiteral("gas"), QStringLiteral("0")},
                        {QStringLiteral("taskDelay"), QStringLiteral("0")}});
    r.model = wallet(n);
    return r;
}

inline QList<RPC> zkRpc()
{
    RPC r;
    r.rpcName = QStringLiteral("zkSync");
    r.rpcUrl = QStringLiteral("http://127.0.0.1:9");
    return {r};
}

// Events written by the stand-in jobs: "start addr-n t" / "end addr-n t".
struct Event {
    QString kind;
    QString name;
    double time;
};
inline QList<Event> readEvents(const QString& path)
{
    QList<Event> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> p = line.split(' ');
        if (p.size() == 3)
            out.append({QString::fromUtf8(p[0]), QString::fromUtf8(p[1]), p[2].toDouble()});
    }
    return out;
}

} // namespace tasktest
