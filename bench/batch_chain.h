#pragma once
// The benchmarks' local chain (bench/worker/batch_chain.py: funded wallets and an explorer) and the
// 10-thread reference that runs the same worker methods in one Python process.
#include "support/test_env.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace benchchain {

struct Chain {
    QJsonObject info;  // its endpoints ("rpc", "explorer") and "accounts"; empty when it did not start
    QByteArray line;   // the line it printed, as the reference reads it
};

// Starts the chain with `wallets` funded wallets in proc and waits up to timeoutMs for its first line.
inline Chain start(QProcess& proc, int wallets, int timeoutMs)
{
    proc.start(testenv::python(), {testenv::sourceDir() + "/bench/worker/batch_chain.py", QString::number(wallets)});
    QByteArray line;
    while (!line.contains('\n') && proc.waitForReadyRead(timeoutMs))
        line += proc.readAllStandardOutput();
    Chain c;
    c.line = line.left(line.indexOf('\n') + 1);
    c.info = QJsonDocument::fromJson(c.line).object();
    if (c.info.value("rpc").toString().isEmpty())
        c.info = {};
    return c;
}

struct Reference {
    double wall = 0, cpu = 0; // seconds; wall 0 when it failed
    int done = 0;
    QByteArray err;           // the end of its standard error
};

// The 10-thread reference for kind "call" or "transfer" against the chain of chainLine.
inline Reference runReference(const QString& kind, const QByteArray& chainLine)
{
    QProcess ref;
    ref.start(testenv::python(), {testenv::sourceDir() + "/bench/worker/threads_reference.py", kind});
    ref.write(chainLine);
    ref.closeWriteChannel();
    ref.waitForFinished(600000);
    // "reference: <n> jobs in <s> s, <ok> done, <w> waited a receipt poll, cpu <c> s"
    const QStringList w = QString::fromUtf8(ref.readAllStandardOutput()).simplified().split(' ');
    Reference r;
    r.wall = w.value(4).toDouble();
    r.done = w.value(6).toInt();
    r.cpu = w.value(14).toDouble();
    r.err = ref.readAllStandardError().right(600);
    return r;
}

} // namespace benchchain
