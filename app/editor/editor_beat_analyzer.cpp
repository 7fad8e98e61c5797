/*
 * Runs a Python beat-analysis script as a child process and turns the JSON it prints into a
 * BeatAnalysisResult. _analyzeMusicBeats awaits _runPythonBeatAnalyzer, which tries each
 * interpreter from _interpretersHere in turn under a single-shot kill timer, then passes the exit
 * code and captured output to _readBeatAnalysis. m_process points at the running child so cancel
 * and the destructor can kill it. m_cancelled tells a cancel-kill apart from a timeout-kill and is
 * reset at the start of each run. Every failure reaches the caller as a thrown PcError.
 */
#include "editor/editor_beat_analyzer.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTimer>

#include <memory>

namespace {

// The text of the script's "error" value: a string as it is, anything else as JSON; nothing for null.
std::optional<QString> errorText(const QJsonValue &value)
{
    // Undefined and Null both mean "no error". Every other JSON type becomes text, so a non-string
    // error value still fails the run with a readable message.
    switch (value.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return std::nullopt;
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // A whole number prints without a fraction, so 2.0 gives "2". Any other number prints with
        // 17 significant digits, so 0.5 gives "0.5".
        return number == static_cast<double>(static_cast<qint64>(number)) ? QString::number(static_cast<qint64>(number))
                                                                        : QString::number(number, 'g', 17);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    // Reached only for a type outside the enumerators handled above.
    return std::nullopt;
}

// The numbers of a list, entries of other types skipped.
QList<double> numbersOf(const QJsonValue &value, double scale)
{
    QList<double> numbers;
    // toArray on a missing or non-array value gives an empty array, so such a key yields an empty
    // list rather than an error.
    const QJsonArray array = value.toArray();
    for (const QJsonValue &entry : array) {
        if (entry.isDouble())
            numbers.append(entry.toDouble() * scale);
    }
    return numbers;
}

QString startFailureText(const QString &program, const QStringList &arguments, const QString &startError)
{
    // For example, program "py" with arguments {"-3", "s.py", "a.mp3"} gives "ProcessException:
    // <error>" followed by "  Command: py -3 s.py a.mp3" on a new line.
    return QStringLiteral("ProcessException: %1\n  Command: %2 %3").arg(startError, program, arguments.join(u' '));
}

} // namespace

EditorBeatAnalyzer::EditorBeatAnalyzer(QObject *parent)
    : EditorBeatAnalyzer(Options{}, parent)
{
}

EditorBeatAnalyzer::EditorBeatAnalyzer(Options options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
}

EditorBeatAnalyzer::~EditorBeatAnalyzer()
{
    cancel();
}

void EditorBeatAnalyzer::cancel()
{
    // The flag is set only while a process exists. A cancel with nothing running clears it
    // instead, so it cannot fail a later run.
    m_cancelled = m_process != nullptr;
    if (m_process)
        m_process->kill();
}

QString EditorBeatAnalyzer::_scriptPath()
{
    // Resolved against the current working directory, so the result depends on where the
    // application was started.
    return QDir::toNativeSeparators(QDir(QDir::currentPath()).filePath(QStringLiteral("scripts/analyze_beats.py")));
}

QList<EditorBeatAnalyzer::Interpreter> EditorBeatAnalyzer::_interpreters(const QString &pythonOverride, bool windows)
{
    // An override is tried alone, with no fallback to the default interpreters.
    if (!pythonOverride.isEmpty())
        return {Interpreter{pythonOverride, {}}};
    if (windows)
        return {Interpreter{QStringLiteral("py"), {QStringLiteral("-3")}}, Interpreter{QStringLiteral("python"), {}}};
    // A python3 first on the search path (pyenv) may lack Debian's aubio; the system one has it.
    return {Interpreter{QStringLiteral("python3"), {}}, Interpreter{QStringLiteral("/usr/bin/python3"), {}},
            Interpreter{QStringLiteral("python"), {}}};
}

QList<EditorBeatAnalyzer::Interpreter> EditorBeatAnalyzer::_interpretersHere()
{
#ifdef Q_OS_WIN
    constexpr bool windows = true;
#else
    constexpr bool windows = false;
#endif
    // The variable is trimmed, so a value of only whitespace counts as unset.
    return _interpreters(qEnvironmentVariable("TAVLO_PYTHON").trimmed(), windows);
}

PcError EditorBeatAnalyzer::_failure(const QString &message)
{
    return PcError(QStringLiteral("Exception: ") + message);
}

QString EditorBeatAnalyzer::_timeoutMessage(std::chrono::milliseconds timeout)
{
    const qint64 ms = timeout.count();
    // Whole minutes are shown in minutes, anything else in seconds with decimals: 300000 gives
    // "5분", 90000 gives "90초", 1500 gives "1.5초".
    const QString limit = ms % 60000 == 0 ? QStringLiteral("%1분").arg(ms / 60000)
                                          : QStringLiteral("%1초").arg(QString::number(static_cast<double>(ms) / 1000.0));
    return QStringLiteral("비트 분석이 %1 안에 끝나지 않아 중단했어요.").arg(limit);
}

QCoro::Task<PcProcessWatch::Outcome> EditorBeatAnalyzer::_runPythonBeatAnalyzer(QString audioPath)
{
    const QString script = _scriptPath();
    // Checked once before any interpreter is tried, so a missing script is reported instead of
    // each interpreter's exit code.
    if (!QFileInfo(script).isFile())
        throw _failure(QStringLiteral("비트 분석 파일을 찾지 못했어요.\n") + script);

    // Lets the code detect after the await that this analyzer was destroyed while the process ran.
    const QPointer<EditorBeatAnalyzer> self(this);
    // Cleared so a cancel from an earlier run cannot fail this one.
    m_cancelled = false;
    std::optional<PcProcessWatch::Outcome> lastStarted;
    QString lastStartFailure;
    const QList<Interpreter> interpreters = _interpretersHere();
    for (const Interpreter &interpreter : interpreters) {
        const QStringList arguments = interpreter.leadingArguments + QStringList{script, audioPath};
        // Each attempt gets its own QProcess. The unique_ptr destroys it at the end of the
        // iteration, after its outcome has been copied out.
        auto process = std::make_unique<QProcess>();
        PcProcessWatch watch(*process);
        bool timedOut = false;
        QTimer limit;
        limit.setSingleShot(true);
        // The lambda holds a reference to timedOut. limit is stopped and destroyed in the same
        // iteration as timedOut, so the reference is only used while it exists.
        QObject::connect(&limit, &QTimer::timeout, process.get(), [&timedOut, raw = process.get()] {
            timedOut = true;
            raw->kill();
        });
        // Published so that cancel can kill this attempt while the coroutine is suspended.
        m_process = process.get();
        // The program itself, never a shell: the paths reach the script exactly as they are.
        process->start(interpreter.program, arguments);
        limit.start(m_options.timeout);
        auto waiting = watch.waitForEnd();
        // Suspends until the process ends. That covers a normal exit, a crash, a kill by the timer
        // or cancel, and a failed start.
        co_await std::move(waiting);
        limit.stop();
        // If the analyzer is gone, none of its members may be touched, so the run ends here.
        if (!self)
            throw PcError(QStringLiteral("beat analysis stopped"));
        m_process = nullptr;

        const PcProcessWatch::Outcome &outcome = watch.outcome();
        // Cancel is checked before the timeout, so a run that was both cancelled and timed out
        // reports the cancel.
        if (m_cancelled)
            throw _failure(QStringLiteral("비트 분석을 중단했어요."));
        if (timedOut)
            throw _failure(_timeoutMessage(m_options.timeout));
        // An interpreter that could not start only records its failure text; the loop moves on to
        // the next one.
        if (outcome.failedToStart) {
            lastStartFailure = startFailureText(interpreter.program, arguments, outcome.startError);
            continue;
        }
        lastStarted = outcome;
        // A clean exit ends the search. A non-zero exit or a crash is kept in lastStarted and the
        // next interpreter is tried, so the last started outcome is returned even if it failed.
        if (outcome.exitStatus == QProcess::NormalExit && outcome.exitCode == 0)
            break;
    }
    // No interpreter started at all. The message is the last start failure, without the
    // "Exception: " prefix.
    if (!lastStarted)
        throw PcError(lastStartFailure);
    co_return *lastStarted;
}

BeatAnalysisResult EditorBeatAnalyzer::_readBeatAnalysis(int exitCode, const QByteArray &standardOutput,
                                                         const QByteArray &standardError)
{
    const QString out = QString::fromUtf8(standardOutput).trimmed();
    const QString err = QString::fromUtf8(standardError).trimmed();
    // Empty output means the script printed nothing to read. Its error output explains why when
    // there is any.
    if (out.isEmpty())
        throw _failure(err.isEmpty() ? QStringLiteral("비트 분석 결과가 비어 있어요.") : err);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(out.toUtf8(), &parseError);
    // Output that is not JSON, or is JSON but not an object, is reported along with the raw text.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw _failure(QStringLiteral("비트 분석 결과를 읽지 못했어요.\n") + out);
    const QJsonObject object = document.object();
    const std::optional<QString> error = errorText(object.value(QStringLiteral("error")));

    // Success needs both a zero exit code and an absent or empty "error" value.
    if (exitCode == 0 && (!error || error->isEmpty())) {
        BeatAnalysisResult result;
        const QJsonValue bpm = object.value(QStringLiteral("bpm"));
        // A missing or non-number bpm becomes 0, which the check below rejects.
        result.bpm = bpm.isDouble() ? bpm.toDouble() : 0;
        // The script gives seconds; these become milliseconds, so 1.25 gives 1250.
        result.beatTimesMs = numbersOf(object.value(QStringLiteral("beatTimesSeconds")), 1000);
        result.beatEnergies = numbersOf(object.value(QStringLiteral("beatEnergies")), 1);
        // !(bpm > 0) also rejects NaN. Fewer than four beats counts as a failed analysis.
        if (!(result.bpm > 0) || result.beatTimesMs.size() < 4)
            throw _failure(QStringLiteral("음악의 BPM 또는 비트를 충분히 찾지 못했어요."));
        return result;
    }
    // A non-empty "error" wins over the error output, even when the exit code is 0.
    if (error && !error->isEmpty())
        throw _failure(*error);
    // A script that failed without saying why: its error output, else its exit code.
    throw _failure(err.isEmpty() ? QStringLiteral("analyze_beats.py exited with code %1").arg(exitCode) : err);
}

QCoro::Task<BeatAnalysisResult> EditorBeatAnalyzer::_analyzeMusicBeats(QString audioPath)
{
    auto running = _runPythonBeatAnalyzer(audioPath);
    const PcProcessWatch::Outcome outcome = co_await std::move(running);
    // A crash has no meaningful exit code, so it is passed on as -1.
    const int exitCode = outcome.exitStatus == QProcess::NormalExit ? outcome.exitCode : -1;
    co_return _readBeatAnalysis(exitCode, outcome.standardOutput, outcome.standardError);
}
