#pragma once

#include "core/pc_error.h"
#include "core/pc_process_watch.h"
#include "editor/beat_analysis_result.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Runs scripts/analyze_beats.py (under the working directory) with a local Python and reads the
// tempo, beats and energies it prints. Failures are PcErrors whose message is what the editor's
// failure toast shows after its prefix.
class EditorBeatAnalyzer : public QObject
{
    Q_OBJECT
public:
    struct Interpreter
    {
        QString program;
        QStringList leadingArguments; // before the script ("-3" for the Windows launcher)

        bool operator==(const Interpreter &) const = default;
    };

    struct Options
    {
        // A run still going after this is killed and fails, so an analysis cannot hang for good.
        std::chrono::milliseconds timeout = std::chrono::minutes(5);
    };

    explicit EditorBeatAnalyzer(QObject *parent = nullptr);
    explicit EditorBeatAnalyzer(Options options, QObject *parent = nullptr);
    ~EditorBeatAnalyzer() override; // kills a running script

    // <working directory>/scripts/analyze_beats.py
    static QString _scriptPath();
    // The interpreters tried in order: `pythonOverride` (TAVLO_PYTHON) alone when set; else the
    // Windows launcher "py -3" then "python", elsewhere "python3", "/usr/bin/python3", "python".
    static QList<Interpreter> _interpreters(const QString &pythonOverride, bool windows);
    static QList<Interpreter> _interpretersHere();

    // Runs the script on `audioPath`, moving to the next interpreter while one cannot start or exits
    // non-zero; the outcome of the last one that started, or a failure when none could start.
    QCoro::Task<PcProcessWatch::Outcome> _runPythonBeatAnalyzer(QString audioPath);
    // Runs and reads the analysis; throws PcError.
    QCoro::Task<BeatAnalysisResult> _analyzeMusicBeats(QString audioPath);
    // Reads what the script printed and how it ended (exit code -1 for a crash); throws PcError.
    static BeatAnalysisResult _readBeatAnalysis(int exitCode, const QByteArray &standardOutput,
                                                const QByteArray &standardError);

    // Kills a running script; the analysis fails.
    void cancel();

    // The failure of a running or reading rule: how such a message reads in the toast.
    static PcError _failure(const QString &message);
    static QString _timeoutMessage(std::chrono::milliseconds timeout);

private:
    Options m_options;
    QPointer<QProcess> m_process;
    bool m_cancelled = false;
};
