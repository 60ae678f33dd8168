#pragma once
// What /proc/<pid>/stat says of a process (Linux): whether it still runs, and its parent.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace procstat {

// The fields after the command's closing parenthesis ("S 1234 …"), or nothing when the process is gone.
inline QByteArray fields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray s = stat.readAll();
    const int close = s.lastIndexOf(')');
    return close > 0 ? s.mid(close + 2) : QByteArray();
}

// Running: a zombie still has /proc/<pid> but no longer runs.
inline bool alive(qint64 pid)
{
    const QByteArray f = fields(pid);
    return !f.isEmpty() && !f.startsWith('Z');
}

// The parent's process id, or -1 when the process is gone.
inline qint64 parentOf(qint64 pid)
{
    const QByteArray f = fields(pid);
    return f.isEmpty() ? -1 : f.split(' ').value(1).toLongLong();
}

} // namespace procstat
