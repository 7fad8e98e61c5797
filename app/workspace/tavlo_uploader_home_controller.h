#pragma once

#include "organizer/pc_media_organizer_result.h"
#include "workspace/export_preset.h"
#include "workspace/media_job.h"
#include "workspace/pc_workspace_edit_settings.h"
#include "workspace/uploader_workspace_rules.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class BackendClient;
class PcCompressionQueue;
class PcFfmpegRunner;

// The upload workspace without its screen: owns the one compression queue of a signed-in window,
// takes the organizer's chosen files, keeps the selection and the edit settings, and makes the
// rail thumbnails. TavloUploaderHome draws it; `organizer upload` drives it headless.
class TavloUploaderHomeController : public QObject
{
    Q_OBJECT
public:
    // How a hand-over of chosen files ended.
    enum class HandOver {
        ignored,  // nothing returned, or no files: nothing changed
        refused,  // a run is active: the list stays, a toast says why
        accepted, // the list was replaced (and the run started with processNow)
    };
    Q_ENUM(HandOver)

    static inline const QString refusedWhileRunningText =
        QStringLiteral("압축이 진행 중이에요. 끝난 뒤 다시 선택해 주세요.");

    // backend must outlive the controller. familyId is the signed-in family. tempDir (default: the
    // system's temporary folder) holds the queue folders and the rail thumbnails.
    TavloUploaderHomeController(BackendClient &backend, QString workerUrl, QString familyId,
                                QString tempDir = QString(), QObject *parent = nullptr);
    ~TavloUploaderHomeController() override;

    PcCompressionQueue &queue() { return *m_queue; }
    const QString &familyId() const;
    const QString &tempDir() const;

    // ---- state (the queue's, read through here) ----
    const QList<MediaJob> &jobs() const;
    int jobCount() const;
    // Null when the list is empty.
    const MediaJob *selectedJob() const;
    int selectedIndex() const;
    bool running() const;
    int currentNumber() const;
    int totalCount() const;
    const QString &statusLine() const;
    const QString &logText() const;
    // The top bar's status line.
    QString topBarStatus() const;
    PcWorkspaceControls controls() const;
    PcWorkspaceMetricInput metricInput() const;

    const PcWorkspaceEditSettings &editSettings() const;
    ExportPreset preset() const;
    double sliderValue(PcWorkspaceSlider slider) const;
    PcPreviewMatrix previewMatrix() const;
    // Changes are refused while a run is active (the controls are disabled then).
    void setPreset(ExportPreset preset);
    void setSliderValue(PcWorkspaceSlider slider, double value);
    // "초기화": the five sliders to 0.
    void resetFilters();

    // ---- open and close ----
    bool isOpen() const { return m_open; }
    // Subscribes to the bus and marks the workspace shown; pending items are taken on the next turn
    // of the event loop (after the page's first frame).
    void open();
    // Unsubscribes, marks the workspace not shown (a run ends after its current step), stops the
    // thumbnails and tells the screen to release its player.
    void close();

    // ---- operations ----
    // The organizer's answer to _pickFiles. With processNow, presetOverride (when given) replaces
    // the p1080 the reset chooses.
    HandOver handOver(std::optional<PcMediaOrganizerResult> result,
                      std::optional<ExportPreset> presetOverride = std::nullopt);
    // "압축 시작" and "압축": runs the queue when jobs exist and no run is active.
    bool startRun();
    // Refused during a run and for a position outside the list.
    bool _selectIndex(int index);
    void _nextVideo();
    void _previousVideo();
    // Asks the screen to open and play the selected job's source when it exists.
    void _openSelectedVideo();

    // Makes the rail thumbnails of the current list, one FFmpeg at a time. Each lands on the job
    // it was made for, and only while that list is still the current one.
    QCoro::Task<void> _generateThumbnails();
    bool thumbnailsRunning() const { return m_thumbnailRuns > 0; }
    // Off: hand-overs make no rail thumbnails (headless commands have no rail).
    void setThumbnailsEnabled(bool enabled) { m_thumbnailsEnabled = enabled; }

signals:
    // Any of the state above changed.
    void changed();
    void jobChanged(int index);
    void editSettingsChanged();
    // The screen opens `path` in its preview player and plays it.
    void videoOpenRequested(const QString &path);
    // The screen shows `text` as a toast for `msecs`.
    void toastRequested(const QString &text, int msecs);
    void opened();
    // The screen releases its player.
    void closed();
    // A _generateThumbnails pass ended (finished, stopped or overtaken by a new list).
    void thumbnailsFinished();

private:
    void startThumbnails();
    void stopThumbnails();
    // Deletes the rail thumbnails made for lists other than the current one (all of them with `all`).
    void removeOldThumbnails(bool all);
    void onQueueChanged();

    std::unique_ptr<PcCompressionQueue> m_queue;
    PcFfmpegRunner *m_thumbnailRunner = nullptr;
    bool m_open = false;
    bool m_thumbnailsEnabled = true;
    int m_thumbnailRuns = 0;
    // Bumped when the page closes: every thumbnail pass older than this stops.
    quint64 m_thumbnailEpoch = 0;
    // Thumbnails this workspace wrote, with the list generation each belongs to.
    QList<std::pair<quint64, QString>> m_thumbnailFiles;
    quint64 m_seenGeneration = 0;
};
