#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The program's command line: an optional command, its positional arguments and --name value options.
struct HostCommandLine
{
    QString command;
    QStringList positional;
    QMap<QString, QString> options; // without the leading "--"; flags map to "true"
    QString error;                  // non-empty when the line could not be read

    static HostCommandLine parse(const QStringList &arguments, const QStringList &flagNames);
};
