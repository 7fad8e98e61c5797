/*
 * Holds the project and the playback state that both preview implementations share, plus static
 * decisions that map project time to the music and visual players. These statics only read the
 * project and the given state and return positions or indexes, so every implementation seeks and
 * advances in the same way.
 */
#include "editor/editor_playback.h"

#include "editor/editor_project.h"

#include <algorithm>
#include <cmath>

EditorPlayback::EditorPlayback(EditorProject &project)
    : m_project(project)
{
}

EditorPlayback::~EditorPlayback() = default;

// The first present source wins: scrub, then preview, then music, then the selected visual. For
// example, a video starting at 5000 ms with a 2000 ms in-point, played at source time 3500 ms,
// gives 6500 ms.
double EditorPlayback::_projectPositionFor(const EditorProject &project, const EditorPlaybackState &state)
{
    const double duration = project._projectDurationMs();
    // max() keeps the clamp bounds ordered even if the project's duration comes out negative.
    const auto inProject = [duration](double t) { return std::clamp(t, 0.0, std::max(0.0, duration)); };
    if (state.scrubPositionMs)
        return inProject(*state.scrubPositionMs);
    if (state.previewPositionMs)
        return inProject(*state.previewPositionMs);
    if (!project.musicClips.isEmpty())
        return inProject(project._musicProjectPositionMs(state.musicPositionMs));
    const VisualClip *clip = project._selectedVisual();
    if (!clip)
        return 0;
    const double shown = std::round(clip->visibleDurationMs());
    const double local = clip->type == VisualType::image ? state.visualPositionMs
                                                         : state.visualPositionMs - clip->trimStartMs;
    return clip->timelineStartMs + std::clamp(local, 0.0, shown);
}

// Songs play back to back. With songs of 3000 and 4000 ms, c = 5000 gives song 1 at 2000 ms; c =
// 3000 stays in song 0 at its end, and c = 9000 is clamped to the last song's end.
EditorMusicSeek EditorPlayback::_musicSeekFor(const EditorProject &project, double c)
{
    const auto &songs = project.musicClips;
    if (songs.isEmpty())
        return {};
    double start = 0;
    for (int i = 0; i < songs.size(); ++i) {
        const double duration = static_cast<double>(songs.at(i).durationMs);
        const bool last = i == songs.size() - 1;
        if (start + duration >= c || last)
            return {i, std::round(std::clamp(c - start, 0.0, duration))};
        start += duration;
    }
    return {};
}

std::optional<EditorVisualSeek> EditorPlayback::_visualSeekFor(const EditorProject &project, double c)
{
    const std::optional<VisualTimelineTarget> target = project._targetForProjectMs(c);
    if (!target || target->index < 0 || target->index >= project.visualClips.size())
        return std::nullopt;
    const VisualClip &clip = project.visualClips.at(target->index);
    // A video's position is counted in its source, so its in-point is added to the time within the
    // clip.
    const double local = clip.type == VisualType::video ? clip.trimStartMs + target->localMs : target->localMs;
    return EditorVisualSeek{target->index, local};
}

double EditorPlayback::_videoOpenLocalMs(const VisualClip &clip, std::optional<double> localMs)
{
    // The trim range of a clip read from a file is ordered; max() keeps clamp defined regardless.
    return std::clamp(localMs.value_or(clip.trimStartMs), clip.trimStartMs, std::max(clip.trimStartMs, clip.trimEndMs));
}

double EditorPlayback::_visualPositionAfterOpen(const VisualClip &clip, std::optional<double> localMs)
{
    if (clip.type == VisualType::image)
        return std::round(std::clamp(localMs.value_or(0), 0.0, clip.visibleDurationMs()));
    return std::round(_videoOpenLocalMs(clip, localMs));
}

int EditorPlayback::_nextClipOnTrack(const EditorProject &project, int index)
{
    if (index < 0 || index >= project.visualClips.size())
        return -1;
    const VisualClip &current = project.visualClips.at(index);
    const double end = current.endMs();
    int next = -1;
    for (int i = 0; i < project.visualClips.size(); ++i) {
        const VisualClip &other = project.visualClips.at(i);
        // The 2 ms tolerance still counts a clip that starts slightly before this one ends as the
        // next clip.
        if (i == index || other.track != current.track || other.timelineStartMs < end - 2)
            continue;
        if (next < 0 || other.timelineStartMs < project.visualClips.at(next).timelineStartMs)
            next = i;
    }
    return next;
}

bool EditorPlayback::_musicBoundaryReached(const EditorProject &project, double musicPositionMs)
{
    const int current = project.selection.currentMusic;
    if (current < 0 || current >= project.musicClips.size())
        return false;
    const double duration = static_cast<double>(project.musicClips.at(current).durationMs);
    // A song with unknown length (0 ms) never reaches its boundary.
    return duration > 0 && musicPositionMs >= duration - 120;
}
