/*
 * Runs the project's playback without media players: every seek and open changes the shared
 * playback state at once, and nothing moves until the next call. _seekProjectMs shows the target
 * as a preview and stops all players. It then opens the song and the clip under the target, and
 * only afterwards records the target in m_lastSeekMs, which _projectPositionMs reports until an
 * open from outside a seek clears it. _toggleProjectPlay either pauses, or first performs a
 * pending seek, restarts from zero near the end and starts the music or the selected clip.
 */
#include "editor/editor_headless_playback.h"

#include "editor/editor_project.h"

#include <algorithm>
#include <cmath>

EditorHeadlessPlayback::EditorHeadlessPlayback(EditorProject &project)
    : EditorPlayback(project)
{
}

double EditorHeadlessPlayback::_projectPositionMs() const
{
    // Falls back to the base position while a scrub or preview is shown or when no seek is
    // recorded; otherwise the recorded seek is clamped into 0 .. duration, so a project that got
    // shorter since still yields a position inside it.
    if (m_state.scrubPositionMs || m_state.previewPositionMs || !m_lastSeekMs)
        return EditorPlayback::_projectPositionMs();
    return std::clamp(*m_lastSeekMs, 0.0, std::max(0.0, m_project._projectDurationMs()));
}

QCoro::Task<void> EditorHeadlessPlayback::_seekProjectMs(double t, std::optional<qint64> requestId)
{
    // Every step lands at once here, so a request can only be stale when it was already stale.
    const auto stale = [this, requestId] { return requestId && *requestId != m_state.seekRequestCounter; };
    // Out-of-range targets are clamped, e.g. t = 9000 in a 6000 ms project gives 6000; a project
    // of zero length pins every target to 0.
    const double c = std::clamp(t, 0.0, std::max(0.0, m_project._projectDurationMs()));
    if (!stale())
        m_state.previewPositionMs = c;
    m_state.projectPlaying = false;
    m_state.musicPlaying = false;
    m_state.visualPlaying = false;
    // Checked after stopping the players: a stale request still stops playback but opens nothing
    // and records no position.
    if (stale())
        co_return;

    // Marks the opens below as part of a seek so they keep m_lastSeekMs instead of clearing it.
    m_seeking = true;
    if (!m_project.musicClips.isEmpty()) {
        const EditorMusicSeek music = _musicSeekFor(m_project, c);
        // The song is reopened only when the target lies in another song or one is still opening;
        // inside the current song only the position moves, so musicOpenCount stays the same.
        if (music.index != m_project.selection.currentMusic || m_state.musicOpening)
            co_await _openMusicAtIndex(music.index, false, music.localMs);
        else
            m_state.musicPositionMs = music.localMs;
    }
    if (const std::optional<EditorVisualSeek> visual = _visualSeekFor(m_project, c)) {
        co_await _openVisualAtIndex(visual->index, false, visual->localMs, false);
    } else {
        // No clip under the target: nothing is loaded, the same -1 that _resetVisualPlayer sets.
        m_state.visualPlaying = false;
        m_state.loadedVisual = -1;
    }
    m_seeking = false;
    if (stale())
        co_return;
    // With the preview cleared below, _projectPositionMs falls through to this value.
    m_lastSeekMs = c;
    m_state.previewPositionMs.reset();
}

QCoro::Task<void> EditorHeadlessPlayback::_toggleProjectPlay()
{
    // A pending seek target changes the toggle: instead of pausing, it seeks there and then starts
    // playing.
    const bool hadTarget = m_state.pendingSeekTarget.has_value();
    if (!hadTarget && m_state.projectPlaying) {
        _pauseProject();
        co_return;
    }
    // A player running on its own is stopped before project playback starts.
    if (!hadTarget && (m_state.musicPlaying || m_state.visualPlaying))
        _pauseProject();
    if (hadTarget) {
        _pauseProject();
        const double target = *m_state.pendingSeekTarget;
        co_await _seekProjectMs(target);
        m_state.pendingSeekTarget.reset();
    }
    if (!m_project.musicClips.isEmpty()) {
        const double end = m_project._musicProjectDurationMs();
        // Within 100 ms of the music end, and with no explicit target, playback restarts from 0,
        // e.g. end 60000 and position 59950 seeks to 0.
        if (!hadTarget && m_project._musicProjectPositionMs(m_state.musicPositionMs) >= end - 100)
            co_await _seekProjectMs(0);
        // With no song selected the first one opens at 0 without autoplay; the flags below start
        // it.
        if (m_project.selection.currentMusic < 0)
            co_await _openMusicAtIndex(0, false);
        m_state.projectPlaying = true;
        m_state.musicPlaying = true;
        // A video under the playhead that is already loaded plays along.
        const double at = m_project._musicProjectPositionMs(m_state.musicPositionMs);
        if (const std::optional<EditorVisualSeek> target = _visualSeekFor(m_project, at)) {
            // Only a video that is already loaded as that clip plays along; this path opens no
            // clip.
            if (target->index == m_state.loadedVisual && m_project.visualClips.at(target->index).type == VisualType::video)
                m_state.visualPlaying = true;
        }
        co_return;
    }
    if (m_project.visualClips.isEmpty())
        co_return;
    // Without music the project length decides the same 100 ms restart rule.
    if (!hadTarget && _projectPositionMs() >= m_project._projectDurationMs() - 100)
        co_await _seekProjectMs(0);
    m_state.projectPlaying = true;
    const VisualClip *selected = m_project._selectedVisual();
    // No selected clip: the first clip opens with autoplay; a selected image only sets
    // projectPlaying.
    if (!selected)
        co_await _openVisualAtIndex(0, true);
    else if (selected->type == VisualType::video)
        m_state.visualPlaying = true;
}

void EditorHeadlessPlayback::_pauseProject()
{
    m_state.projectPlaying = false;
    m_state.musicPlaying = false;
    m_state.visualPlaying = false;
}

QCoro::Task<void> EditorHeadlessPlayback::_openVisualAtIndex(int index, bool autoplay, std::optional<double> localMs,
                                                             bool updateSelection)
{
    if (index < 0 || index >= m_project.visualClips.size())
        co_return;
    ++m_state.openGeneration;
    ++m_visualOpens;
    // An open that is not part of _seekProjectMs moves the player away from the recorded seek, so
    // the position falls back to the base playback's answer.
    if (!m_seeking)
        m_lastSeekMs.reset();
    const VisualClip &clip = m_project.visualClips.at(index);
    if (clip.type == VisualType::image) {
        m_state.visualPlaying = false;
    } else {
        const double local = _videoOpenLocalMs(clip, localMs);
        // The volume sent, 0 on a muted row and 100 otherwise, is what visualVolume() reports.
        const bool muted = m_project.visualTrackMuted.value(clip.track, false);
        _setVisualVolume(muted ? 0 : 100);
        // Autoplay is dropped when the start is within 20 ms of the trim end, so a clip opened at
        // its end is not counted as playing.
        m_state.visualPlaying = autoplay && local < clip.trimEndMs - 20;
    }
    if (updateSelection) {
        m_project.selection.selectedVisual = index;
        m_project.selection.selectedVisuals = {index};
    }
    m_state.loadedVisual = index;
    m_state.visualPositionMs = _visualPositionAfterOpen(clip, localMs);
}

QCoro::Task<void> EditorHeadlessPlayback::_openMusicAtIndex(int index, bool autoplay, double position)
{
    if (index < 0 || index >= m_project.musicClips.size() || m_state.musicOpening)
        co_return;
    ++m_musicOpens;
    if (!m_seeking)
        m_lastSeekMs.reset();
    _setMusicVolume(m_project.musicMuted ? 0 : 100);
    m_project.selection.currentMusic = index;
    m_state.musicPositionMs = position;
    m_state.musicPlaying = autoplay;
}

void EditorHeadlessPlayback::_seekVisualPlayer(double localMs)
{
    m_state.visualPositionMs = localMs;
    // A direct seek on the clip player also leaves the recorded project seek behind.
    m_lastSeekMs.reset();
}

void EditorHeadlessPlayback::_resetVisualPlayer()
{
    m_state.visualPlaying = false;
    m_state.visualPositionMs = 0;
    m_state.loadedVisual = -1;
}

void EditorHeadlessPlayback::_resetMusicPlayer()
{
    m_state.musicPlaying = false;
    m_state.musicPositionMs = 0;
}
