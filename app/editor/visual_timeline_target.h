#pragma once

// The visual clip shown at a project time, and the time inside it.
struct VisualTimelineTarget
{
    int index = -1;
    double localMs = 0;

    bool operator==(const VisualTimelineTarget &) const = default;
};
