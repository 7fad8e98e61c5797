#pragma once

#include "editor/editor_playback.h"
#include "editor/editor_project.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// A "+" shown where two visual blocks on one row meet: tapping it selects `laterIndex`.
struct EditorClipJoin
{
    int track = 0;
    int earlierIndex = -1;
    int laterIndex = -1;
    double atMs = 0; // the later block's start

    bool operator==(const EditorClipJoin &) const = default;
};

// Optional fields of one inspector edit of the selected text.
struct EditorTextUpdate
{
    std::optional<QString> text;
    std::optional<double> startMs;
    std::optional<double> endMs;
    std::optional<double> fontSize;
    std::optional<double> y;
    std::optional<quint32> color;
    std::optional<TextAnimation> animation;
    std::optional<bool> bold;
};

// The editor without its screen: owns the project and the preview playback and carries out every
// edit a user makes (import, library and playlist, timeline blocks, inspector, tracks, texts).
// The screen draws what it holds and forwards input; commands and tests drive it directly.
class EditorController : public QObject
{
    Q_OBJECT
public:
    // Makes the preview playback for the project; the headless one when not given.
    using PlaybackFactory = std::function<std::unique_ptr<EditorPlayback>(EditorProject &)>;
    // Shows the system's multi-file dialog for these extensions; empty when cancelled.
    using FilePicker = std::function<QStringList(const QStringList &extensions)>;

    struct Options
    {
        EditorProject::MicrosecondClock clock;
        PlaybackFactory playbackFactory;
        FilePicker filePicker;
    };

    explicit EditorController(QObject *parent = nullptr);
    explicit EditorController(Options options, QObject *parent = nullptr);
    ~EditorController() override;

    EditorProject &project() { return m_project; }
    const EditorProject &project() const { return m_project; }
    EditorPlayback &playback() { return *m_playback; }
    const EditorPlayback &playback() const { return *m_playback; }

    // --- Selection (kept in the project).
    const EditorSelection &selection() const { return m_project.selection; }
    TimelineSelectionType selectionType() const { return m_project.selection.type; }
    int selectedVisualIndex() const { return m_project.selection.selectedVisual; }
    int selectedTextIndex() const { return m_project.selection.selectedText; }
    int currentMusicIndex() const { return m_project.selection.currentMusic; }
    int inspectorTab() const { return m_project.selection.inspectorTab; }
    void setInspectorTab(int tab);
    // The block a move is snapped to another block's edge, -1 when none (drawn highlighted).
    int snappedVisualIndex() const { return m_snappedVisual; }

    // --- Toasts: one at a time, each replacing the last and hidden after 2 seconds.
    void showToast(const QString &text);
    QString currentToast() const { return m_toast; }
    static constexpr int kToastMs = 2000;

    // Operations outside this class that change the project call these so views redraw.
    void notifyProjectChanged() { emit projectChanged(); }
    void notifySelectionChanged() { emit selectionChanged(); }

    // --- Import.
    static const QStringList &_visualPickerExtensions();
    static const QStringList &_musicPickerExtensions();
    QCoro::Task<void> _pickVisualFiles();
    QCoro::Task<void> _pickMusicFile();
    QCoro::Task<void> _addDroppedOrPickedFiles(QStringList files);
    QCoro::Task<void> _addVisualFiles(QStringList files);
    QCoro::Task<void> _addMusicFiles(QStringList files);
    // The same file for the library's duplicate rule: on Windows letter case and slash direction
    // are ignored, elsewhere the canonical paths must be equal.
    static bool _sameMediaPath(const QString &a, const QString &b);

    // Makes the poster frame of a library video and stores it (or the placeholder) when done;
    // clips already placed from it without a picture get it too.
    QCoro::Task<void> _prepareVisualThumbnailOnly(QString libraryClipId);
    // Poster frames queued or being made.
    int pendingPosterFrames() const { return static_cast<int>(m_posterQueue.size()) + m_postersRunning; }
    static constexpr int kMaxPosterJobs = 2;
    // Poster-frame files this controller made; they live in the temporary folder and are deleted
    // with the controller (a poster finished after that is deleted at once).
    const QStringList &posterFiles() const { return m_posterFiles; }

    // --- Library and playlist.
    QCoro::Task<void> _addLibraryClipToTimeline(int libraryIndex);
    void _removeLibraryClip(int libraryIndex);
    void _reorderLibrary(int from, int to);
    QCoro::Task<void> _openMusicAtIndex(int index);
    QCoro::Task<void> _removeMusicAt(int index);
    void _reorderPlaylist(int from, int to);

    // --- Selecting blocks.
    QCoro::Task<void> _selectTimelineVisual(int index, bool seek = true);
    QCoro::Task<void> _selectTimelineText(int index);
    QCoro::Task<void> _selectTimelineAudio(int index);

    // --- Moving, rows and trims (deltas in ms: pixels / zoom x 1000).
    void _moveVisualClipOnTimeline(int index, double deltaMs);
    void _finishMovingVisualClip();
    static constexpr double kSnapMs = 320;
    // The row change of a vertical fling at this speed (pixels per second, downwards positive).
    static int _flingRowChange(double velocityPxPerSecond);
    static constexpr double kFlingPxPerSecond = 40;
    void _moveVisualClipTrack(int index, double velocityPxPerSecond);
    void _moveTextClipTrack(int index, double velocityPxPerSecond);
    void _resizeVisualClipLeft(int index, double deltaMs);
    void _resizeVisualClipRight(int index, double deltaMs);
    QCoro::Task<void> _finishVisualTrim(int index);

    // --- Split, delete, joins, order.
    QCoro::Task<void> _splitTimelineSelectionAtPlayhead();
    static constexpr double kSplitVisualMarginMs = 350;
    static constexpr double kSplitTextMarginMs = 250;
    QCoro::Task<void> _deleteTimelineSelection();
    QCoro::Task<void> _removeSelectedVisual();
    QCoro::Task<void> _moveSelectedVisual(int direction);
    QList<EditorClipJoin> _clipJoins() const;
    static constexpr double kJoinGapMs = 8;
    void _selectClipBoundaryTransition(int laterIndex);
    void _applyAutomaticClipTransitions();

    // --- Media inspector (each does nothing without a selected visual).
    void _setSelectedClipTransition(ClipTransition transition);
    void _setSelectedClipOutTransition(ClipTransition transition);
    void _setSelectedTransitionDuration(double seconds);
    void _setSelectedOutTransitionDuration(double seconds);
    void _setSelectedEffectStrength(double percent);
    void _changeSelectedDuration(double seconds);
    void _changeVideoTrimStart(double seconds);
    void _changeVideoTrimEnd(double seconds);

    // --- Project adjustments.
    void _setBrightness(double value);
    void _setSaturation(double value);
    void _setContrast(double value);
    void _setWarmth(double value);
    void _setOpacity(double value);
    void _resetAdjustments();

    // --- Tracks.
    void _addVisualTrack();
    void _removeVisualTrack();
    void _addTextTrack();
    void _removeTextTrack();
    void _toggleVisualTrackMute(int row);
    void _toggleAudioTrackMute();
    void _toggleTextTrackMute(int row);

    // --- Single texts.
    void _addSingleText();
    void _removeSelectedText();
    void _updateSelectedText(const EditorTextUpdate &update);

signals:
    void projectChanged();
    void selectionChanged();
    void toast(const QString &text);
    void toastHidden();

private:
    void _changed();
    void _selectOnlyVisual(int index);  // the only selected block
    void _markSelectedVisual(int index); // selected visual, keeping the other sets
    QCoro::Task<void> _pickFiles(QStringList extensions);
    void _queuePosterFrame(const QString &libraryClipId);
    void _startPosterFrames();
    QCoro::Task<void> _posterFrameJob(QString libraryClipId);
    VisualClip *_selectedVisualClip();

    EditorProject m_project;
    std::unique_ptr<EditorPlayback> m_playback;
    FilePicker m_filePicker;
    QString m_toast;
    QTimer m_toastTimer;
    int m_snappedVisual = -1;
    QStringList m_posterQueue;
    int m_postersRunning = 0;
    QStringList m_posterFiles;
};

// Moves list[from] to the drop position `to` (0 .. size; reduced by one when moving down).
// False, and nothing moved, for an index out of range.
template <typename T>
bool editorReorder(QList<T> &list, int from, int to)
{
    const int size = static_cast<int>(list.size());
    if (from < 0 || from >= size || to < 0 || to > size)
        return false;
    if (to > from)
        --to;
    if (to == from)
        return true;
    list.move(from, to);
    return true;
}
