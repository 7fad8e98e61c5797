#pragma once

#include "host_command_line.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QTextStream>

struct PcConfig;

// The processing-server commands for a PC without a screen: `serve` runs the automatic intake and
// the compression queue of the signed-in processing PC, `upload` compresses and uploads local
// files into the signed-in family. Both use the same controllers as the window.
class HostProcessingCommands
{
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailure = 1;
    static constexpr int kExitUsage = 2;
    static constexpr int kExitJobsFailed = 3;

    static bool handles(const QString &command);
    static QStringList flagNames();

    // Routes SIGINT/SIGTERM to a graceful stop of `serve`. Call once before the event loop starts.
    static void installStopSignals();

    // Runs one command on the event loop; never throws, gives the exit code.
    static QCoro::Task<int> run(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err);
};
