#pragma once

#include "editor/ai_storyboard_scene.h"
#include "editor/editor_enums.h"
#include "editor/editor_selection.h"
#include "editor/music_clip.h"
#include "editor/text_clip.h"
#include "editor/visual_clip.h"
#include "editor/visual_timeline_target.h"

#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

// One music-video project as the editor holds it in memory: the frame shape, the media library,
// visual, text and music tracks, the picture adjustments, the text style and the selection.
// Every length and position is derived from the clips on each use, never cached.
class EditorProject
{
public:
    // Microseconds since the epoch; tests freeze it.
    using MicrosecondClock = std::function<qint64()>;

    explicit EditorProject(MicrosecondClock clock = {});

    std::optional<ProjectRatio> ratio;
    QList<VisualClip> mediaLibrary;
    QList<VisualClip> visualClips;
    int visualTrackCount = 1;
    QList<bool> visualTrackMuted{false};
    QList<TextClip> textClips;
    int textTrackCount = 1;
    QList<bool> textTrackMuted{false};
    QList<MusicClip> musicClips;
    bool musicMuted = false;
    double brightness = 0;
    double saturation = 0;
    double contrast = 0;
    double warmth = 0;
    double opacity = 100;
    double textSize = 34;
    double textY = 0.56;
    quint32 textColor = 0xffffffff;
    TextAnimation textAnimation = TextAnimation::fade;
    bool textBold = true;
    QString lyricsInput;
    bool analyzing = false;
    double bpm = 0;
    QList<double> beatTimesMs;
    QString masterPrompt;
    QList<AiStoryboardScene> scenes;
    double timelineZoom = 34;
    EditorSelection selection;

    // --- Identifiers: the prefix and a microsecond stamp that grows even when the clock stands still.
    QString _libraryId(const QString &file);
    QString _timelineId(const QString &file);
    QString _visualId();
    QString _textId();
    QString _lyricLineId(int line);
    QString _aiTextId(int line);
    QString _musicId(const QString &file);

    // --- How clips are made.
    // A photo or video imported into the media library; probedMs is the video's length (0 unknown).
    VisualClip _libraryClip(const QString &file, VisualType type, double probedMs);
    // A library clip placed on the top visual row at the playhead; its effects depend on how many
    // clips are already placed.
    VisualClip _placedClip(const VisualClip &libraryClip, double playheadMs) const;
    VisualClip _placeLibraryClip(const VisualClip &libraryClip, double playheadMs);
    // The second piece of `clip` cut at `localMs` inside it (the first piece is not changed here).
    VisualClip _splitSecondHalf(const VisualClip &clip, double localMs);
    // A text with the project's text style.
    TextClip _newTextClip(const QString &text, double startMs, double endMs, int track);
    MusicClip _musicClip(const QString &file, qint64 durationMs);

    // Effects of a clip placed when `placedBefore` clips exist.
    static ClipTransition _placedTransitionIn(int placedBefore);
    static ClipTransition _placedTransitionOut(int placedBefore);

    // --- Derived values.
    double _visualProjectDurationMs() const;
    double _musicProjectDurationMs() const;
    double _textProjectDurationMs() const;
    double _projectDurationMs() const;
    double _musicProjectPositionMs(double playerPositionMs) const;
    std::optional<VisualTimelineTarget> _targetForProjectMs(double t) const;
    QList<int> _activeVisualIndexes(double positionMs) const;
    QList<int> _activeTextIndexes(double positionMs) const;
    int _timelineSelectedCount() const;
    const VisualClip *_selectedVisual() const;

    // --- Rows.
    void _addVisualTrack();
    bool _removeVisualTrack();
    void _addTextTrack();
    bool _removeTextTrack();

    // --- Fixed tables.
    static std::optional<VisualType> _visualTypeForPath(const QString &path);
    static bool _isMusicPath(const QString &path);
    static QSize _frameSize(ProjectRatio ratio, EditorExportPreset preset);
    static QString _ratioCardTitle(ProjectRatio ratio);
    static QString _ratioCardCaption(ProjectRatio ratio);
    static QString _presetTitle(EditorExportPreset preset);
    static QString _presetSubtitle(ProjectRatio ratio, EditorExportPreset preset);

    static constexpr double kPhotoDisplayMs = 10000;

private:
    qint64 _nextStamp();
    static QString _pathHash(const QString &file);

    MicrosecondClock m_clock;
    qint64 m_lastStamp = 0;
};
