#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QProcess;

// Runs FFmpeg supervised (output captured, a total time limit, a stall watch) and probes durations
// with FFprobe. Several runs may be active at once, each with its own watch. Runs are started and
// awaited on the event loop of the runner's thread; with Limits::startOffThread the processes
// themselves are started and followed on a thread the runner owns.
class PcFfmpegRunner : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        std::chrono::milliseconds total = std::chrono::hours(2);
        std::chrono::milliseconds stallThreshold = std::chrono::minutes(5);
        std::chrono::milliseconds stallWatchPeriod = std::chrono::seconds(30);
        // Background work (many short runs while a screen is used): the program runs at a lower
        // scheduling priority (nice 10 on Unix, below normal on Windows).
        bool background = false;
        // Start and follow the processes (runs and probes) on a thread of this runner's own.
        // Starting a child holds the starting thread until the program is loaded (vfork on Unix,
        // tens of milliseconds on a busy machine): a screen that starts many short runs keeps its
        // event loop free this way. Results still arrive on the runner's thread.
        bool startOffThread = false;
    };

    explicit PcFfmpegRunner(QObject *parent = nullptr);
    explicit PcFfmpegRunner(Limits limits, QObject *parent = nullptr);
    ~PcFfmpegRunner() override;

    const Limits &limits() const { return m_limits; }

    // Completes when FFmpeg exits with code 0. Otherwise throws PcError whose message opens with
    // failureMessage: "\nexitCode=N\n" + diagnostics, the stall text, the timeout text, a crash or a
    // cancel. A program that cannot be started throws the platform's start error unchanged.
    QCoro::Task<void> _runFfmpeg(QStringList arguments, QString failureMessage);

    // The same supervision for any program (tests run silent programs through it).
    QCoro::Task<void> _runSupervised(QString program, QStringList arguments, QString failureMessage);

    // The media's duration in seconds from FFprobe; 1.0 when unknown. Throws only when FFprobe cannot
    // be started or the probe is cancelled.
    QCoro::Task<double> _readDurationSec(QString mediaFile);

    // FFprobe's output as a duration: a positive number, else 1.0.
    static double parseDurationOutput(const QString &output);

    // Kills every active run and probe; each fails with its failure message and "FFmpeg cancelled".
    // Destroying the runner does the same and, for runs started off the thread, waits until their
    // processes have been reaped.
    void cancelAll();
    int activeCount() const { return static_cast<int>(m_active.size() + m_offThreadRuns.size()); }

private:
    struct OffThreadRun;
    class ProcessThread;
    friend struct PcFfmpegRunnerRuns;

    Limits m_limits;
    QList<QPointer<QProcess>> m_active;
    // Runs handed to m_processThread that have not reported back yet.
    QList<std::shared_ptr<OffThreadRun>> m_offThreadRuns;
    std::unique_ptr<ProcessThread> m_processThread;
};
