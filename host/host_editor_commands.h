#pragma once

#include "host_command_line.h"

#include "editor/editor_project.h"

#include <QCoroTask>
#include <QStringList>
#include <QTextStream>

#include <optional>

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

    // Reads a project file that must have a frame shape; nothing, after a line on `err` starting
    // with "COMMAND: invalid project", when it cannot be used.
    static QCoro::Task<std::optional<EditorProject>> readFramedProject(QString command, QString path, QTextStream &err);
};
