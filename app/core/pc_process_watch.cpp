/*
 * Follows a QProcess through its signals. Output chunks are appended to the outcome and handed to
 * the callbacks. The finished or failed-to-start signal records how the process ended, sets the
 * ended flag and emits ended. waitForEnd awaits that signal, then detaches and drains what is
 * left.
 */
#include "core/pc_process_watch.h"

#include <QCoroSignal>

PcProcessWatch::PcProcessWatch(QProcess &process, Chunk onStandardOutput, Chunk onStandardError)
    : m_process(process)
    , m_onStandardOutput(std::move(onStandardOutput))
{
    // FFmpeg polls standard input for keys; give it nothing to read instead of an open pipe.
    m_process.setStandardInputFile(QProcess::nullDevice());
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
        const QByteArray chunk = m_process.readAllStandardOutput();
        m_outcome.standardOutput += chunk;
        if (m_onStandardOutput)
            m_onStandardOutput(chunk);
    });
    connect(&m_process, &QProcess::readyReadStandardError, this, [this, onError = std::move(onStandardError)] {
        const QByteArray chunk = m_process.readAllStandardError();
        m_outcome.standardError += chunk;
        if (onError)
            onError(chunk);
    });
    connect(&m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        m_outcome.exitCode = exitCode;
        m_outcome.exitStatus = status;
        _end();
    });
    // Only a start failure ends the watch here; any other error is left to finished. The flag
    // stops a start error that comes after the end from ending the watch twice.
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || m_ended)
            return;
        m_outcome.failedToStart = true;
        m_outcome.startError = m_process.errorString();
        _end();
    });
}

void PcProcessWatch::_end()
{
    m_ended = true;
    emit ended();
}

QCoro::Task<void> PcProcessWatch::waitForEnd()
{
    if (!m_ended)
        co_await qCoro(this, &PcProcessWatch::ended);

    // Disconnecting first stops the slots from appending as well, so each remaining byte is added
    // once. Standard error read here goes into the outcome only, not to the error callback.
    disconnect(&m_process, nullptr, this, nullptr);
    const QByteArray rest = m_process.readAllStandardOutput();
    if (!rest.isEmpty()) {
        m_outcome.standardOutput += rest;
        if (m_onStandardOutput)
            m_onStandardOutput(rest);
    }
    m_outcome.standardError += m_process.readAllStandardError();
}
