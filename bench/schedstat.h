// What the kernel counts for a process, all its threads together, from
// /proc/PID/task/*/schedstat: the time it has run and how often it has been run.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

namespace Schedstat {

// One field of every thread's schedstat line, summed: 0 is the nanoseconds run, 2 the times
// run (each a wake-up).
inline qint64 sum(const QString &pid, int field)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().trimmed().split(' ').value(field).toLongLong();
    }
    return total;
}

} // namespace Schedstat

// Nanoseconds of CPU that the process `pid` has used, all its threads together.
inline qint64 cpuTime(const QString &pid)
{
    return Schedstat::sum(pid, 0);
}

// How often the threads of the process `pid` have been run: each time is a wake-up.
inline qint64 runCount(const QString &pid)
{
    return Schedstat::sum(pid, 2);
}
