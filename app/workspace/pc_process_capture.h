#pragma once

#include "core/pc_process_watch.h"

#include <QCoroTask>
#include <QPointer>
#include <QProcess>
#include <QStringList>

// One child process run to its end on the event loop, with no time limit: its exit, both outputs
// and, when asked, every standard-output chunk as it arrives. Started directly, never by a shell.
class PcProcessCapture
{
public:
    using Outcome = PcProcessWatch::Outcome;
    using Chunk = PcProcessWatch::Chunk;

    // `handle` (optional) points at the running process while it runs, so the caller can kill it.
    static QCoro::Task<Outcome> run(QString program, QStringList arguments, Chunk onStandardOutput = {},
                                    QPointer<QProcess> *handle = nullptr);
};
