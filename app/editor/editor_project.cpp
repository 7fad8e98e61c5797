/*
 * Builds and queries the in-memory project. It mints unique ids and makes library, placed, split
 * and text clips from the project's current defaults. On every call it works out lengths, playhead
 * targets and the clips visible at a moment from the clip lists. Every id comes from _nextStamp,
 * so the methods that make ids are non-const; _placedClip is const, so _placeLibraryClip adds the
 * id. Row counts and their mute lists change together, so each row keeps one mute flag. The static
 * tables map file suffixes to media kinds, and ratio and preset pairs to frame sizes and card
 * texts.
 */
#include "editor/editor_project.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

EditorProject::EditorProject(MicrosecondClock clock)
    : m_clock(std::move(clock))
{
    // An empty clock falls back to wall time in microseconds: milliseconds since the epoch times
    // 1000.
    if (!m_clock)
        m_clock = [] { return QDateTime::currentMSecsSinceEpoch() * 1000; };
}

qint64 EditorProject::_nextStamp()
{
    // Two clips made within one clock tick (a batch import) must not share an id: the playlist and
    // the selection find entries by id.
    m_lastStamp = std::max(m_clock(), m_lastStamp + 1);
    // For example, a clock stuck at 5000 gives 5000, then 5001, then 5002. A clock that jumps back
    // is overridden until it passes the last stamp again.
    return m_lastStamp;
}

QString EditorProject::_pathHash(const QString &file)
{
    // Seed 0 makes the same path string give the same number, so ids made for one file share their
    // tail and differ only in the stamp.
    return QString::number(qHash(file, 0));
}

QString EditorProject::_libraryId(const QString &file)
{
    return QStringLiteral("library_%1_%2").arg(_nextStamp()).arg(_pathHash(file));
}

QString EditorProject::_timelineId(const QString &file)
{
    return QStringLiteral("timeline_%1_%2").arg(_nextStamp()).arg(_pathHash(file));
}

QString EditorProject::_visualId()
{
    return QStringLiteral("visual_%1").arg(_nextStamp());
}

QString EditorProject::_textId()
{
    return QStringLiteral("text_%1").arg(_nextStamp());
}

QString EditorProject::_lyricLineId(int line)
{
    return QStringLiteral("text_%1_%2").arg(_nextStamp()).arg(line);
}

QString EditorProject::_aiTextId(int line)
{
    return QStringLiteral("ai_text_%1_%2").arg(_nextStamp()).arg(line);
}

QString EditorProject::_musicId(const QString &file)
{
    return QStringLiteral("%1_%2").arg(_nextStamp()).arg(_pathHash(file));
}

VisualClip EditorProject::_libraryClip(const QString &file, VisualType type, double probedMs)
{
    VisualClip clip;
    clip.id = _libraryId(file);
    clip.file = file;
    clip.type = type;
    // A photo always gets the fixed 10000 ms display length and ignores probedMs. A video gets its
    // probed length with a 1000 ms floor, so an unknown length (0) becomes 1000 ms.
    clip.sourceDurationMs = type == VisualType::image ? kPhotoDisplayMs : std::max(1000.0, probedMs);
    clip.trimEndMs = clip.sourceDurationMs;
    clip.thumbnailLoading = type == VisualType::video;
    return clip;
}

ClipTransition EditorProject::_placedTransitionIn(int placedBefore)
{
    // Picks entries 1 to 10 of the transition list and never index 0, so the list needs at least
    // eleven entries. For example, with 12 clips placed, 12 % 10 + 1 picks entry 3.
    return EditorEnums::clipTransitions().at((placedBefore % 10) + 1);
}

ClipTransition EditorProject::_placedTransitionOut(int placedBefore)
{
    // Runs three entries ahead of the in-transition: with 12 placed, (15 % 10) + 1 picks entry 6
    // while the in-transition takes entry 3.
    return EditorEnums::clipTransitions().at(((placedBefore + 3) % 10) + 1);
}

VisualClip EditorProject::_placedClip(const VisualClip &libraryClip, double playheadMs) const
{
    VisualClip clip;
    clip.file = libraryClip.file;
    clip.type = libraryClip.type;
    clip.thumbnail = libraryClip.thumbnail;
    clip.track = visualTrackCount - 1;
    clip.timelineStartMs = playheadMs;
    clip.sourceDurationMs = libraryClip.sourceDurationMs;
    clip.trimStartMs = 0;
    // A photo shows for 10000 ms whatever length the library copy holds; a video shows its whole
    // source.
    clip.trimEndMs = libraryClip.type == VisualType::image ? kPhotoDisplayMs : libraryClip.sourceDurationMs;
    // The count before this clip is appended picks the effects, so the n-th placement (counting
    // from 0) uses n.
    const int placedBefore = static_cast<int>(visualClips.size());
    clip.transitionIn = _placedTransitionIn(placedBefore);
    clip.transitionOut = _placedTransitionOut(placedBefore);
    return clip;
}

VisualClip EditorProject::_placeLibraryClip(const VisualClip &libraryClip, double playheadMs)
{
    VisualClip clip = _placedClip(libraryClip, playheadMs);
    // The id is added here because drawing a stamp changes m_lastStamp, which the const
    // _placedClip cannot do.
    clip.id = _timelineId(clip.file);
    return clip;
}

VisualClip EditorProject::_splitSecondHalf(const VisualClip &clip, double localMs)
{
    VisualClip second;
    second.id = _visualId();
    second.file = clip.file;
    second.type = clip.type;
    second.thumbnail = clip.thumbnail;
    second.track = clip.track;
    second.timelineStartMs = clip.timelineStartMs + localMs;
    // A video keeps its source and moves its trim start by the cut. A clip at 1000 ms, trimmed
    // 2000 to 8000 and cut at localMs 1500, gives a second piece that starts at 2500 ms and plays
    // source 3500 to 8000.
    if (clip.type == VisualType::video) {
        second.sourceDurationMs = clip.sourceDurationMs;
        second.trimStartMs = clip.trimStartMs + localMs;
        second.trimEndMs = clip.trimEndMs;
    } else {
        // A photo has no source position, so the second piece gets a length equal to the visible
        // time left after localMs.
        const double display = clip.visibleDurationMs() - localMs;
        second.sourceDurationMs = display;
        second.trimEndMs = display;
    }
    return second;
}

TextClip EditorProject::_newTextClip(const QString &text, double startMs, double endMs, int track)
{
    TextClip clip;
    clip.id = _textId();
    clip.text = text;
    clip.startMs = startMs;
    clip.endMs = endMs;
    clip.track = track;
    // Style fields copy the project's text defaults at creation; later style changes do not reach
    // this clip.
    clip.animation = textAnimation;
    clip.fontSize = textSize;
    clip.y = textY;
    clip.color = textColor;
    clip.bold = textBold;
    return clip;
}

MusicClip EditorProject::_musicClip(const QString &file, qint64 durationMs)
{
    return MusicClip{_musicId(file), file, durationMs};
}

double EditorProject::_visualProjectDurationMs() const
{
    // The visual length is the latest clip end across all rows; gaps and overlaps do not add up.
    double end = 0;
    for (const VisualClip &clip : visualClips)
        end = std::max(end, clip.endMs());
    return end;
}

double EditorProject::_musicProjectDurationMs() const
{
    // Music clips are counted back to back, so their lengths add: 3000 and 4000 ms give 7000 ms.
    double sum = 0;
    for (const MusicClip &clip : musicClips)
        sum += static_cast<double>(clip.durationMs);
    return sum;
}

double EditorProject::_textProjectDurationMs() const
{
    double end = 0;
    for (const TextClip &clip : textClips) {
        if (!clip.awaitingSync)
            end = std::max(end, clip.endMs);
    }
    return end;
}

double EditorProject::_projectDurationMs() const
{
    // The project lasts as long as its longest part; with no clips at all it is 0.
    return std::max({_visualProjectDurationMs(), _musicProjectDurationMs(), _textProjectDurationMs()});
}

double EditorProject::_musicProjectPositionMs(double playerPositionMs) const
{
    const int current = selection.currentMusic;
    if (current < 0 || current >= musicClips.size())
        return 0;
    double before = 0;
    for (int i = 0; i < current; ++i)
        before += static_cast<double>(musicClips.at(i).durationMs);
    // The player only knows the position inside the current song, so the lengths of all earlier
    // songs are added first. Lengths 3000 and 4000, current 2 and player at 500 give 7500.
    return before + playerPositionMs;
}

std::optional<VisualTimelineTarget> EditorProject::_targetForProjectMs(double t) const
{
    const double visualEnd = _visualProjectDurationMs();
    // Empty projects and positions outside [0, visual end) have no target.
    if (visualClips.isEmpty() || visualEnd <= 0 || t < 0 || t >= visualEnd)
        return std::nullopt;
    const QList<int> active = _activeVisualIndexes(t);
    if (active.isEmpty())
        return std::nullopt;
    // After the track sort, the last index is the top-most clip; the offset is t measured from
    // that clip's timeline start.
    const int index = active.last();
    return VisualTimelineTarget{index, t - visualClips.at(index).timelineStartMs};
}

QList<int> EditorProject::_activeVisualIndexes(double positionMs) const
{
    QList<int> indexes;
    for (int i = 0; i < visualClips.size(); ++i) {
        const VisualClip &clip = visualClips.at(i);
        // The interval is half-open: a clip ending at 5000 ms is not active at 5000, so
        // back-to-back clips never both match.
        if (clip.timelineStartMs <= positionMs && positionMs < clip.endMs())
            indexes.append(i);
    }
    // Higher rows cover lower ones; within a row the later clip in the list wins.
    std::stable_sort(indexes.begin(), indexes.end(),
                     [this](int a, int b) { return visualClips.at(a).track < visualClips.at(b).track; });
    return indexes;
}

QList<int> EditorProject::_activeTextIndexes(double positionMs) const
{
    QList<int> indexes;
    for (int i = 0; i < textClips.size(); ++i) {
        const TextClip &clip = textClips.at(i);
        // value() falls back to false, so a row with no flag counts as not muted.
        if (clip.awaitingSync || textTrackMuted.value(clip.track, false))
            continue;
        if (clip.startMs <= positionMs && positionMs < clip.endMs)
            indexes.append(i);
    }
    std::stable_sort(indexes.begin(), indexes.end(),
                     [this](int a, int b) { return textClips.at(a).track < textClips.at(b).track; });
    return indexes;
}

int EditorProject::_timelineSelectedCount() const
{
    return static_cast<int>(selection.selectedTexts.size() + selection.selectedVisuals.size() +
                            selection.selectedMusic.size());
}

const VisualClip *EditorProject::_selectedVisual() const
{
    const int index = selection.selectedVisual;
    // Returns null for -1 or any index past the end. The pointer points into visualClips and may
    // go stale when that list changes.
    if (index < 0 || index >= visualClips.size())
        return nullptr;
    return &visualClips.at(index);
}

namespace {

// Drops the top row: its clips (and any above it) move to the new top row.
template <typename Clip>
bool removeTopRow(int &count, QList<bool> &muted, QList<Clip> &clips)
{
    if (count <= 1)
        return false;
    // With 3 rows, clips on row 2 or above drop to row 1. The removed row's clips join the new top
    // row instead of being deleted.
    const int newTop = std::max(0, count - 2);
    for (Clip &clip : clips) {
        if (clip.track >= count - 1)
            clip.track = newTop;
    }
    --count;
    // The mute list loses its last flag to stay at one per row; an empty list is left alone.
    if (!muted.isEmpty())
        muted.removeLast();
    return true;
}

} // namespace

void EditorProject::_addVisualTrack()
{
    ++visualTrackCount;
    visualTrackMuted.append(false);
}

bool EditorProject::_removeVisualTrack()
{
    return removeTopRow(visualTrackCount, visualTrackMuted, visualClips);
}

void EditorProject::_addTextTrack()
{
    ++textTrackCount;
    textTrackMuted.append(false);
}

bool EditorProject::_removeTextTrack()
{
    return removeTopRow(textTrackCount, textTrackMuted, textClips);
}

std::optional<VisualType> EditorProject::_visualTypeForPath(const QString &path)
{
    // Only the text after the last dot counts, lowercased, so "Clip.MP4" is a video and
    // "a.mp4.txt" is neither.
    const QString suffix = QFileInfo(path).suffix().toLower();
    static const QStringList photos{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                    QStringLiteral("webp"), QStringLiteral("bmp")};
    static const QStringList videos{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                    QStringLiteral("avi"), QStringLiteral("mkv"), QStringLiteral("webm")};
    if (photos.contains(suffix))
        return VisualType::image;
    if (videos.contains(suffix))
        return VisualType::video;
    return std::nullopt;
}

bool EditorProject::_isMusicPath(const QString &path)
{
    static const QStringList music{QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("m4a"),
                                   QStringLiteral("aac"), QStringLiteral("flac"), QStringLiteral("ogg")};
    return music.contains(QFileInfo(path).suffix().toLower());
}

QSize EditorProject::_frameSize(ProjectRatio ratio, EditorExportPreset preset)
{
    // Any ratio other than shorts916 is treated as landscape, and the card texts below follow the
    // same two-way split.
    const QSize fullHd = ratio == ProjectRatio::shorts916 ? QSize(1080, 1920) : QSize(1920, 1080);
    // 4K doubles both sides: 1080 × 1920 becomes 2160 × 3840.
    return preset == EditorExportPreset::uhd4k ? fullHd * 2 : fullHd;
}

QString EditorProject::_ratioCardTitle(ProjectRatio ratio)
{
    return ratio == ProjectRatio::shorts916 ? QStringLiteral("쇼츠 · 릴스 · 틱톡") : QStringLiteral("유튜브 가로 영상");
}

QString EditorProject::_ratioCardCaption(ProjectRatio ratio)
{
    return ratio == ProjectRatio::shorts916 ? QStringLiteral("9:16 · 1080 × 1920") : QStringLiteral("16:9 · 1920 × 1080");
}

QString EditorProject::_presetTitle(EditorExportPreset preset)
{
    return preset == EditorExportPreset::uhd4k ? QStringLiteral("4K") : QStringLiteral("1080p");
}

QString EditorProject::_presetSubtitle(ProjectRatio ratio, EditorExportPreset preset)
{
    const QSize size = _frameSize(ratio, preset);
    // Built from _frameSize, so a landscape 4K project reads "3840 × 2160 · H.264".
    return QStringLiteral("%1 × %2 · H.264").arg(size.width()).arg(size.height());
}
