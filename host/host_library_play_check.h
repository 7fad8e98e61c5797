#pragma once

#include "host_command_line.h"

#include <QCoroTask>
#include <QString>
#include <QTextStream>

struct PcConfig;

// `library play-check [--filter F] ID...`: resolves each library item as the preview dialog does
// under the filter and proves it shows: a video plays offscreen until 10 frames arrived (20 s at
// most), a photo's image is fetched and decoded. One line per item; exit 0 when all showed, 3 when
// one did not, 1 when the run could not start or an id is unknown, 2 on usage errors.
class HostLibraryPlayCheck
{
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailure = 1;
    static constexpr int kExitUsage = 2;
    static constexpr int kExitNotPlayed = 3;

    static constexpr int kFramesWanted = 10;
    static constexpr int kPlayLimitMs = 20000;

    // `library play-check ...`
    static bool handles(const HostCommandLine &line);
    // Needs a GUI application for the video sink and image decoding; use the offscreen platform
    // when no display is available.
    static void chooseOffscreenWithoutDisplay();

    // Runs on the event loop of a QGuiApplication; never throws, gives the exit code.
    static QCoro::Task<int> run(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err);
};
