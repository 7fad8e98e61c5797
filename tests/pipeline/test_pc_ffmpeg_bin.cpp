/*
 * Exercises the FFmpeg binary lookup and the supervised process runner against real ffmpeg,
 * ffprobe and Unix helper programs. initTestCase builds the media fixtures and, on Unix, a named
 * pipe in one temporary directory that later tests read by name. Most runner tests are data-driven
 * through addThreadRows, so each runs once with processes started on the test thread and once off
 * it. They drive the runner's asynchronous tasks to completion through await or errorOf. They
 * check the error message the runner builds from the caller's failure prefix plus a cause, and
 * often that activeCount drops back to zero.
 */
#include "backend_test_support.h"
#include "child_processes.h"
#include "core/pc_error.h"
#include "pipeline/pc_ffmpeg_bin.h"
#include "pipeline/pc_ffmpeg_runner.h"
#include "pipeline_test_media.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace std::chrono_literals;
using BackendTestSupport::await;

namespace {

// Failure prefix handed to runs. The runner puts it first in its error message, followed by a
// newline and the cause, as the exit-code, stall and timeout checks below expect.
const QString kFailure = QStringLiteral("HLS 생성 실패");
// Exact text the runner appends after the prefix when it kills a silent run.
// silentProgramIsKilledAsStalled compares it in full while a 300 ms threshold is set, so this text
// does not follow the configured threshold.
const QString kStallText = QStringLiteral("\nFFmpeg stalled · 5분 동안 진행 출력이 없어 강제 종료했습니다.\n");

// Short overall budget and stall threshold, so the kill paths fire within a test. The 50 ms watch
// period makes the watchdog look often enough that a 300 ms threshold is noticed soon after it
// passes.
PcFfmpegRunner::Limits shortLimits(std::chrono::milliseconds total, std::chrono::milliseconds stall,
                                   bool offThread = false)
{
    PcFfmpegRunner::Limits limits;
    limits.total = total;
    limits.stallThreshold = stall;
    limits.stallWatchPeriod = 50ms;
    limits.startOffThread = offThread;
    return limits;
}

// Keeps the runner's own total and stall limits and only chooses the thread the processes start
// on.
PcFfmpegRunner::Limits defaultLimits(bool offThread)
{
    PcFfmpegRunner::Limits limits;
    limits.startOffThread = offThread;
    return limits;
}

// Rows for the two ways a runner starts its processes: on the caller's thread or on its own.
void addThreadRows()
{
    QTest::addColumn<bool>("offThread");
    QTest::newRow("started on this thread") << false;
    QTest::newRow("started off this thread") << true;
}

// Awaits a runner task and returns the message of the PcError it throws, or the sentinel "<no
// error>" when it completes. Exceptions of any other type propagate and fail the test.
template <typename Task> QString errorOf(Task &&task)
{
    try {
        await(std::forward<Task>(task));
    } catch (const PcError &error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

// FFmpeg arguments that print progress about ten times a second while producing nothing.
QStringList progressArguments(const QString &duration)
{
    // With -re the 10 fps source is read in real time. An empty duration therefore gives an
    // endless run that only a limit or a cancel can end, while "2" finishes after about two
    // seconds of progress lines every 0.1 s.
    QString source = QStringLiteral("testsrc2=s=64x36:r=10");
    if (!duration.isEmpty())
        source += QStringLiteral(":d=") + duration;
    return {QStringLiteral("-hide_banner"),  QStringLiteral("-re"), QStringLiteral("-f"),
            QStringLiteral("lavfi"),         QStringLiteral("-i"),  source,
            QStringLiteral("-stats_period"), QStringLiteral("0.1"), QStringLiteral("-f"),
            QStringLiteral("null"),          QStringLiteral("-")};
}

} // namespace

class TestPcFfmpegBin : public QObject
{
    Q_OBJECT

private:
    // Holds every generated input for the lifetime of the test object, so files made in
    // initTestCase remain for all tests.
    QTemporaryDir m_dir;
    // Stays empty off Unix; requireFifo checks this to skip the pipe-based tests.
    QString m_fifo;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // FFmpeg blocked opening a pipe nobody writes to: alive and silent.
    QStringList silentArguments() const
    {
        // Opening a FIFO for reading blocks until a writer appears, and -loglevel error suppresses
        // banner and progress. The process stays alive and prints nothing until it is killed.
        return {QStringLiteral("-hide_banner"),
                QStringLiteral("-loglevel"),
                QStringLiteral("error"),
                QStringLiteral("-f"),
                QStringLiteral("s16le"),
                QStringLiteral("-i"),
                m_fifo,
                QStringLiteral("-f"),
                QStringLiteral("null"),
                QStringLiteral("-")};
    }

    void requireFifo()
    {
        if (m_fifo.isEmpty())
            QSKIP("named pipes need a Unix system");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Known durations for readDurationSec: a 0.5 s clip and a 60 s clip.
        QVERIFY(PipelineTestMedia::makeVideo(path(QStringLiteral("short.mp4")), 160, 120, 0.5, true));
        QVERIFY(PipelineTestMedia::makeVideo(path(QStringLiteral("long.mp4")), 64, 36, 60, false, 5));
        // A copy whose name begins with '-', to check that a leading dash is never read as an
        // option.
        QVERIFY(QFile::copy(path(QStringLiteral("short.mp4")), path(QStringLiteral("-dash clip.mp4"))));
        QVERIFY(PipelineTestMedia::makePhoto(path(QStringLiteral("photo.png")), 320, 200));
        // Corrupt and zero-byte inputs make ffmpeg fail with "Invalid data found when processing
        // input" and make the duration probe fall back to 1.0.
        QVERIFY(PipelineTestMedia::writeFile(path(QStringLiteral("corrupt.mp4")), PipelineTestMedia::corruptBytes()));
        QVERIFY(PipelineTestMedia::writeFile(path(QStringLiteral("empty.mp4")), QByteArray()));
#ifdef Q_OS_UNIX
        m_fifo = path(QStringLiteral("never.fifo"));
        // 0600 gives only the current user read and write. A nonzero return fails the whole test
        // case before any test uses m_fifo.
        QCOMPARE(::mkfifo(QFile::encodeName(m_fifo).constData(), 0600), 0);
#endif
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<bool>("beside");
        // Each program is tried with a file of its name placed in the folder and without one. On
        // Windows the .exe name is the one looked for.
        QTest::newRow("ffmpeg beside the program") << "ffmpeg"
                                                   << "ffmpeg.exe" << true;
        QTest::newRow("ffmpeg on the search path") << "ffmpeg"
                                                   << "ffmpeg.exe" << false;
        QTest::newRow("ffprobe beside the program") << "ffprobe"
                                                    << "ffprobe.exe" << true;
        QTest::newRow("ffprobe on the search path") << "ffprobe"
                                                    << "ffprobe.exe" << false;
    }

    void resolve()
    {
        QFETCH(QString, program);
        QFETCH(QString, exe);
        QFETCH(bool, beside);
        // A fresh, empty folder for each row, so only rows that write the file find anything
        // beside the program.
        QTemporaryDir folder;
#ifdef Q_OS_WIN
        const QString fileName = exe;
#else
        const QString fileName = program;
#endif
        if (beside)
            QVERIFY(PipelineTestMedia::writeFile(folder.filePath(fileName), QByteArrayLiteral("x")));
        // When the file is found beside the program, the result is its full path with native
        // separators. Otherwise only the bare file name comes back.
        const QString expected = beside ? QDir::toNativeSeparators(folder.filePath(fileName)) : fileName;
        QCOMPARE(PcFfmpegBin::_resolve(program, exe, folder.path()), expected);
    }

    void resolveUsesTheProgramFolder()
    {
        const QString dir = QCoreApplication::applicationDirPath();
        // ffmpeg() and ffprobe() must resolve against the running executable's folder, so they
        // equal _resolve called with applicationDirPath.
        QCOMPARE(PcFfmpegBin::ffmpeg(),
                 PcFfmpegBin::_resolve(QStringLiteral("ffmpeg"), QStringLiteral("ffmpeg.exe"), dir));
        QCOMPARE(PcFfmpegBin::ffprobe(),
                 PcFfmpegBin::_resolve(QStringLiteral("ffprobe"), QStringLiteral("ffprobe.exe"), dir));
    }

    void runSucceeds_data() { addThreadRows(); }

    void runSucceeds()
    {
        QFETCH(bool, offThread);
        PcFfmpegRunner runner(defaultLimits(offThread));
        const QString output = path(QStringLiteral("made by runner.mp4"));
        // -y overwrites any existing output, and the 0.5 s lavfi testsrc2 source writes a real
        // short video. Success therefore leaves a non-empty file.
        await(runner._runFfmpeg({QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                 QStringLiteral("-i"), QStringLiteral("testsrc2=s=64x36:d=0.5"), output},
                                kFailure));
        QVERIFY(QFileInfo(output).size() > 0);
        // The finished run must have been removed from the runner's active set.
        QCOMPARE(runner.activeCount(), 0);
    }

    void runFailsWithExitCodeAndDiagnostics_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("diagnostic");
        // missing.mp4 is never created in initTestCase, so that row fails on opening the file
        // rather than on decoding it.
        QTest::newRow("missing input") << "missing.mp4"
                                       << "No such file or directory";
        QTest::newRow("corrupt input") << "corrupt.mp4"
                                       << "Invalid data found when processing input";
        QTest::newRow("empty input") << "empty.mp4"
                                     << "Invalid data found when processing input";
    }

    void runFailsWithExitCodeAndDiagnostics()
    {
        QFETCH(QString, input);
        QFETCH(QString, diagnostic);
        PcFfmpegRunner runner;
        const QString message = errorOf(runner._runFfmpeg(
            {QStringLiteral("-y"), QStringLiteral("-i"), path(input), path(QStringLiteral("out.mp4"))}, kFailure));
        // The failure message puts the prefix first, then exitCode=N on its own line, then
        // ffmpeg's error output. ffmpeg exits with 1 for all three inputs.
        QVERIFY2(message.startsWith(kFailure + QStringLiteral("\nexitCode=1\n")), qPrintable(message));
        QVERIFY2(message.contains(diagnostic), qPrintable(message));
    }

    // FFprobe with a JSON writer exits 1 with an empty error stream and "{ }" on standard output.
    void failureWithoutErrorOutputReportsStandardOutput()
    {
        PcFfmpegRunner runner;
        const QString message = errorOf(runner._runSupervised(
            PcFfmpegBin::ffprobe(),
            {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-of"), QStringLiteral("json"),
             QStringLiteral("-show_format"), path(QStringLiteral("missing.mp4"))},
            kFailure));
        // Because standard error is empty, the runner reports standard output instead. The message
        // therefore ends with the JSON writer's braces exactly as printed.
        QCOMPARE(message, kFailure + QStringLiteral("\nexitCode=1\n{\n\n}"));
    }

    void programThatCannotStart_data() { addThreadRows(); }

    void programThatCannotStart()
    {
        QFETCH(bool, offThread);
        PcFfmpegRunner runner(defaultLimits(offThread));
        // A program that cannot start yields an error of its own rather than the run-failure
        // message. It must be non-empty, must not begin with the prefix, and must leave no active
        // entry.
        const QString message = errorOf(runner._runSupervised(path(QStringLiteral("no-such-program")), {}, kFailure));
        QVERIFY(message != QStringLiteral("<no error>"));
        QVERIFY(!message.isEmpty());
        QVERIFY2(!message.startsWith(kFailure), qPrintable(message));
        QCOMPARE(runner.activeCount(), 0);
    }

    void silentRunIsKilledAsStalled_data() { addThreadRows(); }

    void silentRunIsKilledAsStalled()
    {
        QFETCH(bool, offThread);
        requireFifo();
        // The 10 min total cannot fire here, so only the 300 ms stall watch can end the blocked
        // FIFO read.
        PcFfmpegRunner runner(shortLimits(10min, 300ms, offThread));
        const QString message = errorOf(runner._runFfmpeg(silentArguments(), kFailure));
        // Only the start is checked here. The sleep case below prints nothing and is matched in
        // full.
        QVERIFY2(message.startsWith(kFailure + kStallText), qPrintable(message));
        QCOMPARE(runner.activeCount(), 0);
    }

    void silentProgramIsKilledAsStalled_data() { addThreadRows(); }

    void silentProgramIsKilledAsStalled()
    {
        QFETCH(bool, offThread);
#ifdef Q_OS_UNIX
        PcFfmpegRunner runner(shortLimits(10min, 300ms, offThread));
        // sleep 600 prints nothing, so the message is exactly the prefix plus the stall text. This
        // also shows that stall detection works for any program, not only ffmpeg arguments.
        const QString message =
            errorOf(runner._runSupervised(QStringLiteral("sleep"), {QStringLiteral("600")}, kFailure));
        QCOMPARE(message, kFailure + kStallText);
#else
        QSKIP("uses the Unix sleep program");
#endif
    }

    void steadyProgressIsNoStall_data() { addThreadRows(); }

    void steadyProgressIsNoStall()
    {
        QFETCH(bool, offThread);
        // Progress arrives every 0.1 s, far inside the 1.5 s threshold, so the two-second run must
        // complete. await throws if the run was killed.
        PcFfmpegRunner runner(shortLimits(10min, 1500ms, offThread));
        await(runner._runFfmpeg(progressArguments(QStringLiteral("2")), kFailure));
        QCOMPARE(runner.activeCount(), 0);
    }

    void totalLimitKillsABusyRun_data() { addThreadRows(); }

    void totalLimitKillsABusyRun()
    {
        QFETCH(bool, offThread);
        // Steady progress keeps the 10 min stall watch quiet, so the 1.5 s total is what ends the
        // endless source.
        PcFfmpegRunner runner(shortLimits(1500ms, 10min, offThread));
        const QString message = errorOf(runner._runFfmpeg(progressArguments(QString()), kFailure));
        // The message must start with the prefix and an "FFmpeg timeout" line and end with the
        // prefix plus this suffix. The suffix is what the runner reports even with the 1.5 s total
        // set here.
        const QString timeoutText = kFailure + QStringLiteral(" · FFmpeg 전체 실행 시간이 2시간을 넘었습니다.");
        QVERIFY2(message.startsWith(kFailure + QStringLiteral("\nFFmpeg timeout\n")), qPrintable(message));
        QVERIFY2(message.endsWith(timeoutText), qPrintable(message));
        QCOMPARE(runner.activeCount(), 0);
    }

    void cancelKillsActiveRuns_data() { addThreadRows(); }

    void cancelKillsActiveRuns()
    {
        QFETCH(bool, offThread);
        requireFifo();
        // Both limits are 10 min, so only cancelAll can end these runs.
        PcFfmpegRunner runner(shortLimits(10min, 10min, offThread));
        auto first = runner._runFfmpeg(silentArguments(), QStringLiteral("first"));
        auto second = runner._runSupervised(QStringLiteral("sleep"), {QStringLiteral("600")}, QStringLiteral("second"));
        // Both runs count as active as soon as they are requested, before any event-loop turn.
        QCOMPARE(runner.activeCount(), 2);
        // The cancel is queued on the runner's context, so it fires while errorOf is waiting on
        // the first run. Each cancelled run's message is its own prefix plus "FFmpeg cancelled".
        QTimer::singleShot(100ms, &runner, [&runner] { runner.cancelAll(); });
        QCOMPARE(errorOf(std::move(first)), QStringLiteral("first\nFFmpeg cancelled"));
        QCOMPARE(errorOf(std::move(second)), QStringLiteral("second\nFFmpeg cancelled"));
        QCOMPARE(runner.activeCount(), 0);
    }

    void destroyingTheRunnerEndsItsRuns_data() { addThreadRows(); }

    void destroyingTheRunnerEndsItsRuns()
    {
        QFETCH(bool, offThread);
        requireFifo();
        auto *runner = new PcFfmpegRunner(shortLimits(10min, 10min, offThread));
        auto run = runner->_runFfmpeg(silentArguments(), kFailure);
        // Deleting the runner while a run is pending must fail that run as cancelled rather than
        // leave its task waiting forever.
        QTimer::singleShot(100ms, [runner] { delete runner; });
        QCOMPARE(errorOf(std::move(run)), kFailure + QStringLiteral("\nFFmpeg cancelled"));
    }

    // A runner on its own thread takes its processes with it: once it is destroyed none is left,
    // not even unreaped.
    void destroyingAnOffThreadRunnerReapsItsProcesses()
    {
#ifdef Q_OS_LINUX
        auto *runner = new PcFfmpegRunner(shortLimits(10min, 10min, true));
        auto first = runner->_runSupervised(QStringLiteral("sleep"), {QStringLiteral("600")}, QStringLiteral("first"));
        auto second = runner->_runSupervised(QStringLiteral("sleep"), {QStringLiteral("600")}, QStringLiteral("second"));
        QCOMPARE(runner->activeCount(), 2);
        // Waits up to 30 s for both sleep children to appear, since off-thread starts can lag
        // behind the request.
        QTRY_COMPARE_WITH_TIMEOUT(ChildProcesses::countNamed(QStringLiteral("sleep")), 2, 30000);
        delete runner;
        // Checked at once, with no waiting: the destructor must have killed and reaped both
        // children before it returned.
        QCOMPARE(ChildProcesses::countNamed(QStringLiteral("sleep")), 0);
        QCOMPARE(errorOf(std::move(first)), QStringLiteral("first\nFFmpeg cancelled"));
        QCOMPARE(errorOf(std::move(second)), QStringLiteral("second\nFFmpeg cancelled"));
#else
        QSKIP("reads child processes from /proc");
#endif
    }

    // A cancel that comes before the process has even started still ends the run as cancelled.
    void cancelRightAfterAskingEndsTheRun_data() { addThreadRows(); }

    void cancelRightAfterAskingEndsTheRun()
    {
        QFETCH(bool, offThread);
#ifdef Q_OS_UNIX
        PcFfmpegRunner runner(shortLimits(10min, 10min, offThread));
        auto run = runner._runSupervised(QStringLiteral("sleep"), {QStringLiteral("600")}, QStringLiteral("early"));
        // Cancelled synchronously, before any event-loop turn, so the process may not have started
        // yet.
        runner.cancelAll();
        QCOMPARE(errorOf(std::move(run)), QStringLiteral("early\nFFmpeg cancelled"));
        QCOMPARE(runner.activeCount(), 0);
        // The sleep child can still be started and killed after the run is already reported, so
        // the count is polled until none is left.
        QTRY_COMPARE_WITH_TIMEOUT(ChildProcesses::countNamed(QStringLiteral("sleep")), 0, 30000);
#else
        QSKIP("uses the Unix sleep program");
#endif
    }

    // Each run has its own watch: a silent run stalls while a busy one finishes.
    void concurrentRunsAreWatchedApart_data() { addThreadRows(); }

    void concurrentRunsAreWatchedApart()
    {
        QFETCH(bool, offThread);
        requireFifo();
        // With a 1.5 s stall threshold, the busy run's 0.1 s progress keeps it alive for its two
        // seconds. The silent run beside it must be killed on its own watch.
        PcFfmpegRunner runner(shortLimits(10min, 1500ms, offThread));
        auto silent = runner._runFfmpeg(silentArguments(), QStringLiteral("silent"));
        auto busy = runner._runFfmpeg(progressArguments(QStringLiteral("2")), QStringLiteral("busy"));
        // The busy run must succeed even though the silent run stalls during the same two seconds.
        await(std::move(busy));
        QVERIFY(errorOf(std::move(silent)).startsWith(QStringLiteral("silent") + kStallText));
    }

    // A process killed by a signal is no success, whatever exit code the platform reports.
    void crashedProgramFails_data() { addThreadRows(); }

    void crashedProgramFails()
    {
        QFETCH(bool, offThread);
#ifdef Q_OS_UNIX
        PcFfmpegRunner runner(defaultLimits(offThread));
        // The child prints "partial" with a flush and then sends itself SIGKILL. The message
        // carries "FFmpeg crashed" followed by that captured output.
        const QString message = errorOf(runner._runSupervised(
            QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import os, signal; print('partial', flush=True); os.kill(os.getpid(), signal.SIGKILL)")},
            kFailure));
        QCOMPARE(message, kFailure + QStringLiteral("\nFFmpeg crashed\npartial"));
#else
        QSKIP("uses a Unix signal");
#endif
    }

    // The probe has no time limit, so cancelling is its only way out of a source that never delivers.
    void cancelEndsAProbe_data() { addThreadRows(); }

    void cancelEndsAProbe()
    {
        QFETCH(bool, offThread);
        requireFifo();
        PcFfmpegRunner runner(defaultLimits(offThread));
        // Probing the FIFO blocks on open, and only cancelAll ends it here. The probe's cancel
        // message carries no caller prefix.
        auto probe = runner._readDurationSec(m_fifo);
        QTimer::singleShot(100ms, &runner, [&runner] { runner.cancelAll(); });
        QCOMPARE(errorOf(std::move(probe)), QStringLiteral("FFprobe cancelled"));
        QCOMPARE(runner.activeCount(), 0);
    }

    void readDurationSec_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        // Rows where low equals high expect exactly 1.0, returned for unreadable or absent files
        // instead of an error.
        QTest::newRow("0.5 s video") << "short.mp4" << 0.4 << 0.7;
        QTest::newRow("60 s video") << "long.mp4" << 59.0 << 61.0;
        QTest::newRow("name starting with a dash") << "-dash clip.mp4" << 0.4 << 0.7;
        QTest::newRow("corrupt file") << "corrupt.mp4" << 1.0 << 1.0;
        QTest::newRow("empty file") << "empty.mp4" << 1.0 << 1.0;
        QTest::newRow("missing file") << "missing.mp4" << 1.0 << 1.0;
    }

    void readDurationSec()
    {
        QFETCH(QString, file);
        QFETCH(double, low);
        QFETCH(double, high);
        // Relative names, so a leading dash would reach FFprobe as an option without the absolute path.
        const QString previous = QDir::currentPath();
        // The scope guard restores the working directory even when a later QVERIFY returns early.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
        PcFfmpegRunner runner;
        const double seconds = await(runner._readDurationSec(file));
        QVERIFY2(seconds >= low && seconds <= high, qPrintable(QString::number(seconds)));
    }

    void parseDurationOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<double>("expected");
        QTest::newRow("decimal") << "12.345000\n" << 12.345;
        QTest::newRow("padded") << "  0.5 \r\n" << 0.5;
        // Any output that is not a single finite positive number yields 1.0, including N/A, empty,
        // zero, negative, nan, inf and two lines. Whitespace around one value is trimmed, so "
        // 0.5 \r\n" gives 0.5.
        QTest::newRow("N/A") << "N/A\n" << 1.0;
        QTest::newRow("nothing") << "" << 1.0;
        QTest::newRow("zero") << "0.000000" << 1.0;
        QTest::newRow("negative") << "-3" << 1.0;
        QTest::newRow("not a number") << "nan" << 1.0;
        QTest::newRow("infinite") << "inf" << 1.0;
        QTest::newRow("two lines") << "3.0\n4.0" << 1.0;
    }

    void parseDurationOutput()
    {
        QFETCH(QString, output);
        QFETCH(double, expected);
        // QCOMPARE compares doubles fuzzily, so 12.345 parsed from text matches the literal.
        QCOMPARE(PcFfmpegRunner::parseDurationOutput(output), expected);
    }
};

QTEST_GUILESS_MAIN(TestPcFfmpegBin)
#include "test_pc_ffmpeg_bin.moc"
