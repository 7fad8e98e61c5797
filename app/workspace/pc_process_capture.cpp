#include "workspace/pc_process_capture.h"

#include <QCoroSignal>

#include <memory>

namespace {

// One signal for "the process is gone", whether it exited or never started.
class PcCaptureEnd : public QObject
{
    Q_OBJECT
signals:
    void ended();
};

} // namespace

QCoro::Task<PcProcessCapture::Outcome> PcProcessCapture::run(QString program, QStringList arguments,
                                                              Chunk onStandardOutput, QPointer<QProcess> *handle)
{
    Outcome outcome;
    auto process = std::make_unique<QProcess>();
    PcCaptureEnd end;
    bool ended = false;

    // FFmpeg polls standard input for keys; give it nothing to read.
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process.get(), &QProcess::readyReadStandardOutput, &end, [&] {
        const QByteArray chunk = process->readAllStandardOutput();
        outcome.standardOutput += chunk;
        if (onStandardOutput)
            onStandardOutput(chunk);
    });
    QObject::connect(process.get(), &QProcess::readyReadStandardError, &end,
                     [&] { outcome.standardError += process->readAllStandardError(); });
    QObject::connect(process.get(), &QProcess::finished, &end, [&](int exitCode, QProcess::ExitStatus status) {
        outcome.exitCode = exitCode;
        outcome.exitStatus = status;
        ended = true;
        emit end.ended();
    });
    QObject::connect(process.get(), &QProcess::errorOccurred, &end, [&](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || ended)
            return;
        outcome.failedToStart = true;
        outcome.startError = process->errorString();
        ended = true;
        emit end.ended();
    });

    if (handle)
        *handle = process.get();
    process->start(program, arguments);
    if (!ended)
        co_await qCoro(&end, &PcCaptureEnd::ended);

    QObject::disconnect(process.get(), nullptr, &end, nullptr);
    const QByteArray rest = process->readAllStandardOutput();
    if (!rest.isEmpty()) {
        outcome.standardOutput += rest;
        if (onStandardOutput)
            onStandardOutput(rest);
    }
    outcome.standardError += process->readAllStandardError();
    if (handle)
        *handle = nullptr;
    co_return outcome;
}

#include "pc_process_capture.moc"
