#pragma once

#include "host_command_line.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QTextStream>

struct PcConfig;

// The processing-server dashboard from the command line: `servers` lists the family's PCs and
// acts on one, `register` ties this PC to a server row, `worker` issues and deletes worker
// accounts. They run the dashboard's own controller, so texts and rules are the page's.
class HostServerCommands
{
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailure = 1;
    static constexpr int kExitUsage = 2;

    static bool handles(const QString &command);
    static QStringList flagNames();
    // Whether this command line reads a password from standard input.
    static bool readsPassword(const HostCommandLine &line);

    // Runs one command on the event loop; never throws, gives the exit code.
    static QCoro::Task<int> run(HostCommandLine line, PcConfig config, QString password, QTextStream &out,
                                QTextStream &err);
};
