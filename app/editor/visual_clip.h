#pragma once

#include "editor/editor_enums.h"

#include <QString>

#include <algorithm>

// One photo or video, in the media library or placed on a visual track. Times in milliseconds.
struct VisualClip
{
    QString id;
    QString file;
    VisualType type = VisualType::image;
    QString thumbnail; // empty: none
    int track = 0;
    double timelineStartMs = 0;
    double sourceDurationMs = 0;
    double trimStartMs = 0;
    double trimEndMs = 0;
    bool thumbnailLoading = false;
    ClipTransition transitionIn = ClipTransition::fade;
    ClipTransition transitionOut = ClipTransition::fade;
    double transitionInMs = 650;
    double transitionOutMs = 650;
    double effectStrength = 1;

    // Never shorter than one second, on the timeline and in the export.
    double visibleDurationMs() const { return std::max(1000.0, trimEndMs - trimStartMs); }
    double endMs() const { return timelineStartMs + visibleDurationMs(); }

    bool operator==(const VisualClip &) const = default;
};
