#pragma once

#include "host_command_line.h"

#include <QCoroTask>
#include <QStringList>
#include <QTextStream>

// `snapshot`: draws the editor's preview composition of a project file at one time into a PNG,
// without a window and without any backend. Needs a QGuiApplication (fonts); the caller makes one
// on the offscreen platform when none is chosen.
class HostEditorSnapshotCommand
{
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailure = 1;
    static constexpr int kExitUsage = 2;
    static constexpr int kDefaultWidth = 540;
    static constexpr int kMaxWidth = 7680;

    static bool handles(const QString &command);

    // Runs the command on the event loop; never throws, gives the exit code.
    static QCoro::Task<int> run(HostCommandLine line, QTextStream &out, QTextStream &err);
};
