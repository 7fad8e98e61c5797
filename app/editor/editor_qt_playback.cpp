/*
 * Drives the editor preview with two media players, one for the visual track and one for music, on
 * top of the state kept by EditorPlayback. Player signals write positions and playing flags into
 * m_state. When there is music, its position steers the visual player through _syncVisualToMusic.
 * Without music, a video's own position or the photo sequence moves the project forward. Opens run
 * as coroutines: a generation counter lets the newest visual open win, and the musicOpening and
 * visualOpening flags make position reports be ignored while a file loads. Seeks park the reported
 * position in previewPositionMs and m_lastSeekMs until the players catch up.
 */
#include "editor/editor_qt_playback.h"

#include "core/pc_coroutine.h"
#include "editor/editor_project.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>

// Both players are children of this object and take the same audio setting.
EditorQtPlayback::EditorQtPlayback(EditorProject &project, TavloMediaPlayer::Audio audio, QObject *parent)
    : QObject(parent)
    , EditorPlayback(project)
    , m_visual(new TavloMediaPlayer(this, audio))
    , m_music(new TavloMediaPlayer(this, audio))
{
    connect(m_visual, &TavloMediaPlayer::positionChanged, this, &EditorQtPlayback::_onVisualPosition);
    connect(m_music, &TavloMediaPlayer::positionChanged, this, &EditorQtPlayback::_onMusicPosition);
    // The playing flags mirror what each player reports, so m_state follows stops the players make
    // on their own.
    connect(m_visual, &TavloMediaPlayer::playingChanged, this, [this](bool playing) {
        m_state.visualPlaying = playing;
        emit changed();
    });
    connect(m_music, &TavloMediaPlayer::playingChanged, this, [this](bool playing) {
        m_state.musicPlaying = playing;
        emit changed();
    });
    // The music player's end arrives as a stop without a last position near the end on some
    // backends; treat it as reaching the boundary.
    connect(m_music, &TavloMediaPlayer::finished, this, [this] {
        m_state.musicPlaying = false;
        const int current = m_project.selection.currentMusic;
        // A finish matters only during project playback with a song selected; while a song is
        // opening, the signal belongs to the file being replaced.
        if (!m_state.projectPlaying || m_state.musicOpening || current < 0)
            return;
        const MusicClip &song = m_project.musicClips.value(current);
        // Forcing the position to the song's length lets _musicBoundaryReached see the end; a song
        // with no known length keeps its last reported position.
        if (song.durationMs > 0)
            m_state.musicPositionMs = static_cast<double>(song.durationMs);
        _handleMusicBoundary();
    });
    connect(m_visual, &TavloMediaPlayer::finished, this, [this] {
        m_state.visualPlaying = false;
        // Without music, the loaded video's own end is what moves the timeline on to the next
        // clip.
        if (m_state.projectPlaying && m_project.musicClips.isEmpty() && m_state.loadedVisual >= 0) {
            const VisualClip &clip = m_project.visualClips.value(m_state.loadedVisual);
            if (clip.type == VisualType::video) {
                // std::max keeps a position already past the trim end from moving back.
                m_state.visualPositionMs = std::max(m_state.visualPositionMs, clip.trimEndMs);
                // The player stopped by itself: the boundary rule runs as if it still played.
                m_state.visualPlaying = true;
                _handleVisualBoundary();
                // The next clip opens detached, so the player is usually still stopped here; the
                // flag then drops to false until that open starts it.
                if (m_state.loadedVisual >= 0 && !m_visual->isPlaying())
                    m_state.visualPlaying = false;
            }
        }
        emit changed();
    });
}

EditorQtPlayback::~EditorQtPlayback()
{
    m_visual->release();
    m_music->release();
}

// Every polling loop in this file waits through this helper.
QCoro::Task<void> EditorQtPlayback::_sleep(int milliseconds)
{
    co_await pcGuarded(this, QCoro::sleepFor(std::chrono::milliseconds(milliseconds)));
}

double EditorQtPlayback::_clampToProject(double t) const
{
    // std::max keeps the upper bound at or above zero, which std::clamp requires; a negative
    // project length clamps every time to 0.
    return std::clamp(t, 0.0, std::max(0.0, m_project._projectDurationMs()));
}

// Resolves to whether the file loaded within kLoadLimitMs, polling every kMusicOpenStepMs. The
// same source, if it has not failed, is reused without reloading.
QCoro::Task<bool> EditorQtPlayback::_load(TavloMediaPlayer &player, const QString &file)
{
    const QUrl url = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
    if (player.source() != url || player.hasFailed()) {
        // Replacing the source of a player that still reads the old file crashes the FFmpeg
        // backend (it reads a device already closed); a fresh decoder avoids that.
        player.release();
        player.setSource(url);
    }
    QElapsedTimer waited;
    waited.start();
    // A file that neither loads nor fails ends the wait at the limit, and the result is false.
    while (!player.isLoaded() && !player.hasFailed() && waited.elapsed() < kLoadLimitMs)
        co_await _sleep(kMusicOpenStepMs);
    co_return player.isLoaded() && !player.hasFailed();
}

QCoro::Task<void> EditorQtPlayback::_seekProjectMs(double t, std::optional<qint64> requestId)
{
    // A seek without a requestId never goes stale; with one, any newer request that changes
    // seekRequestCounter makes this one stop at its next check.
    const auto stale = [this, requestId] { return requestId && *requestId != m_state.seekRequestCounter; };
    const double c = _clampToProject(t);
    if (!stale())
        m_state.previewPositionMs = c;
    // Both players stop before anything opens, so nothing plays while positions jump.
    m_state.projectPlaying = false;
    m_music->pause();
    m_visual->pause();
    emit changed();
    if (stale())
        co_return;

    if (!m_project.musicClips.isEmpty()) {
        const EditorMusicSeek music = _musicSeekFor(m_project, c);
        // A different song, or one still opening, needs a fresh open. The wait comes first because
        // _openMusicAtIndex returns at once while musicOpening is set.
        if (music.index != m_project.selection.currentMusic || m_state.musicOpening) {
            while (m_state.musicOpening) {
                co_await _sleep(kMusicOpenStepMs);
                if (stale())
                    co_return;
            }
            co_await pcGuarded(this, _openMusicAtIndex(music.index, false, music.localMs));
        } else {
            // Same song already loaded: a seek in place is enough.
            m_music->setPosition(static_cast<qint64>(music.localMs));
            m_state.musicPositionMs = music.localMs;
        }
        if (stale())
            co_return;
    }

    if (const std::optional<EditorVisualSeek> visual = _visualSeekFor(m_project, c)) {
        // m_seeking keeps _openVisualAtIndex from clearing m_lastSeekMs during this seek.
        m_seeking = true;
        auto open = _openVisualAtIndex(visual->index, false, visual->localMs, false);
        try {
            co_await pcGuarded(this, std::move(open));
        } catch (const PcCancelled &) {
            throw;
        } catch (...) {
            m_seeking = false;
            throw;
        }
        m_seeking = false;
    } else {
        // No visual at this time (a gap or past the end): nothing counts as loaded.
        m_visual->pause();
        m_state.loadedVisual = -1;
    }
    if (stale())
        co_return;
    // The target stays the reported position until a play or a player seek clears it.
    m_lastSeekMs = c;
    m_state.previewPositionMs.reset();
    emit changed();
}

double EditorQtPlayback::_projectPositionMs() const
{
    // While scrubbing or showing a preview, or when no seek is remembered, the base class decides
    // the position.
    if (m_state.scrubPositionMs || m_state.previewPositionMs || !m_lastSeekMs)
        return EditorPlayback::_projectPositionMs();
    return _clampToProject(*m_lastSeekMs);
}

QCoro::Task<void> EditorQtPlayback::_toggleProjectPlay()
{
    // A pending seek target means playback should start from that target rather than toggle.
    const bool hadTarget = m_state.pendingSeekTarget.has_value();
    if (!hadTarget && m_state.projectPlaying) {
        _pauseProject();
        co_return;
    }
    // Players that run without project playback, such as a single clip's preview, stop first.
    if (!hadTarget && (m_music->isPlaying() || m_visual->isPlaying()))
        _pauseProject();
    if (hadTarget) {
        _pauseProject();
        // A press's seek may still run; seeking to the same target again lands in the same place
        // and the newest open wins.
        co_await pcGuarded(this, _seekProjectMs(*m_state.pendingSeekTarget));
        m_state.pendingSeekTarget.reset();
    }

    // From here the players' positions tell where the project is.
    m_lastSeekMs.reset();
    if (!m_project.musicClips.isEmpty()) {
        const double end = m_project._musicProjectDurationMs();
        // Playing within 100 ms of the music's end starts over; for example, an end of 60000 and a
        // position of 59950 seeks to 0.
        if (!hadTarget && m_project._musicProjectPositionMs(m_state.musicPositionMs) >= end - 100)
            co_await pcGuarded(this, _seekProjectMs(0));
        // No song selected yet: the first one opens at its start.
        if (m_project.selection.currentMusic < 0)
            co_await pcGuarded(this, _openMusicAtIndex(0, false));
        // projectPlaying must be set before the sync, which does nothing otherwise.
        m_state.projectPlaying = true;
        const double at = std::round(m_project._musicProjectPositionMs(m_state.musicPositionMs));
        _syncVisualToMusic(at);
        m_music->play();
        m_state.musicPlaying = true;
        // The sync may have started a detached open; only a video that is already loaded can be
        // started here.
        if (const std::optional<EditorVisualSeek> target = _visualSeekFor(m_project, at)) {
            if (target->index == m_state.loadedVisual
                && m_project.visualClips.at(target->index).type == VisualType::video) {
                m_visual->play();
                m_state.visualPlaying = true;
            }
        }
        emit changed();
        co_return;
    }
    if (m_project.visualClips.isEmpty())
        co_return;
    if (!hadTarget && _projectPositionMs() >= m_project._projectDurationMs() - 100) {
        co_await pcGuarded(this, _seekProjectMs(0));
        // The seek left m_lastSeekMs set; during playback the players' positions must report
        // instead.
        m_lastSeekMs.reset();
    }
    m_state.projectPlaying = true;
    const VisualClip *selected = m_project._selectedVisual();
    // Nothing selected: the first clip opens with autoplay and becomes the selection; an image
    // then needs the photo sequence.
    if (!selected) {
        co_await pcGuarded(this, _openVisualAtIndex(0, true, std::nullopt, true));
        if (m_project.visualClips.value(0).type == VisualType::image)
            _startPhotoSequence();
    } else if (selected->type == VisualType::video) {
        m_visual->play();
        m_state.visualPlaying = true;
    } else {
        _startPhotoSequence();
    }
    emit changed();
}

void EditorQtPlayback::_pauseProject()
{
    // Only players and flags change; positions, selection and any pending target stay.
    m_state.projectPlaying = false;
    m_music->pause();
    m_visual->pause();
    m_state.musicPlaying = false;
    m_state.visualPlaying = false;
    emit changed();
}

QCoro::Task<void> EditorQtPlayback::_openVisualAtIndex(int index, bool autoplay, std::optional<double> localMs,
                                                       bool updateSelection)
{
    if (index < 0 || index >= m_project.visualClips.size())
        co_return;
    // Each call takes a new generation. An older open that is waiting or loading sees the mismatch
    // and returns without touching loadedVisual.
    const qint64 generation = ++m_state.openGeneration;
    if (!m_seeking)
        m_lastSeekMs.reset();
    // Opens run one at a time; a newer call arriving during the wait makes this one give up.
    while (m_state.visualOpening && generation == m_state.openGeneration)
        co_await _sleep(kVisualOpenStepMs);
    if (generation != m_state.openGeneration)
        co_return;

    // Copied: the list may change while the player loads.
    const VisualClip clip = m_project.visualClips.at(index);
    double local = 0;
    m_state.visualOpening = true;
    m_openingVisual = index;
    try {
        if (clip.type == VisualType::image) {
            // An image needs no file in the player; its position comes from
            // _visualPositionAfterOpen below.
            m_visual->pause();
        } else {
            local = _videoOpenLocalMs(clip, localMs);
            const bool loaded = co_await _load(*m_visual, clip.file);
            if (generation != m_state.openGeneration) {
                m_state.visualOpening = false;
                co_return;
            }
            // A track with no mute entry plays at full volume.
            const bool muted = m_project.visualTrackMuted.value(clip.track, false);
            _setVisualVolume(muted ? 0 : 100);
            if (loaded) {
                m_visual->setPosition(std::llround(local));
                // Autoplay is skipped when the start already lies inside the end margin, where the
                // boundary would fire at once.
                if (autoplay && local < clip.trimEndMs - kVisualEndMarginMs)
                    m_visual->play();
                else
                    m_visual->pause(); // a paused player shows the frame at its position

            }
        }
    } catch (const PcCancelled &) {
        throw;
    } catch (...) {
        m_state.visualOpening = false;
        throw;
    }
    m_state.visualOpening = false;
    if (generation != m_state.openGeneration)
        co_return;
    if (updateSelection) {
        m_project.selection.selectedVisual = index;
        m_project.selection.selectedVisuals = {index};
    }
    m_state.loadedVisual = index;
    // The stored position comes from _visualPositionAfterOpen, not from the player-local value
    // used for the seek.
    m_state.visualPositionMs = _visualPositionAfterOpen(clip, localMs);
    emit changed();
}

QCoro::Task<void> EditorQtPlayback::_openMusicAtIndex(int index, bool autoplay, double position)
{
    // This refuses to run while another song opens; callers that must open wait for musicOpening
    // to clear first.
    if (index < 0 || index >= m_project.musicClips.size() || m_state.musicOpening)
        co_return;
    m_state.musicOpening = true;
    try {
        const MusicClip song = m_project.musicClips.at(index);
        const bool loaded = co_await _load(*m_music, song.file);
        _setMusicVolume(m_project.musicMuted ? 0 : 100);
        if (loaded)
            m_music->setPosition(std::llround(position));
        // The selection and position move to the song even when its file failed to load.
        m_project.selection.currentMusic = index;
        m_state.musicPositionMs = position;
        if (autoplay && loaded) {
            m_music->play();
            m_state.musicPlaying = true;
        }
    } catch (const PcCancelled &) {
        throw;
    } catch (...) {
        m_state.musicOpening = false;
        throw;
    }
    m_state.musicOpening = false;
    emit changed();
}

void EditorQtPlayback::_setVisualVolume(int volume)
{
    m_visualVolume = volume;
    // Volume 0 to 100 maps to the player's 0.0 to 1.0; for example, 50 gives 0.5.
    m_visual->setVolume(static_cast<float>(volume) / 100.0f);
}

void EditorQtPlayback::_setMusicVolume(int volume)
{
    m_musicVolume = volume;
    m_music->setVolume(static_cast<float>(volume) / 100.0f);
}

void EditorQtPlayback::_seekVisualPlayer(double localMs)
{
    // A real player seek means the remembered seek target no longer describes the position.
    m_lastSeekMs.reset();
    m_visual->setPosition(std::llround(localMs));
    m_state.visualPositionMs = localMs;
}

void EditorQtPlayback::_pauseVisualPlayer()
{
    m_visual->pause();
    m_state.visualPlaying = false;
}

void EditorQtPlayback::_pauseMusicPlayer()
{
    m_music->pause();
    m_state.musicPlaying = false;
}

void EditorQtPlayback::_resetVisualPlayer()
{
    m_visual->pause();
    m_visual->setPosition(0);
    m_state.visualPlaying = false;
    m_state.visualPositionMs = 0;
    // After a reset no clip counts as loaded, so the next sync or seek opens one afresh.
    m_state.loadedVisual = -1;
    emit changed();
}

void EditorQtPlayback::_resetMusicPlayer()
{
    m_music->pause();
    m_music->setPosition(0);
    m_state.musicPlaying = false;
    m_state.musicPositionMs = 0;
    emit changed();
}

void EditorQtPlayback::_onMusicPosition(qint64 position)
{
    if (m_state.musicOpening)
        return; // the old song's last positions or the new one's zero before its seek
    m_state.musicPositionMs = static_cast<double>(position);
    // The song-local position becomes project time, rounded to whole ms, which then steers the
    // visual before the boundary check runs.
    _syncVisualToMusic(std::round(m_project._musicProjectPositionMs(m_state.musicPositionMs)));
    _handleMusicBoundary();
    emit changed();
}

void EditorQtPlayback::_onVisualPosition(qint64 position)
{
    if (m_state.visualOpening)
        return;
    const VisualClip *loaded = m_state.loadedVisual >= 0 && m_state.loadedVisual < m_project.visualClips.size()
                                   ? &m_project.visualClips.at(m_state.loadedVisual)
                                   : nullptr;
    // Only a loaded video reports positions here.
    if (!loaded || loaded->type != VisualType::video)
        return; // a photo's position belongs to the photo sequence
    m_state.visualPositionMs = static_cast<double>(position);
    _handleVisualBoundary();
    emit changed();
}

void EditorQtPlayback::_syncVisualToMusic(double t)
{
    if (!m_state.projectPlaying || m_project.visualClips.isEmpty())
        return;
    // No visual at project time t (a gap or past the end): the player pauses and nothing counts as
    // loaded.
    const std::optional<VisualTimelineTarget> target = m_project._targetForProjectMs(t);
    if (!target) {
        if (m_visual->isPlaying())
            m_visual->pause();
        m_state.loadedVisual = -1;
        return;
    }
    const VisualClip &clip = m_project.visualClips.at(target->index);
    // Photos use no player; their position is the time spent into the photo.
    if (clip.type == VisualType::image) {
        if (m_visual->isPlaying())
            m_visual->pause();
        m_state.loadedVisual = target->index;
        m_state.visualPositionMs = target->localMs;
        return;
    }
    // The target's local time counts from the trimmed start, so the trim start is added and the
    // result clamped; for example, 1500 with a trim of 2000 to 5000 gives 3500.
    const double local = std::clamp(target->localMs + clip.trimStartMs, clip.trimStartMs, clip.trimEndMs);
    if (target->index == m_state.loadedVisual) {
        if (local < clip.trimEndMs - kVisualEndMarginMs) {
            // Only drift beyond kDriftMs causes a seek, so ordinary lag between players does not
            // seek on every notification.
            if (std::abs(local - m_state.visualPositionMs) > kDriftMs)
                _seekVisualPlayer(local);
            if (m_state.musicPlaying && !m_visual->isPlaying())
                m_visual->play();
        } else {
            // Near the trim end the video waits paused until music time reaches the next clip.
            m_visual->pause();
        }
        return;
    }
    // Each position notification would start another open of the same clip while it loads.
    if (m_state.visualOpening && m_openingVisual == target->index)
        return;
    m_openingVisual = target->index;
    // The open autoplays only if the music is playing, starting at the same trimmed local time.
    pcDetach(_openVisualAtIndex(target->index, m_state.musicPlaying, local, false), QStringLiteral("EDITOR PREVIEW OPEN"));
}

void EditorQtPlayback::_handleMusicBoundary()
{
    if (!m_state.musicPlaying || m_state.musicOpening)
        return;
    // The next song opens detached and plays from its start; after the last song, project playback
    // ends.
    if (!_musicBoundaryReached(m_project, m_state.musicPositionMs))
        return;
    const int next = m_project.selection.currentMusic + 1;
    if (next < m_project.musicClips.size()) {
        pcDetach(_openMusicAtIndex(next, true), QStringLiteral("EDITOR MUSIC OPEN"));
        return;
    }
    m_music->pause();
    m_state.musicPlaying = false;
    m_state.projectPlaying = false;
    emit changed();
}

void EditorQtPlayback::_handleVisualBoundary()
{
    // This rule serves only music-less playback of a playing video, and not while a clip opens.
    if (!m_project.musicClips.isEmpty() || !m_state.projectPlaying || !m_state.visualPlaying
        || m_state.visualOpening)
        return;
    const int index = m_state.loadedVisual;
    if (index < 0 || index >= m_project.visualClips.size())
        return;
    const VisualClip &clip = m_project.visualClips.at(index);
    // The boundary counts as reached within kVisualBoundaryMs of the trim end.
    if (clip.type != VisualType::video || m_state.visualPositionMs < clip.trimEndMs - kVisualBoundaryMs)
        return;
    // With no following clip on the track, playback stops where it is.
    const int next = _nextClipOnTrack(m_project, index);
    if (next < 0) {
        m_visual->pause();
        m_state.visualPlaying = false;
        m_state.projectPlaying = false;
        emit changed();
        return;
    }
    const bool photo = m_project.visualClips.at(next).type == VisualType::image;
    // Clearing these lets the reported position follow the newly opened clip.
    m_state.previewPositionMs.reset();
    m_state.pendingSeekTarget.reset();
    // The object may be destroyed during the open, so the coroutine holds a QPointer. A video
    // opens playing from its trim start; a photo opens at 0 and then starts the photo sequence.
    auto openNext = [](QPointer<EditorQtPlayback> self, int next, bool photo) -> QCoro::Task<void> {
        const VisualClip clip = self->m_project.visualClips.at(next);
        co_await self->_openVisualAtIndex(next, !photo, photo ? 0.0 : clip.trimStartMs, true);
        if (self && photo)
            self->_startPhotoSequence();
    };
    pcDetach(openNext(QPointer<EditorQtPlayback>(this), next, photo), QStringLiteral("EDITOR PREVIEW NEXT"));
}

void EditorQtPlayback::_startPhotoSequence()
{
    // At most one photo sequence runs at a time.
    if (m_photoSequenceRunning)
        return;
    pcDetach(_playImageOnlySequence(), QStringLiteral("EDITOR PHOTO SEQUENCE"));
}

QCoro::Task<void> EditorQtPlayback::_playImageOnlySequence()
{
    m_photoSequenceRunning = true;
    // The guard clears the running flag on every exit, including destruction of the suspended
    // coroutine, as long as the object is still alive.
    struct Running
    {
        QPointer<EditorQtPlayback> self;
        ~Running()
        {
            if (self)
                self->m_photoSequenceRunning = false;
        }
    } running{QPointer<EditorQtPlayback>(this)};

    while (m_state.projectPlaying) {
        const VisualClip *selected = m_project._selectedVisual();
        if (!selected || selected->type != VisualType::image)
            co_return;
        const int index = m_project.selection.selectedVisual;
        // The wait is whatever remains of the photo's visible time, capped at kPhotoStepMs per
        // step; for example, 250 ms left with a larger cap waits 250 ms.
        const double remaining = selected->visibleDurationMs() - m_state.visualPositionMs;
        if (remaining > 0) {
            const int step = static_cast<int>(std::min<double>(std::round(remaining), kPhotoStepMs));
            co_await _sleep(step);
            if (!m_state.projectPlaying)
                co_return;
            m_state.visualPositionMs += step;
            emit changed();
            continue;
        }
        // Here the next clip is the next one in list order; the last clip ends playback.
        if (index >= m_project.visualClips.size() - 1) {
            m_state.projectPlaying = false;
            emit changed();
            co_return;
        }
        // A video next starts playing and hands over to the boundary rule; another photo keeps
        // this loop going from its opened position.
        co_await _openVisualAtIndex(index + 1, false, std::nullopt, true);
        if (m_project.visualClips.value(index + 1).type == VisualType::video) {
            m_visual->play();
            m_state.visualPlaying = true;
            emit changed();
            co_return;
        }
    }
}
