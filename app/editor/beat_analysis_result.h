#pragma once

#include <QList>

// What the beat-analysis script found in a song.
struct BeatAnalysisResult
{
    double bpm = 0;              // 0 when the script gave none
    QList<double> beatTimesMs;   // in the script's order
    QList<double> beatEnergies;  // one loudness per beat, expected 0 to 1

    bool operator==(const BeatAnalysisResult &) const = default;
};
