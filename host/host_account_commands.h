#pragma once

#include "host_command_line.h"

#include <QCoroTask>
#include <QString>
#include <QTextStream>

struct PcConfig;

// The account commands for a PC without a screen and for scripts: login, accounts, switch,
// logout. They use the program's own settings file and keychain entries unless
// TAVLO_SETTINGS_FILE / TAVLO_KEYCHAIN_SERVICE name others.
class HostAccountCommands
{
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailure = 1;
    static constexpr int kExitUsage = 2;

    static bool handles(const QString &command);
    // Flags (options without a value) of these commands.
    static QStringList flagNames();

    // The first line of standard input, without its line end. Read before the event loop
    // starts: nothing else is waiting then.
    static QString readPasswordFromStdin();

    // Runs one command on the event loop; never throws, gives the exit code.
    static QCoro::Task<int> run(HostCommandLine line, PcConfig config, QString password, QTextStream &out,
                                QTextStream &err);
};
