#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>

// Follows one child process to its end on the event loop: gathers both outputs and how it ended,
// whether it exited or never started. The caller starts the process (never through a shell), may
// kill it, and awaits waitForEnd().
class PcProcessWatch : public QObject
{
    Q_OBJECT
public:
    struct Outcome
    {
        bool failedToStart = false;
        QString startError;
        QProcess::ExitStatus exitStatus = QProcess::NormalExit;
        int exitCode = 0;
        QByteArray standardOutput;
        QByteArray standardError;
    };

    using Chunk = std::function<void(const QByteArray &chunk)>;

    // Gives the process nothing on standard input and follows it from now on. onStandardOutput sees
    // every standard-output chunk, the last one read after the end included; onStandardError sees
    // the chunks that arrive while the process runs.
    explicit PcProcessWatch(QProcess &process, Chunk onStandardOutput = {}, Chunk onStandardError = {});

    // True once the process has exited or failed to start.
    bool hasEnded() const { return m_ended; }

    // Completes when the process has ended, then stops following it and takes what output is left.
    QCoro::Task<void> waitForEnd();

    const Outcome &outcome() const { return m_outcome; }

signals:
    void ended();

private:
    void _end();

    QProcess &m_process;
    Chunk m_onStandardOutput;
    Outcome m_outcome;
    bool m_ended = false;
};
