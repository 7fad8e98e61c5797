#pragma once

#include <QString>

// One scene of the music-video storyboard, cut along the beat grid.
struct AiStoryboardScene
{
    int index = 0;
    double start = 0; // ms
    double end = 0;   // ms
    QString label;    // "INTRO", "VERSE", "CHORUS", "BRIDGE" or "OUTRO"
    QString prompt;

    bool operator==(const AiStoryboardScene &) const = default;
};
