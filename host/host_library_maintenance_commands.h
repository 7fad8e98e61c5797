#pragma once

#include "host_command_line.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QTextStream>

struct PcConfig;

// The library's maintenance from a script: `library check`, `library delete-compressed`,
// `library delete-originals` and `library process`, each on a fresh reload of the signed-in
// family's library and through the same controllers as the window. Whatever deletes asks for
// `--dry-run` or `--yes`.
class HostLibraryMaintenanceCommands
{
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailure = 1;
    static constexpr int kExitUsage = 2;
    static constexpr int kExitSomeFailed = 3;

    // `library <sub-command> …` with one of the sub-commands above.
    static bool handles(const HostCommandLine &line);
    static QStringList flagNames();
    // The usage lines of the sub-commands.
    static const char *usage();

    // Runs on the event loop; never throws, gives the exit code.
    static QCoro::Task<int> run(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err);
};
