#pragma once

#include <QCoroTask>
#include <QtGlobal>

#include <optional>

class EditorProject;
struct VisualClip;

// What the preview's players are doing, as the editor sees it. The screen's players and the
// headless playback keep the same state so the timeline operations behave alike in both.
struct EditorPlaybackState
{
    bool projectPlaying = false;
    bool visualPlaying = false;
    bool musicPlaying = false;
    double musicPositionMs = 0;
    double visualPositionMs = 0;  // inside the source for a video, inside the display time for a photo
    int loadedVisual = -1;
    bool musicOpening = false;
    bool visualOpening = false;
    qint64 openGeneration = 0;
    std::optional<double> previewPositionMs; // shown while a seek is in progress
    std::optional<double> scrubPositionMs;   // shown while the playhead is dragged
    std::optional<double> pendingSeekTarget; // set by timeline clicks; play starts there
    qint64 seekRequestCounter = 0;

    bool operator==(const EditorPlaybackState &) const = default;
};

// Where a seek to project time c puts the music: playlist entry `index` at `localMs` inside it.
struct EditorMusicSeek
{
    int index = -1;
    double localMs = 0;

    bool operator==(const EditorMusicSeek &) const = default;
};

// Where a seek puts the visual player: clip `index` opened at `localMs` of its source (a video) or
// of its display time (a photo).
struct EditorVisualSeek
{
    int index = -1;
    double localMs = 0;

    bool operator==(const EditorVisualSeek &) const = default;
};

// The preview's playback as the editor's operations drive it: open clips and songs, seek, play and
// pause. The screen implements it over real media players; EditorHeadlessPlayback plays nothing and
// serves commands and tests. The static functions are the shared decisions both implementations use.
class EditorPlayback
{
public:
    explicit EditorPlayback(EditorProject &project);
    virtual ~EditorPlayback();
    EditorPlayback(const EditorPlayback &) = delete;
    EditorPlayback &operator=(const EditorPlayback &) = delete;

    EditorProject &project() const { return m_project; }
    const EditorPlaybackState &state() const { return m_state; }
    // The editor's operations set the preview position and the pending seek target directly.
    EditorPlaybackState &state() { return m_state; }

    // The playhead: scrub, preview, music or selected-visual position, clamped to the project.
    virtual double _projectPositionMs() const { return _projectPositionFor(m_project, m_state); }

    virtual QCoro::Task<void> _seekProjectMs(double t, std::optional<qint64> requestId = std::nullopt) = 0;
    virtual QCoro::Task<void> _toggleProjectPlay() = 0;
    virtual void _pauseProject() = 0;
    virtual QCoro::Task<void> _openVisualAtIndex(int index, bool autoplay, std::optional<double> localMs = std::nullopt,
                                                 bool updateSelection = false) = 0;
    virtual QCoro::Task<void> _openMusicAtIndex(int index, bool autoplay, double position = 0) = 0;

    // Player operations the editor's operations use directly.
    virtual void _setVisualVolume(int volume) = 0; // 0 or 100
    virtual void _setMusicVolume(int volume) = 0;
    virtual void _seekVisualPlayer(double localMs) = 0;
    virtual void _pauseVisualPlayer() = 0;
    virtual void _pauseMusicPlayer() = 0;
    // Pauses the player and puts its position back to 0; the visual one also forgets its clip.
    virtual void _resetVisualPlayer() = 0;
    virtual void _resetMusicPlayer() = 0;
    // The visual player's loaded clip is forgotten (the player keeps its media).
    void _forgetLoadedVisual() { m_state.loadedVisual = -1; }

    // --- Shared decisions.
    static double _projectPositionFor(const EditorProject &project, const EditorPlaybackState &state);
    // The playlist entry holding project time c: the first whose end is at or after c, else the
    // last; the local time is rounded to whole ms. Index -1 for an empty playlist.
    static EditorMusicSeek _musicSeekFor(const EditorProject &project, double c);
    // The clip a seek to c opens and where, or nothing (the visual player pauses and forgets).
    static std::optional<EditorVisualSeek> _visualSeekFor(const EditorProject &project, double c);
    // Where a video opens: `localMs` (or its in-point) kept inside its trim range.
    static double _videoOpenLocalMs(const VisualClip &clip, std::optional<double> localMs);
    // Without music: the clip that follows clip `index` on its row, the one with the smallest start
    // among the others starting no earlier than 2 ms before its end (list order on a tie); -1 none.
    static int _nextClipOnTrack(const EditorProject &project, int index);
    // With music: the current song is within 120 ms of its end (songs of unknown length never are).
    static bool _musicBoundaryReached(const EditorProject &project, double musicPositionMs);
    // The visual position after an open: the clamped display time of a photo, the source time of a video.
    static double _visualPositionAfterOpen(const VisualClip &clip, std::optional<double> localMs);

protected:
    EditorProject &m_project;
    EditorPlaybackState m_state;
};
