/*
 * Holds the editor's project and applies the user's edits to it: importing files into the media
 * library and playlist, and selecting, moving, trimming, splitting and deleting timeline clips. It
 * also handles transitions, colour adjustments, tracks and text. Most methods change m_project and
 * then emit projectChanged or selectionChanged; _changed emits both. Asynchronous methods await
 * m_playback through pcGuarded to open or seek media and usually emit again afterwards. Selection
 * indexes in m_project.selection are adjusted whenever the clip lists shrink or reorder. Video
 * poster frames come from a queue that runs at most kMaxPosterJobs jobs at once, and the poster
 * files it creates are deleted in the destructor.
 */
#include "editor/editor_controller.h"

#include "core/pc_coroutine.h"
#include "editor/editor_headless_playback.h"
#include "editor/editor_inspector_ranges.h"
#include "editor/editor_media_probe.h"
#include "editor/editor_video_thumbnail.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

EditorController::EditorController(QObject *parent)
    : EditorController(Options{}, parent)
{
}

EditorController::EditorController(Options options, QObject *parent)
    : QObject(parent)
    , m_project(std::move(options.clock))
    , m_filePicker(std::move(options.filePicker))
{
    // A caller can supply its own playback through playbackFactory; otherwise a headless playback
    // over the same project is used.
    m_playback = options.playbackFactory ? options.playbackFactory(m_project)
                                         : std::make_unique<EditorHeadlessPlayback>(m_project);
    m_toastTimer.setSingleShot(true);
    m_toastTimer.setInterval(kToastMs);
    // When the single-shot timer fires, the current toast is cleared and toastHidden is emitted.
    connect(&m_toastTimer, &QTimer::timeout, this, [this] {
        m_toast.clear();
        emit toastHidden();
    });
}

EditorController::~EditorController()
{
    // Deletes the poster images this controller generated, as recorded in m_posterFiles.
    for (const QString &file : std::as_const(m_posterFiles))
        QFile::remove(file);
}

void EditorController::setInspectorTab(int tab)
{
    // Setting the same tab again emits nothing.
    if (m_project.selection.inspectorTab == tab)
        return;
    m_project.selection.inspectorTab = tab;
    emit selectionChanged();
}

void EditorController::showToast(const QString &text)
{
    m_toast = text;
    // Restarting the timer gives each new toast the full kToastMs.
    m_toastTimer.start();
    emit toast(text);
}

void EditorController::_changed()
{
    emit projectChanged();
    emit selectionChanged();
}

VisualClip *EditorController::_selectedVisualClip()
{
    const int index = m_project.selection.selectedVisual;
    // -1 or an index left stale by a removal yields null, so callers skip the edit.
    if (index < 0 || index >= m_project.visualClips.size())
        return nullptr;
    return &m_project.visualClips[index];
}

void EditorController::_markSelectedVisual(int index)
{
    EditorSelection &selection = m_project.selection;
    selection.selectedVisual = index;
    // Replaces the visual multi-selection with this clip only. Text and music selections are left
    // alone; _selectOnlyVisual clears those.
    selection.selectedVisuals = {index};
    selection.type = TimelineSelectionType::visual;
}

void EditorController::_selectOnlyVisual(int index)
{
    EditorSelection &selection = m_project.selection;
    selection.selectedTexts.clear();
    selection.selectedMusic.clear();
    _markSelectedVisual(index);
}

namespace {

// A selection set after entry `removed` left its list: later indexes move down by one.
void shiftAfterRemoval(QSet<int> &set, int removed)
{
    // For example, {1, 3, 5} after removing 3 becomes {1, 4}: the removed index drops out and
    // later ones move down.
    QSet<int> shifted;
    for (int index : std::as_const(set)) {
        if (index < removed)
            shifted.insert(index);
        else if (index > removed)
            shifted.insert(index - 1);
    }
    set = shifted;
}

void setPhotoDisplayMs(VisualClip &clip, double ms)
{
    // A photo has no real source length, so its display length serves as source length and trim
    // end, with the trim start at 0.
    clip.sourceDurationMs = ms;
    clip.trimEndMs = ms;
    clip.trimStartMs = 0;
}

bool existingFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

} // namespace

// --- Import.

const QStringList &EditorController::_visualPickerExtensions()
{
    static const QStringList extensions{QStringLiteral("mp4"), QStringLiteral("mov"),  QStringLiteral("m4v"),
                                        QStringLiteral("avi"), QStringLiteral("mkv"),  QStringLiteral("webm"),
                                        QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("webp"), QStringLiteral("bmp")};
    return extensions;
}

const QStringList &EditorController::_musicPickerExtensions()
{
    static const QStringList extensions{QStringLiteral("mp3"), QStringLiteral("wav"),  QStringLiteral("m4a"),
                                        QStringLiteral("aac"), QStringLiteral("flac"), QStringLiteral("ogg")};
    return extensions;
}

QCoro::Task<void> EditorController::_pickFiles(QStringList extensions)
{
    if (!m_filePicker)
        co_return;
    QStringList chosen = m_filePicker(extensions);
    // Paths the picker returned that are not existing files are dropped.
    chosen.removeIf([](const QString &path) { return !existingFile(path); });
    if (!chosen.isEmpty())
        co_await _addDroppedOrPickedFiles(chosen);
}

QCoro::Task<void> EditorController::_pickVisualFiles()
{
    return _pickFiles(_visualPickerExtensions());
}

QCoro::Task<void> EditorController::_pickMusicFile()
{
    return _pickFiles(_musicPickerExtensions());
}

QCoro::Task<void> EditorController::_addDroppedOrPickedFiles(QStringList files)
{
    QStringList visual;
    QStringList music;
    for (const QString &file : std::as_const(files)) {
        // A path recognised as visual is never also treated as music.
        if (EditorProject::_visualTypeForPath(file))
            visual.append(file);
        else if (EditorProject::_isMusicPath(file))
            music.append(file);
    }
    if (visual.isEmpty() && music.isEmpty()) {
        showToast(QStringLiteral("지원하는 영상, 사진, 음악 파일이 아니에요."));
        co_return;
    }
    // Visual files are added before music.
    if (!visual.isEmpty())
        co_await _addVisualFiles(visual);
    if (!music.isEmpty())
        co_await _addMusicFiles(music);
}

bool EditorController::_sameMediaPath(const QString &a, const QString &b)
{
#ifdef Q_OS_WIN
    // On Windows, paths compare case-insensitively after separators are normalised, without
    // resolving links.
    return QDir::fromNativeSeparators(a).compare(QDir::fromNativeSeparators(b), Qt::CaseInsensitive) == 0;
#else
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    const QString canonicalB = QFileInfo(b).canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist, so absolute paths are compared
    // instead.
    if (canonicalA.isEmpty() || canonicalB.isEmpty())
        return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
    return canonicalA == canonicalB;
#endif
}

QCoro::Task<void> EditorController::_addVisualFiles(QStringList files)
{
    QStringList kept;
    for (const QString &file : std::as_const(files)) {
        // Stored as absolute paths, so later comparisons and the library do not depend on the
        // working directory.
        if (existingFile(file) && EditorProject::_visualTypeForPath(file))
            kept.append(QFileInfo(file).absoluteFilePath());
    }
    if (kept.isEmpty())
        co_return;

    QList<VisualClip> made;
    int photos = 0;
    int videos = 0;
    for (const QString &file : std::as_const(kept)) {
        // Files already in the media library are skipped.
        const bool known = std::any_of(m_project.mediaLibrary.cbegin(), m_project.mediaLibrary.cend(),
                                       [&file](const VisualClip &clip) { return _sameMediaPath(clip.file, file); });
        if (known)
            continue;
        const VisualType type = *EditorProject::_visualTypeForPath(file);
        double probedMs = 0;
        if (type == VisualType::video) {
            // A failed probe gives a length of 0.
            const std::optional<qint64> duration = co_await pcGuarded(this, EditorMediaProbe::_durationMs(file));
            probedMs = static_cast<double>(duration.value_or(0));
            ++videos;
        } else {
            ++photos;
        }
        made.append(m_project._libraryClip(file, type, probedMs));
    }
    // Nothing was new, because every kept file was already in the library.
    if (made.isEmpty()) {
        showToast(QStringLiteral("이미 보관함에 들어 있는 파일이에요."));
        co_return;
    }
    m_project.mediaLibrary.append(made);
    for (const VisualClip &clip : std::as_const(made)) {
        // Poster frames are queued only for videos; photos serve as their own image.
        if (clip.type == VisualType::video)
            _queuePosterFrame(clip.id);
    }
    emit projectChanged();
    showToast(QStringLiteral("보관함에 사진 %1개 · 영상 %2개를 넣었어요.").arg(photos).arg(videos));
}

QCoro::Task<void> EditorController::_addMusicFiles(QStringList files)
{
    QStringList kept;
    for (const QString &file : std::as_const(files)) {
        if (existingFile(file) && EditorProject::_isMusicPath(file))
            kept.append(QFileInfo(file).absoluteFilePath());
    }
    if (kept.isEmpty())
        co_return;
    QList<MusicClip> made;
    for (const QString &file : std::as_const(kept)) {
        // Songs are probed one after another. A failed probe gives a length of 0.
        const std::optional<qint64> duration = co_await pcGuarded(this, EditorMediaProbe::_durationMs(file));
        made.append(m_project._musicClip(file, duration.value_or(0)));
    }
    const bool wasEmpty = m_project.musicClips.isEmpty();
    m_project.musicClips.append(made);
    // The first song becomes current only when none was current.
    if (m_project.selection.currentMusic < 0)
        m_project.selection.currentMusic = 0;
    _changed();
    // The first song is opened in the player only when the playlist was empty before this call.
    if (wasEmpty)
        co_await pcGuarded(this, m_playback->_openMusicAtIndex(0, false));
    showToast(QStringLiteral("음악 %1곡을 플레이리스트에 추가했어요.").arg(made.size()));
}

void EditorController::_queuePosterFrame(const QString &libraryClipId)
{
    m_posterQueue.append(libraryClipId);
    _startPosterFrames();
}

void EditorController::_startPosterFrames()
{
    // Starts jobs until kMaxPosterJobs are running or the queue is empty. Each finishing job calls
    // this again.
    while (m_postersRunning < kMaxPosterJobs && !m_posterQueue.isEmpty()) {
        ++m_postersRunning;
        pcDetach(_posterFrameJob(m_posterQueue.takeFirst()), QStringLiteral("EDITOR POSTER"));
    }
}

QCoro::Task<void> EditorController::_posterFrameJob(QString libraryClipId)
{
    try {
        co_await _prepareVisualThumbnailOnly(libraryClipId);
    } catch (const PcCancelled &) {
        co_return; // the controller is gone
    } catch (const std::exception &) {
        // The clip keeps its placeholder.
    }
    // Any other failure still frees the job's slot and starts the next queued job.
    --m_postersRunning;
    _startPosterFrames();
}

QCoro::Task<void> EditorController::_prepareVisualThumbnailOnly(QString libraryClipId)
{
    const auto find = [this, &libraryClipId]() -> VisualClip * {
        for (VisualClip &clip : m_project.mediaLibrary) {
            if (clip.id == libraryClipId)
                return &clip;
        }
        return nullptr;
    };
    // Found by id rather than by index, because the library can be reordered or shortened during
    // the await.
    const VisualClip *clip = find();
    if (!clip || clip->type != VisualType::video)
        co_return;
    const QString file = clip->file;
    const QPointer<EditorController> self(this);
    const std::optional<QString> poster = co_await EditorVideoThumbnail::_generateVideoThumbnail(file);
    // The controller was destroyed during generation. Its destructor has already run, so the new
    // poster file is removed here.
    if (!self) {
        // Made after the controller went: nobody else deletes it.
        if (poster)
            QFile::remove(*poster);
        throw PcCancelled();
    }
    if (poster)
        m_posterFiles.append(*poster);
    // Looked up again because the clip may have been removed while the thumbnail was being made.
    VisualClip *done = find(); // the library may have changed meanwhile
    if (done) {
        done->thumbnail = poster.value_or(QString());
        done->thumbnailLoading = false;
    }
    if (poster) {
        // Timeline clips from the same file that still have no thumbnail get this poster too.
        for (VisualClip &placed : m_project.visualClips) {
            if (placed.file == file && placed.thumbnail.isEmpty())
                placed.thumbnail = *poster;
        }
    }
    emit projectChanged();
}

// --- Library and playlist.

QCoro::Task<void> EditorController::_addLibraryClipToTimeline(int libraryIndex)
{
    if (libraryIndex < 0 || libraryIndex >= m_project.mediaLibrary.size())
        co_return;
    m_playback->_pauseProject();
    const double playhead = m_playback->_projectPositionMs();
    // The new timeline clip is placed at the current playhead.
    m_project.visualClips.append(m_project._placeLibraryClip(m_project.mediaLibrary.at(libraryIndex), playhead));
    const int index = static_cast<int>(m_project.visualClips.size()) - 1;
    _selectOnlyVisual(index);
    m_playback->state().previewPositionMs = playhead;
    // Preview position and pending seek are set before the open, so playback shows the playhead
    // while the media loads.
    m_playback->state().pendingSeekTarget = playhead;
    _changed();
    co_await pcGuarded(this, m_playback->_openVisualAtIndex(index, false, 0.0, true));
    co_await pcGuarded(this, m_playback->_seekProjectMs(playhead));
    _changed();
    showToast(QStringLiteral("주황색 재생선 위치에 타임라인 블록을 추가했어요."));
}

void EditorController::_removeLibraryClip(int libraryIndex)
{
    if (libraryIndex < 0 || libraryIndex >= m_project.mediaLibrary.size())
        return;
    m_project.mediaLibrary.removeAt(libraryIndex);
    emit projectChanged();
}

void EditorController::_reorderLibrary(int from, int to)
{
    if (editorReorder(m_project.mediaLibrary, from, to))
        emit projectChanged();
}

QCoro::Task<void> EditorController::_openMusicAtIndex(int index)
{
    co_await pcGuarded(this, m_playback->_openMusicAtIndex(index, false));
    _changed();
}

void EditorController::_reorderPlaylist(int from, int to)
{
    const int current = m_project.selection.currentMusic;
    // Remembers the current song by id, because its index may change in the reorder.
    const QString currentId = current >= 0 && current < m_project.musicClips.size()
        ? m_project.musicClips.at(current).id
        : QString();
    if (!editorReorder(m_project.musicClips, from, to))
        return;
    // Finds the current song's new index by its id.
    if (!currentId.isEmpty()) {
        for (int i = 0; i < m_project.musicClips.size(); ++i) {
            if (m_project.musicClips.at(i).id == currentId)
                m_project.selection.currentMusic = i;
        }
    }
    _changed();
}

QCoro::Task<void> EditorController::_removeMusicAt(int index)
{
    QList<MusicClip> &songs = m_project.musicClips;
    if (index < 0 || index >= songs.size())
        co_return;
    int &current = m_project.selection.currentMusic;
    const bool wasCurrent = index == current;
    if (wasCurrent)
        m_playback->_pauseMusicPlayer();
    songs.removeAt(index);
    shiftAfterRemoval(m_project.selection.selectedMusic, index);
    // The current index follows the removal. With [A, B, C] and current 1, removing index 0 gives
    // current 0. With current 2, removing index 2 leaves current past the end, so it becomes 1.
    if (songs.isEmpty()) {
        current = -1;
        m_playback->_resetMusicPlayer();
        m_playback->_pauseProject();
    } else if (index < current) {
        --current;
    } else if (current >= songs.size()) {
        current = static_cast<int>(songs.size()) - 1;
    }
    _changed();
    // Only when the current song itself was removed is another song opened in its place.
    if (wasCurrent && !songs.isEmpty()) {
        co_await pcGuarded(this, m_playback->_openMusicAtIndex(current, false));
        _changed();
    }
}

// --- Selecting.

QCoro::Task<void> EditorController::_selectTimelineVisual(int index, bool seek)
{
    if (index < 0 || index >= m_project.visualClips.size())
        co_return;
    _selectOnlyVisual(index);
    m_project.selection.inspectorTab = 0;
    _changed();
    if (!seek)
        co_return;
    // Copied because the awaits below may change the clip list.
    const VisualClip clip = m_project.visualClips.at(index);
    // Videos open at their trim in-point, photos at 0.
    const double inPoint = clip.type == VisualType::video ? clip.trimStartMs : 0.0;
    co_await pcGuarded(this, m_playback->_openVisualAtIndex(index, false, inPoint));
    co_await pcGuarded(this, m_playback->_seekProjectMs(clip.timelineStartMs));
    _changed();
}

QCoro::Task<void> EditorController::_selectTimelineText(int index)
{
    if (index < 0 || index >= m_project.textClips.size())
        co_return;
    EditorSelection &selection = m_project.selection;
    selection.selectedVisuals.clear();
    selection.selectedMusic.clear();
    selection.selectedTexts = {index};
    selection.type = TimelineSelectionType::text;
    selection.selectedText = index;
    // Text selection shows inspector tab 1; visual selection uses tab 0.
    selection.inspectorTab = 1;
    _changed();
    co_await pcGuarded(this, m_playback->_seekProjectMs(m_project.textClips.at(index).startMs));
    _changed();
}

QCoro::Task<void> EditorController::_selectTimelineAudio(int index)
{
    if (index < 0 || index >= m_project.musicClips.size())
        co_return;
    EditorSelection &selection = m_project.selection;
    selection.selectedVisuals.clear();
    selection.selectedTexts.clear();
    selection.selectedMusic = {index};
    selection.type = TimelineSelectionType::audio;
    selection.selectedText = -1;
    double start = 0;
    // A song's project start is the sum of the lengths before it. With lengths 3000 and 4000,
    // index 2 starts at 7000.
    for (int i = 0; i < index; ++i)
        start += static_cast<double>(m_project.musicClips.at(i).durationMs);
    _changed();
    co_await pcGuarded(this, m_playback->_seekProjectMs(start));
    _changed();
}

// --- Moving, rows and trims.

void EditorController::_moveVisualClipOnTimeline(int index, double deltaMs)
{
    if (index < 0 || index >= m_project.visualClips.size())
        return;
    VisualClip &clip = m_project.visualClips[index];
    // The new start never goes below 0.
    const double candidate = std::max(0.0, clip.timelineStartMs + deltaMs);
    const double length = clip.visibleDurationMs();
    std::optional<double> snapped;
    // The first clip on the same track within kSnapMs wins. Either this clip's start snaps to that
    // clip's end, or this clip's end snaps to that clip's start.
    for (int i = 0; i < m_project.visualClips.size() && !snapped; ++i) {
        const VisualClip &other = m_project.visualClips.at(i);
        if (i == index || other.track != clip.track)
            continue;
        const double start = other.timelineStartMs;
        const double end = other.endMs();
        if (std::abs(candidate - end) <= kSnapMs)
            snapped = end;
        else if (std::abs(candidate + length - start) <= kSnapMs)
            snapped = std::max(0.0, start - length);
    }
    clip.timelineStartMs = snapped.value_or(candidate);
    _markSelectedVisual(index);
    // Remembered so that _finishMovingVisualClip emits once more after a snapped move.
    m_snappedVisual = snapped ? index : -1;
    _changed();
}

void EditorController::_finishMovingVisualClip()
{
    if (m_snappedVisual < 0)
        return;
    m_snappedVisual = -1;
    emit projectChanged();
}

int EditorController::_flingRowChange(double velocityPxPerSecond)
{
    // A fling below kFlingPxPerSecond in either direction leaves the row unchanged.
    if (velocityPxPerSecond >= kFlingPxPerSecond)
        return 1;
    if (velocityPxPerSecond <= -kFlingPxPerSecond)
        return -1;
    return 0;
}

namespace {

// Moves clips[index] one row in the fling's direction, kept inside the rows; false when nothing moved.
template <typename Clip>
bool flingToRow(QList<Clip> &clips, int index, int rowCount, double velocityPxPerSecond)
{
    const int change = EditorController::_flingRowChange(velocityPxPerSecond);
    if (index < 0 || index >= clips.size() || change == 0)
        return false;
    int &track = clips[index].track;
    // Clamped to the existing rows. A fling at the edge still reports a move.
    track = std::clamp(track + change, 0, rowCount - 1);
    return true;
}

} // namespace

void EditorController::_moveVisualClipTrack(int index, double velocityPxPerSecond)
{
    if (flingToRow(m_project.visualClips, index, m_project.visualTrackCount, velocityPxPerSecond))
        emit projectChanged();
}

void EditorController::_moveTextClipTrack(int index, double velocityPxPerSecond)
{
    if (flingToRow(m_project.textClips, index, m_project.textTrackCount, velocityPxPerSecond))
        emit projectChanged();
}

void EditorController::_resizeVisualClipLeft(int index, double deltaMs)
{
    if (index < 0 || index >= m_project.visualClips.size())
        return;
    VisualClip &clip = m_project.visualClips[index];
    using Ranges = EditorInspectorRanges;
    if (clip.type == VisualType::video) {
        // The left edge may move left only until either the timeline start or the trim start
        // reaches 0. It may move right only while at least kMinClipMs of trimmed video remains.
        const double d = Ranges::_clampUpperWins(deltaMs, -std::min(clip.timelineStartMs, clip.trimStartMs),
                                                 std::max(0.0, clip.trimEndMs - clip.trimStartMs - Ranges::kMinClipMs));
        clip.timelineStartMs += d;
        clip.trimStartMs += d;
    } else {
        // Moving a photo's left edge shortens its display by the same amount, so its right edge
        // stays put.
        const double shown = clip.visibleDurationMs();
        const double d = Ranges::_clampUpperWins(deltaMs, -clip.timelineStartMs,
                                                 std::max(0.0, shown - Ranges::kMinClipMs));
        clip.timelineStartMs += d;
        setPhotoDisplayMs(clip, shown - d);
    }
    _markSelectedVisual(index);
    _changed();
}

void EditorController::_resizeVisualClipRight(int index, double deltaMs)
{
    if (index < 0 || index >= m_project.visualClips.size())
        return;
    VisualClip &clip = m_project.visualClips[index];
    using Ranges = EditorInspectorRanges;
    if (clip.type == VisualType::video) {
        // The video's end stays at least kMinClipMs after its trim start and within the source
        // length.
        clip.trimEndMs = Ranges::_clampUpperWins(clip.trimEndMs + deltaMs, clip.trimStartMs + Ranges::kMinClipMs,
                                                 clip.sourceDurationMs);
    } else {
        // A photo's display length stays between kMinClipMs and kMaxClipMs.
        setPhotoDisplayMs(clip, std::clamp(clip.visibleDurationMs() + deltaMs, Ranges::kMinClipMs, Ranges::kMaxClipMs));
    }
    _markSelectedVisual(index);
    _changed();
}

QCoro::Task<void> EditorController::_finishVisualTrim(int index)
{
    if (index < 0 || index >= m_project.visualClips.size())
        co_return;
    m_playback->_pauseProject();
    const VisualClip clip = m_project.visualClips.at(index);
    const double inPoint = clip.type == VisualType::video ? clip.trimStartMs : 0.0;
    co_await pcGuarded(this, m_playback->_openVisualAtIndex(index, false, inPoint, true));
    co_await pcGuarded(this, m_playback->_seekProjectMs(clip.timelineStartMs));
    _changed();
}

// --- Split, delete, joins, order.

QCoro::Task<void> EditorController::_splitTimelineSelectionAtPlayhead()
{
    const double t = m_playback->_projectPositionMs();
    EditorSelection &selection = m_project.selection;
    switch (selection.type) {
    case TimelineSelectionType::audio:
        showToast(QStringLiteral("음악 자르기는 다음 단계에서 오디오 trim 구조로 연결해야 해요."));
        co_return;
    case TimelineSelectionType::visual: {
        VisualClip *clip = _selectedVisualClip();
        const double local = clip ? t - clip->timelineStartMs : 0;
        const double shown = clip ? clip->visibleDurationMs() : 0;
        // The playhead must lie more than kSplitVisualMarginMs inside both ends of the clip.
        if (!clip || !(local > kSplitVisualMarginMs && local < shown - kSplitVisualMarginMs)) {
            showToast(QStringLiteral("선택한 사진·영상 블록 안쪽에 주황선을 놓아주세요."));
            co_return;
        }
        // The second half is made from the whole clip before the first half is shortened.
        const VisualClip second = m_project._splitSecondHalf(*clip, local);
        if (clip->type == VisualType::video)
            clip->trimEndMs = clip->trimStartMs + local;
        else
            setPhotoDisplayMs(*clip, local);
        // Inserted right after the original, and that second half becomes the selection.
        const int index = selection.selectedVisual + 1;
        m_project.visualClips.insert(index, second);
        _selectOnlyVisual(index);
        m_playback->_pauseProject();
        _changed();
        co_await pcGuarded(this, m_playback->_openVisualAtIndex(index, false));
        _changed();
        showToast(QStringLiteral("사진·영상을 주황선 위치에서 잘랐어요."));
        co_return;
    }
    case TimelineSelectionType::text: {
        const int index = selection.selectedText;
        // The playhead must lie more than kSplitTextMarginMs inside both ends of the text.
        if (index < 0 || index >= m_project.textClips.size() ||
            !(m_project.textClips.at(index).startMs + kSplitTextMarginMs < t &&
              t < m_project.textClips.at(index).endMs - kSplitTextMarginMs)) {
            showToast(QStringLiteral("텍스트 블록 안쪽에 주황선을 놓고 잘라주세요."));
            co_return;
        }
        TextClip &first = m_project.textClips[index];
        // A new id and the same text and style. The second half runs from the playhead to the
        // original end.
        TextClip second;
        second.id = m_project._textId();
        second.text = first.text;
        second.track = first.track;
        second.isLyric = first.isLyric;
        second.animation = first.animation;
        second.fontSize = first.fontSize;
        second.y = first.y;
        second.color = first.color;
        second.bold = first.bold;
        second.startMs = t;
        second.endMs = first.endMs;
        second.awaitingSync = false;
        first.endMs = t;
        m_project.textClips.insert(index + 1, second);
        selection.selectedText = index + 1;
        selection.selectedTexts = {index + 1};
        _changed();
        showToast(QStringLiteral("텍스트를 주황선 위치에서 잘랐어요."));
        co_return;
    }
    case TimelineSelectionType::none:
        break;
    }
    showToast(QStringLiteral("자를 블록을 먼저 선택하세요."));
}

namespace {

// Removes the entries at the given indexes, highest first; indexes out of range are skipped.
template <typename T>
void removeIndexes(QList<T> &list, const QSet<int> &indexes)
{
    // Removing from the highest index down keeps the lower indexes valid: {1, 3} removes 3, then
    // 1.
    QList<int> sorted(indexes.cbegin(), indexes.cend());
    std::sort(sorted.begin(), sorted.end(), std::greater<int>());
    for (int index : std::as_const(sorted)) {
        if (index >= 0 && index < list.size())
            list.removeAt(index);
    }
}

} // namespace

QCoro::Task<void> EditorController::_deleteTimelineSelection()
{
    EditorSelection &selection = m_project.selection;
    if (selection.selectedTexts.isEmpty() && selection.selectedVisuals.isEmpty() && selection.selectedMusic.isEmpty()) {
        showToast(QStringLiteral("타임라인에서 삭제할 블록을 선택하세요."));
        co_return;
    }
    m_playback->_pauseProject();
    // The current song stays current when a song before it goes (its index moves down with it).
    int current = selection.currentMusic;
    // Counted before removal: with current 4 and songs {1, 2} selected, current becomes 2.
    for (int index : std::as_const(selection.selectedMusic)) {
        if (index >= 0 && index < current && index < m_project.musicClips.size())
            --current;
    }
    removeIndexes(m_project.textClips, selection.selectedTexts);
    removeIndexes(m_project.visualClips, selection.selectedVisuals);
    removeIndexes(m_project.musicClips, selection.selectedMusic);

    selection.selectedTexts.clear();
    selection.selectedVisuals.clear();
    selection.selectedMusic.clear();
    selection.type = TimelineSelectionType::none;
    selection.selectedText = m_project.textClips.isEmpty() ? -1 : 0;
    selection.selectedVisual = m_project.visualClips.isEmpty() ? -1 : 0;
    m_playback->_forgetLoadedVisual();
    const int songs = static_cast<int>(m_project.musicClips.size());
    // If the current song itself was removed, the song now at its index, clamped to the list,
    // becomes current.
    selection.currentMusic = songs == 0 ? -1 : std::clamp(current, 0, songs - 1);
    _changed();

    if (songs > 0) {
        co_await pcGuarded(this, m_playback->_openMusicAtIndex(selection.currentMusic, false));
    } else {
        m_playback->_resetMusicPlayer();
    }
    if (!m_project.visualClips.isEmpty())
        co_await pcGuarded(this, m_playback->_openVisualAtIndex(m_project.selection.selectedVisual, false));
    else
        m_playback->_resetVisualPlayer();
    _changed();
}

QCoro::Task<void> EditorController::_removeSelectedVisual()
{
    EditorSelection &selection = m_project.selection;
    const int index = selection.selectedVisual;
    if (index < 0 || index >= m_project.visualClips.size())
        co_return;
    m_playback->_pauseProject();
    m_project.visualClips.removeAt(index);
    shiftAfterRemoval(selection.selectedVisuals, index);
    const int remaining = static_cast<int>(m_project.visualClips.size());
    if (remaining == 0) {
        selection.selectedVisual = -1;
        m_playback->_resetVisualPlayer();
    } else {
        selection.selectedVisual = std::clamp(index, 0, remaining - 1);
        if (selection.type == TimelineSelectionType::visual)
            selection.selectedVisuals = {selection.selectedVisual};
    }
    if (selection.type == TimelineSelectionType::visual && selection.selectedVisuals.isEmpty())
        selection.type = TimelineSelectionType::none;
    _changed();
    if (remaining > 0) {
        co_await pcGuarded(this, m_playback->_openVisualAtIndex(selection.selectedVisual, false));
        _changed();
    }
}

QCoro::Task<void> EditorController::_moveSelectedVisual(int direction)
{
    const int index = m_project.selection.selectedVisual;
    const int other = index + direction;
    // Only a move by one, with both clips inside the list; anything else is ignored.
    if ((direction != -1 && direction != 1) || index < 0 || index >= m_project.visualClips.size() || other < 0 ||
        other >= m_project.visualClips.size())
        co_return;
    m_project.visualClips.swapItemsAt(index, other);
    _selectOnlyVisual(other);
    _changed();
    co_await pcGuarded(this, m_playback->_openVisualAtIndex(other, false));
    _changed();
}

QList<EditorClipJoin> EditorController::_clipJoins() const
{
    QList<EditorClipJoin> joins;
    const QList<VisualClip> &clips = m_project.visualClips;
    // Each track's clips are sorted by start. Neighbours whose gap, or overlap, is at most
    // kJoinGapMs form a join, positioned at the later clip's start.
    for (int track = 0; track < m_project.visualTrackCount; ++track) {
        QList<int> row;
        for (int i = 0; i < clips.size(); ++i) {
            if (clips.at(i).track == track)
                row.append(i);
        }
        // stable_sort keeps list order for clips that start at the same time.
        std::stable_sort(row.begin(), row.end(), [&clips](int a, int b) {
            return clips.at(a).timelineStartMs < clips.at(b).timelineStartMs;
        });
        for (int k = 1; k < row.size(); ++k) {
            const VisualClip &previous = clips.at(row.at(k - 1));
            const VisualClip &next = clips.at(row.at(k));
            if (std::abs(next.timelineStartMs - previous.endMs()) <= kJoinGapMs)
                joins.append({track, row.at(k - 1), row.at(k), next.timelineStartMs});
        }
    }
    return joins;
}

void EditorController::_selectClipBoundaryTransition(int laterIndex)
{
    if (laterIndex < 0 || laterIndex >= m_project.visualClips.size())
        return;
    _selectOnlyVisual(laterIndex);
    m_project.selection.inspectorTab = 0;
    _changed();
    showToast(QStringLiteral("붙은 경계의 +를 눌렀어요. 오른쪽에서 인·아웃 효과를 설정하세요."));
}

void EditorController::_applyAutomaticClipTransitions()
{
    if (m_project.visualClips.isEmpty()) {
        showToast(QStringLiteral("타임라인에 클립을 먼저 추가하세요."));
        return;
    }
    using T = ClipTransition;
    // Ten transitions cycle through the clips. The out transition is offset by 3, so clip 0 gets
    // fade in and colorPulse out.
    static const T pattern[] = {T::fade, T::zoomIn,    T::slideLeft, T::colorPulse, T::zoomOut,
                                T::slideUp, T::spin, T::flash,     T::slideRight, T::slideDown};
    for (int i = 0; i < m_project.visualClips.size(); ++i) {
        VisualClip &clip = m_project.visualClips[i];
        const double shown = clip.visibleDurationMs();
        clip.transitionIn = pattern[i % 10];
        clip.transitionOut = pattern[(i + 3) % 10];
        // For example, a clip shown for 4000 ms gets 640 ms in and 560 ms out. A 1000 ms clip gets
        // the 350 ms floor for both.
        clip.transitionInMs = std::clamp(0.16 * shown, 350.0, 800.0);
        clip.transitionOutMs = std::clamp(0.14 * shown, 350.0, 800.0);
        // Strength cycles 0.75, 0.93, 1.11, 1.29 over every four clips.
        clip.effectStrength = 0.75 + 0.18 * (i % 4);
    }
    emit projectChanged();
    showToast(QStringLiteral("모든 클립에 서로 다른 다이내믹 효과를 적용했어요."));
}

// --- Media inspector.

void EditorController::_setSelectedClipTransition(ClipTransition transition)
{
    if (VisualClip *clip = _selectedVisualClip()) {
        clip->transitionIn = transition;
        emit projectChanged();
    }
}

void EditorController::_setSelectedClipOutTransition(ClipTransition transition)
{
    if (VisualClip *clip = _selectedVisualClip()) {
        clip->transitionOut = transition;
        emit projectChanged();
    }
}

void EditorController::_setSelectedTransitionDuration(double seconds)
{
    if (VisualClip *clip = _selectedVisualClip()) {
        clip->transitionInMs = EditorInspectorRanges::_transitionMsFromSeconds(*clip, seconds);
        emit projectChanged();
    }
}

void EditorController::_setSelectedOutTransitionDuration(double seconds)
{
    if (VisualClip *clip = _selectedVisualClip()) {
        clip->transitionOutMs = EditorInspectorRanges::_transitionMsFromSeconds(*clip, seconds);
        emit projectChanged();
    }
}

void EditorController::_setSelectedEffectStrength(double percent)
{
    if (VisualClip *clip = _selectedVisualClip()) {
        clip->effectStrength = EditorInspectorRanges::_effectStrengthFromPercent(percent);
        emit projectChanged();
    }
}

void EditorController::_changeSelectedDuration(double seconds)
{
    VisualClip *clip = _selectedVisualClip();
    if (!clip)
        return;
    const double ms = EditorInspectorRanges::_durationMsFromSeconds(seconds);
    if (clip->type == VisualType::image)
        setPhotoDisplayMs(*clip, ms);
    else
        clip->trimEndMs = std::min(clip->sourceDurationMs, clip->trimStartMs + ms);
    emit projectChanged();
}

void EditorController::_changeVideoTrimStart(double seconds)
{
    VisualClip *clip = _selectedVisualClip();
    if (!clip || clip->type != VisualType::video)
        return;
    clip->trimStartMs = EditorInspectorRanges::_trimStartMsFromSeconds(*clip, seconds);
    // The visual player jumps to the new in-point so the preview shows it.
    m_playback->_seekVisualPlayer(clip->trimStartMs);
    emit projectChanged();
}

void EditorController::_changeVideoTrimEnd(double seconds)
{
    VisualClip *clip = _selectedVisualClip();
    if (!clip || clip->type != VisualType::video)
        return;
    clip->trimEndMs = EditorInspectorRanges::_trimEndMsFromSeconds(*clip, seconds);
    emit projectChanged();
}

// --- Project adjustments.

void EditorController::_setBrightness(double value)
{
    // Colour adjustments range from -100 to 100; opacity ranges from 0 to 100.
    m_project.brightness = std::clamp(value, -100.0, 100.0);
    emit projectChanged();
}

void EditorController::_setSaturation(double value)
{
    m_project.saturation = std::clamp(value, -100.0, 100.0);
    emit projectChanged();
}

void EditorController::_setContrast(double value)
{
    m_project.contrast = std::clamp(value, -100.0, 100.0);
    emit projectChanged();
}

void EditorController::_setWarmth(double value)
{
    m_project.warmth = std::clamp(value, -100.0, 100.0);
    emit projectChanged();
}

void EditorController::_setOpacity(double value)
{
    m_project.opacity = std::clamp(value, 0.0, 100.0);
    emit projectChanged();
}

void EditorController::_resetAdjustments()
{
    m_project.brightness = 0;
    m_project.saturation = 0;
    m_project.contrast = 0;
    m_project.warmth = 0;
    // These values are the neutral setting for each adjustment.
    m_project.opacity = 100;
    emit projectChanged();
}

// --- Tracks.

void EditorController::_addVisualTrack()
{
    m_project._addVisualTrack();
    emit projectChanged();
}

void EditorController::_removeVisualTrack()
{
    if (m_project._removeVisualTrack())
        emit projectChanged();
}

void EditorController::_addTextTrack()
{
    m_project._addTextTrack();
    emit projectChanged();
}

void EditorController::_removeTextTrack()
{
    if (m_project._removeTextTrack())
        emit projectChanged();
}

void EditorController::_toggleVisualTrackMute(int row)
{
    if (row < 0 || row >= m_project.visualTrackMuted.size())
        return;
    const bool muted = !m_project.visualTrackMuted.at(row);
    m_project.visualTrackMuted[row] = muted;
    // Volume changes only if the loaded clip is a video on the toggled row.
    const int loaded = m_playback->state().loadedVisual;
    if (loaded >= 0 && loaded < m_project.visualClips.size()) {
        const VisualClip &clip = m_project.visualClips.at(loaded);
        if (clip.type == VisualType::video && clip.track == row)
            m_playback->_setVisualVolume(muted ? 0 : 100);
    }
    emit projectChanged();
}

void EditorController::_toggleAudioTrackMute()
{
    m_project.musicMuted = !m_project.musicMuted;
    m_playback->_setMusicVolume(m_project.musicMuted ? 0 : 100);
    emit projectChanged();
}

void EditorController::_toggleTextTrackMute(int row)
{
    if (row < 0 || row >= m_project.textTrackMuted.size())
        return;
    m_project.textTrackMuted[row] = !m_project.textTrackMuted.at(row);
    emit projectChanged();
}

// --- Single texts.

void EditorController::_addSingleText()
{
    const double start = m_playback->_projectPositionMs();
    // A new text goes on the last text track, starting at the playhead and lasting 3000 ms.
    m_project.textClips.append(
        m_project._newTextClip(QStringLiteral("새 텍스트"), start, start + 3000, m_project.textTrackCount - 1));
    m_project.selection.selectedText = static_cast<int>(m_project.textClips.size()) - 1;
    m_project.selection.inspectorTab = 1;
    _changed();
}

void EditorController::_removeSelectedText()
{
    EditorSelection &selection = m_project.selection;
    const int index = selection.selectedText;
    if (index < 0 || index >= m_project.textClips.size())
        return;
    m_project.textClips.removeAt(index);
    // Keep the timeline selection pointing at the same texts.
    shiftAfterRemoval(selection.selectedTexts, index);
    if (selection.type == TimelineSelectionType::text && selection.selectedTexts.isEmpty())
        selection.type = TimelineSelectionType::none;
    const int remaining = static_cast<int>(m_project.textClips.size());
    selection.selectedText = remaining == 0 ? -1 : std::clamp(index, 0, remaining - 1);
    _changed();
}

void EditorController::_updateSelectedText(const EditorTextUpdate &update)
{
    const int index = m_project.selection.selectedText;
    if (index < 0 || index >= m_project.textClips.size())
        return;
    TextClip &clip = m_project.textClips[index];
    if (update.text)
        clip.text = *update.text;
    if (update.startMs)
        clip.startMs = std::max(0.0, std::min(*update.startMs, clip.endMs - 300));
    if (update.endMs)
        clip.endMs = std::max(*update.endMs, clip.startMs + 300);
    // Style settings are project-wide: any style change is written to the project and then to
    // every text clip, and each background colour is reset.
    if (update.fontSize || update.y || update.color || update.animation || update.bold) {
        m_project.textSize = update.fontSize.value_or(m_project.textSize);
        m_project.textY = update.y.value_or(m_project.textY);
        m_project.textColor = update.color.value_or(m_project.textColor);
        m_project.textAnimation = update.animation.value_or(m_project.textAnimation);
        m_project.textBold = update.bold.value_or(m_project.textBold);
        for (TextClip &text : m_project.textClips) {
            text.fontSize = m_project.textSize;
            text.y = m_project.textY;
            text.color = m_project.textColor;
            text.animation = m_project.textAnimation;
            text.bold = m_project.textBold;
            text.backgroundColor = TextClip::kBackgroundColor;
        }
    }
    emit projectChanged();
}
