/*
 * Builders for VisualClip and TextClip values that set only timing, file, track and transition
 * fields, so each editor test states just what it checks. Every other field keeps the default from
 * its own type.
 */
#pragma once

#include "editor/text_clip.h"
#include "editor/visual_clip.h"

#include <algorithm>

// Clips for the editor suites, without the effects a placed clip would get unless asked.
namespace EditorTestClips {

inline VisualClip visual(VisualType type, const QString &file, int track, double startMs, double trimStartMs,
                         double trimEndMs, ClipTransition in = ClipTransition::none,
                         ClipTransition out = ClipTransition::none)
{
    VisualClip clip;
    clip.type = type;
    clip.file = file;
    clip.track = track;
    clip.timelineStartMs = startMs;
    clip.trimStartMs = trimStartMs;
    clip.trimEndMs = trimEndMs;
    // The source duration is at least 10000 ms and never shorter than the trim end. A trim end of
    // 12000 gives 12000, while 3000 gives 10000.
    clip.sourceDurationMs = std::max(trimEndMs, 10000.0);
    clip.transitionIn = in;
    clip.transitionOut = out;
    return clip;
}

inline TextClip text(const QString &body, double startMs, double endMs)
{
    TextClip clip;
    clip.text = body;
    clip.startMs = startMs;
    clip.endMs = endMs;
    return clip;
}

} // namespace EditorTestClips
