#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// Child processes of this test process, read from /proc (0 where there is none). Zombies count too:
// a child that was killed but never reaped still shows up here.
namespace ChildProcesses {

inline int countNamed(const QString &name)
{
    int count = 0;
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (!entry.front().isDigit())
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromUtf8(stat.readAll());
        // "pid (comm) state ppid ...": comm may hold blanks, so split after the closing parenthesis.
        const qsizetype open = line.indexOf(QLatin1Char('('));
        const qsizetype close = line.lastIndexOf(QLatin1Char(')'));
        const QString comm = line.mid(open + 1, close - open - 1);
        const QStringList rest = line.mid(close + 2).split(QLatin1Char(' '));
        if (comm == name && rest.size() > 1 && rest.at(1) == self)
            ++count;
    }
    return count;
}

} // namespace ChildProcesses
