#pragma once

#include <QString>

// One timed line of LRC lyrics.
struct LrcLine
{
    double timeMs = 0;
    QString text;

    bool operator==(const LrcLine &) const = default;
};
