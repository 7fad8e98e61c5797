#pragma once

#include <QProcess>
#include <QString>

// What a program run as a separate process ended with.
struct ProgramRun
{
    int exitCode = -1; // -1 when it crashed or had to be killed
    QString out;
    QString err;

    // Waits for `process` to end (killing it after `timeoutMs`) and collects its output.
    static ProgramRun finish(QProcess &process, int timeoutMs = 300000)
    {
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
        }
        ProgramRun result;
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }
};
