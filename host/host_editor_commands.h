#pragma once

#include "host_command_line.h"

#include <QCoroTask>
#include <QStringList>
#include <QTextStream>

// `render`: exports an editor project file to an MP4 with the editor's own export, without a
// window and without any backend.
class HostEditorCommands
{
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailure = 1;
    static constexpr int kExitUsage = 2;

    static bool handles(const QString &command);
    static QStringList flagNames();

    // Routes SIGINT/SIGTERM to stopping FFmpeg. Call once before the event loop starts.
    static void installStopSignals();

    // Runs the command on the event loop; never throws, gives the exit code.
    static QCoro::Task<int> run(HostCommandLine line, QTextStream &out, QTextStream &err);
};
