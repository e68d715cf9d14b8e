#pragma once
// What the benchmarks share: the process's own memory figures and the rows
// of the table they print.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

namespace BenchUtil {

// A field of /proc/self/status in kB ("VmHWM:", "VmRSS:"); -1 when unreadable.
inline long procStatusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Resets the peak resident size so the next reading covers what follows.
inline bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// One row of the printed table: | what | figure | aim |
inline void row(const QString &what, const QString &figure, const QString &aim)
{
    std::printf("| %s | %s | %s |\n", qPrintable(what), qPrintable(figure), qPrintable(aim));
    std::fflush(stdout);
}

} // namespace BenchUtil
