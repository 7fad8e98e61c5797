#pragma once

#include "host_command_line.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QTextStream>

struct PcConfig;

// `organizer folders|add|remove|clear|list|thumbs`: the window's registered video folders and
// thumbnail cache for the signed-in family, with the same controller as the organizer page.
class HostOrganizerCommands
{
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailure = 1;
    static constexpr int kExitUsage = 2;
    static constexpr int kExitItemsFailed = 3;

    static bool handles(const QString &command);
    static QStringList flagNames();
    static QString usageText();

    // Runs the command on the event loop; never throws, gives the exit code.
    static QCoro::Task<int> run(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err);
};
