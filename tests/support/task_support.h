#pragma once
// Helpers for the task list tests and benchmarks: rows that run the stand-in worker
// (tests/task_fixtures/task_job.py) and a runtime that runs it as the task script.
#include "config/init_py.h"
#include "provider/task_list_provider.h"
#include "support/test_env.h"

#include <QFile>
#include <QMap>
#include <QStringList>

namespace tasktest {

inline QString fixtureScript() { return testenv::sourceDir() + QStringLiteral("/tests/task_fixtures/task_job.py"); }

// A runtime whose task script is the stand-in worker.
inline void useFixture(InitPy& rt)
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

// An "ETH与WETH互换" row of wallet n whose stand-in job does `job` (see task_job.py).
inline TaskItem jobRow(int n, const QString& job)
{
    TaskItem r{{QStringLiteral("category"), QStringLiteral("zksync交互")},
               {QStringLiteral("method"), QStringLiteral("ETH与WETH互换")},
               {QStringLiteral("amount"), QStringLiteral("job:") + job},
               {QStringLiteral("x"), 1},
               {QStringLiteral("tokenName"), QStringLiteral("ETH换WETH")},
               {QStringLiteral("gas"), QStringLiteral("0")},
               {QStringLiteral("taskDelay"), QStringLiteral("0")}};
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
