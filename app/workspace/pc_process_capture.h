#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// One child process run to its end on the event loop, with no time limit: its exit, both outputs
// and, when asked, every standard-output chunk as it arrives. Started directly, never by a shell.
class PcProcessCapture
{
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

    // `handle` (optional) points at the running process while it runs, so the caller can kill it.
    static QCoro::Task<Outcome> run(QString program, QStringList arguments, Chunk onStandardOutput = {},
                                    QPointer<QProcess> *handle = nullptr);
};
