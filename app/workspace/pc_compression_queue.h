#pragma once

#include "workspace/export_preset.h"
#include "workspace/media_job.h"
#include "workspace/pc_workspace_edit_settings.h"

#include <QCoroTask>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class BackendClient;
class PcFfmpegRunner;
class PcUploadApi;
class PcUploadService;

// Bit rates of one compression, in bit/s (the budget in bits).
struct PcCompressionRates
{
    qint64 budgetBits = 0;
    qint64 videoBitrate = 0;
    qint64 maxRate = 0;
    qint64 bufferSize = 0;

    friend bool operator==(const PcCompressionRates &, const PcCompressionRates &) = default;
};

// One finished job of a run, as the run reports it: success, or the error text the log keeps.
struct PcCompressionJobResult
{
    int index = -1;
    bool ok = false;
    // The whole error text (FFmpeg's standard error included); empty on success.
    QString error;
    // The job's source file.
    QString file;
    // The claimed server job's row id; empty for a local file.
    QString pendingRowId;

    // One line that says why the job failed (see PcCompressionQueue::failureReason).
    QString reason() const;
};

// The upload workspace's queue: the job list and its status texts, and the run that compresses
// each job with FFmpeg, uploads it, reports claimed server jobs and deletes temporary files. Runs
// headless; a screen follows it through the signals. Everything happens on the event loop.
class PcCompressionQueue : public QObject
{
    Q_OBJECT
public:
    // backend must outlive the queue. familyId is the signed-in family, used for jobs without
    // one of their own. tempDir defaults to the system's temporary folder.
    PcCompressionQueue(BackendClient &backend, QString workerUrl, QString familyId, QString tempDir = QString(),
                       QObject *parent = nullptr);
    ~PcCompressionQueue() override;

    // ---- state ----
    const QList<MediaJob> &jobs() const { return m_jobs; }
    int selectedIndex() const { return m_selectedIndex; }
    bool running() const { return m_running; }
    int currentNumber() const { return m_currentNumber; }
    int totalCount() const { return m_totalCount; }
    const QString &statusLine() const { return m_statusLine; }
    const QString &logText() const { return m_logText; }
    const PcWorkspaceEditSettings &editSettings() const { return m_settings; }
    void setEditSettings(const PcWorkspaceEditSettings &settings);
    const QString &familyId() const { return m_familyId; }
    const QString &tempDir() const { return m_tempDir; }
    int lastRunSucceeded() const { return m_lastRunSucceeded; }
    int lastRunFailed() const { return m_lastRunFailed; }

    // Replaces the job list with local jobs ("대기"); refused while a run is active.
    bool setJobsFromFiles(const QStringList &paths);
    void setSelectedIndex(int index);
    // Bumped whenever the job list is replaced (files chosen, a phone batch taken).
    quint64 listGeneration() const { return m_listGeneration; }
    // Sets job `index`'s thumbnail while the list is still `generation`; answers whether it did.
    bool setJobThumbnail(quint64 generation, int index, const QString &thumbnail);
    // Replaces the status line and the log text (refused while a run is active).
    bool setTexts(const QString &statusLine, const QString &logText);

    // Whether the workspace is still shown. Cleared, a running run ends after its current step
    // and leaves the job list and texts alone.
    void setShown(bool shown);
    bool shown() const { return m_shown; }

    // Takes the bus's pending items on every items-added signal.
    void setAutoConsume(bool on);
    bool autoConsume() const { return m_autoConsume; }

    PcUploadApi &uploadApi() { return *m_api; }
    PcUploadService &uploadService() { return *m_service; }

    // ---- operations ----
    // Starts a run of the current list without waiting for it; errors are logged and signalled.
    void startCompressQueue();
    // Ends the active run once the job in progress has finished (succeeded or failed).
    void requestStopAfterCurrentJob() { m_stopAfterCurrentJob = true; }

    // Kills the FFmpeg compression and the uploads' FFmpeg runs now in progress.
    void cancelCurrentWork();

    QCoro::Task<void> _compressQueue();
    void _consumePendingProcessQueue();
    // Reports a claimed server job as done or failed (the error cut to its limit); never throws.
    QCoro::Task<void> _finishServerJob(MediaJob job, bool ok, QString error = QString());
    // After a success: deletes the compressed output and, for a phone job, the downloaded original.
    static void _cleanupCompletedTempFiles(const MediaJob &job);
    static void showTavloUploadNotification(const QString &body, const QString &title);

    // ---- pure rules ----
    static std::optional<double> _progressFromFfmpegLine(const QString &line, double lengthSec);
    static PcCompressionRates _ratesFor(qint64 sizeBytes, double lengthSec, ExportPreset preset);
    static QString _outputFileName(const QString &sourcePath, ExportPreset preset, qint64 msecsSinceEpoch);
    static QStringList _ffmpegArguments(const QString &sourcePath, const QString &outputPath, double durationSec,
                                        double start, double length, const QString &filterText,
                                        const PcCompressionRates &rates, ExportPreset preset);
    static bool _isPhoneAutoQueue(const QList<MediaJob> &jobs);
    // The line of an error text that says why a job failed: for FFmpeg's standard error, its last
    // meaningful line (not a statistics line or "Conversion failed!"), without a leading
    // "SOURCE: " of the job's own file; else the text's last non-empty line.
    static QString failureReason(const QString &error, const QString &sourcePath = QString());

signals:
    void changed();
    void jobChanged(int index);
    // A local job became the one in progress: the screen opens it in its player.
    void jobOpenRequested(int index);
    // A job of the run ended, after the job list shows it done or failed.
    void jobFinished(const PcCompressionJobResult &result);
    void runFinished(int succeeded, int failed);
    // A run ended as a whole with an error (after its notification).
    void runFailed(const QString &message);

private:
    // What every job of one run shares.
    struct RunPlan
    {
        int count = 0;
        bool phoneQueue = false;
        QString title;
        QString queueFolder;
    };
    // How one job of a run ended.
    struct JobOutcome
    {
        bool ok = false;
        std::optional<QString> error;
        QString errorKind;
        // The queue was closed or hidden meanwhile: the run ends after this job.
        bool stop = false;
    };
    // What a running job shows on the job list and the task overlay.
    struct JobView
    {
        QPointer<PcCompressionQueue> queue;
        int position = 0;
        int overlayIndex = 0;
        int count = 0;
        QString title;
        QString fileName;

        // Moves the job to `progress` (while the queue is shown) and shows `stage`/`message`.
        void show(const QString &stage, const QString &message, double progress, bool overlayWhenHidden) const;
    };

    QCoro::Task<void> _runEntry();
    RunPlan prepareRun();
    QCoro::Task<JobOutcome> processJob(RunPlan plan, int position);
    // Shows job `position` done (or failed) on the job list and answers it.
    MediaJob markJobEnded(int position, bool ok);
    // Compresses job `index` into queueFolder and answers the output file.
    QCoro::Task<QString> _compressOne(int index, QString queueFolder);
    // Uploads the compressed `output` of job `position` and reports a claimed server job done.
    QCoro::Task<void> uploadJob(RunPlan plan, int position, QString output);
    // finish_pc_media_job on `backend`, usable after the queue itself is gone. Never throws.
    static QCoro::Task<void> _reportServerJob(QPointer<BackendClient> backend, MediaJob job, bool ok, QString error);
    void _setJob(int index, const MediaJob &job);
    void _setTexts(const QString &statusLine, const QString &logText);
    void _setStatusLine(const QString &statusLine);

    BackendClient &m_backend;
    QString m_familyId;
    QString m_tempDir;
    std::unique_ptr<PcUploadApi> m_api;
    std::unique_ptr<PcUploadService> m_service;
    std::unique_ptr<PcFfmpegRunner> m_probe;

    QList<MediaJob> m_jobs;
    int m_selectedIndex = 0;
    bool m_running = false;
    int m_currentNumber = 0;
    int m_totalCount = 0;
    QString m_statusLine = QStringLiteral("파일을 선택해 주세요");
    QString m_logText;
    PcWorkspaceEditSettings m_settings;
    bool m_shown = true;
    bool m_autoConsume = false;
    bool m_stopAfterCurrentJob = false;
    int m_lastRunSucceeded = 0;
    int m_lastRunFailed = 0;
    QString m_runTitle;
    QPointer<QProcess> m_ffmpeg;
    QMetaObject::Connection m_busConnection;
    quint64 m_listGeneration = 0;
};

Q_DECLARE_METATYPE(PcCompressionJobResult)
