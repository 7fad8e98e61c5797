#pragma once

#include "editor/editor_enums.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

class EditorExportDialogs;
class EditorProject;
class QProcess;

// Exports the editor project to an MP4: asks for the quality and the file, builds the FFmpeg
// command, runs it with progress and reports the result as a toast. Headless; the screen shows
// its state. FFmpeg writes to a temporary file beside the target, which replaces the target only
// when the run succeeded, so a failed export never leaves a broken file in a good one's place.
class EditorExportController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportingChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
public:
    enum class Outcome { none, succeeded, failed };

    struct Options
    {
        std::function<qint64()> clockMs;        // epoch ms for the suggested file name
        std::function<QString()> fontLocator;   // the font file, empty for none
    };

    EditorExportController(EditorProject &project, EditorExportDialogs &dialogs, QObject *parent = nullptr);
    EditorExportController(EditorProject &project, EditorExportDialogs &dialogs, Options options,
                           QObject *parent = nullptr);
    ~EditorExportController() override;

    bool exporting() const { return m_exporting; }
    double progress() const { return m_progress; }
    // How the last export started by _showExportDialog or _exportProject ended.
    Outcome lastOutcome() const { return m_outcome; }
    // The last lines FFmpeg wrote on standard error in the last run.
    QStringList lastFfmpegLines() const { return m_lastLines; }

    QCoro::Task<void> _showExportDialog();
    QCoro::Task<void> _exportProject(EditorExportPreset preset);
    // The FFmpeg arguments for the project as it is now, asking FFprobe about clip sound.
    QCoro::Task<QStringList> _buildExportArguments(EditorExportPreset preset, QString outputPath);

    // Stops a running export: FFmpeg is killed (or not started when the command is still being
    // built) and the export fails.
    void cancel();

    // Elapsed ms of an FFmpeg stats line ("time=HH:MM:SS.ss"), or nothing.
    static std::optional<double> _elapsedMsFromLine(const QString &line);
    // Removes the lines that are complete (ended by "\r" or "\n") from pending and answers them.
    static QStringList _takeCompleteLines(QString &pending);
    // Progress of an export of totalMs: clamped to 0 .. 0.99 until the run ends.
    static double _progressFor(double elapsedMs, double totalMs);
    static QString _withMp4Extension(const QString &path);
    static QString _suggestedFileName(qint64 epochMs);

    static QString noContentToast();
    static QString failureToast();

signals:
    void exportingChanged(bool exporting);
    void progressChanged(double progress);
    void toast(const QString &text);

private:
    void _setExporting(bool exporting);
    void _setProgress(double progress);
    void _takeStandardError(const QByteArray &chunk, double totalMs);
    void _takeLine(const QString &line, double totalMs);

    EditorProject &m_project;
    EditorExportDialogs &m_dialogs;
    Options m_options;
    bool m_exporting = false;
    double m_progress = 0;
    Outcome m_outcome = Outcome::none;
    QString m_pendingText;
    QStringList m_lastLines;
    QPointer<QProcess> m_process;
    bool m_cancelRequested = false;
};
