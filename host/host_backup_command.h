#pragma once

#include "host_command_line.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QTextStream>

struct PcConfig;

// `backup --to FOLDER`: copies every original (or compressed copy) of the signed-in family into
// FOLDER/TA_VLO_BACKUP/<family id>/<kind folder>, verifying sizes and stamping originals, with
// the same controller as the window's backup page. Meant for schedulers: it never asks anything.
class HostBackupCommand
{
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailure = 1;
    static constexpr int kExitUsage = 2;
    static constexpr int kExitItemsFailed = 3;

    static bool handles(const QString &command);
    static QStringList flagNames();

    // Runs the command on the event loop; never throws, gives the exit code.
    static QCoro::Task<int> run(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err);
};
