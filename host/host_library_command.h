#pragma once

#include "host_command_line.h"

#include "cloud/cloud_filter.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <optional>

struct PcConfig;

// `library`: the signed-in family's cloud library as the window's library page loads it: the ledger
// cache first, then one full reload that saves the cache again. Prints the counts, the header
// figures and one line per grid entry; `--watch` keeps reloading on live changes until a stop.
class HostLibraryCommand
{
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailure = 1;
    static constexpr int kExitUsage = 2;

    static bool handles(const QString &command);
    static QStringList flagNames();
    // `--filter KEY` (all when absent); nothing, with the reason on `err`, for an unknown key.
    static std::optional<CloudFilter> filterOption(const HostCommandLine &line, QTextStream &err);

    // Runs the command on the event loop; never throws, gives the exit code.
    static QCoro::Task<int> run(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err);
};
