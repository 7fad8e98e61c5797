/*
 * Runs one child process under a PcProcessWatch and returns its outcome once it ends, exposing the
 * process through the optional handle only while it runs.
 */
#include "workspace/pc_process_capture.h"

#include <memory>

QCoro::Task<PcProcessCapture::Outcome> PcProcessCapture::run(QString program, QStringList arguments,
                                                              Chunk onStandardOutput, QPointer<QProcess> *handle)
{
    auto process = std::make_unique<QProcess>();
    PcProcessWatch watch(*process, std::move(onStandardOutput));

    if (handle)
        *handle = process.get();
    process->start(program, arguments);
    co_await watch.waitForEnd();

    if (handle)
        *handle = nullptr;
    Outcome outcome = watch.outcome();
    co_return outcome;
}
