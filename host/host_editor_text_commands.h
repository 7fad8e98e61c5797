#pragma once

#include "host_command_line.h"

#include <QCoroTask>
#include <QStringList>
#include <QTextStream>

// `lyrics` and `storyboard`: the editor's lyric placement and beat storyboard on a project file,
// without a window or a backend, so a script can go lyrics -> storyboard -> render.
class HostEditorTextCommands
{
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailure = 1;
    static constexpr int kExitUsage = 2;

    static bool handles(const QString &command);
    static QStringList flagNames();

    // Runs the command on the event loop; never throws, gives the exit code.
    static QCoro::Task<int> run(HostCommandLine line, QTextStream &out, QTextStream &err);
};
