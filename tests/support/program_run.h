#pragma once

#include "core/pc_error.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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

    // Reads the standard output of a running `process` into `seen` until it holds `fragment`; false
    // when the process ended or the time ran out first.
    static bool waitForOutput(QProcess &process, const QString &fragment, QString &seen, int timeoutMs = 180000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (seen.contains(fragment))
                return true;
            if (process.state() == QProcess::NotRunning)
                break;
            process.waitForReadyRead(200);
            seen += QString::fromUtf8(process.readAllStandardOutput());
        }
        seen += QString::fromUtf8(process.readAllStandardOutput());
        return seen.contains(fragment);
    }
};

// One PC as the program sees it: its own keychain entry, settings file and, when given, temporary folder.
struct ProgramPc
{
    QString service;
    QString settingsFile;
    QString tempDir; // empty: the system's

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVLO_KEYCHAIN_SERVICE"), service);
        environment.insert(QStringLiteral("TAVLO_SETTINGS_FILE"), settingsFile);
        if (!tempDir.isEmpty())
            environment.insert(QStringLiteral("TMPDIR"), tempDir);
        return environment;
    }

    // Starts `program` on this PC; throws PcError when it cannot start.
    void start(QProcess &process, const QString &program, const QStringList &arguments) const
    {
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        if (!process.waitForStarted(10000))
            throw PcError(QStringLiteral("cannot start ") + program);
    }

    // Runs `program` on this PC to its end with `input` on standard input.
    ProgramRun run(const QString &program, const QStringList &arguments, const QByteArray &input = {}) const
    {
        QProcess process;
        start(process, program, arguments);
        process.write(input);
        process.closeWriteChannel();
        return ProgramRun::finish(process);
    }
};
