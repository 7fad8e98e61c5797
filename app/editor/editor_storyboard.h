#pragma once

#include "editor/ai_storyboard_scene.h"
#include "editor/beat_analysis_result.h"

#include <QList>
#include <QString>

class EditorProject;

// The music-video storyboard as pure maths: scenes cut along the beat grid, the dance prompts the
// user copies into a video generator, and the automatic layout of the project's clips and lyrics.
class EditorStoryboard
{
public:
    // Beats per scene: 16 for fast songs (135 BPM and more), else 8.
    static int _beatsPerScene(double bpm);
    // "INTRO", "VERSE", "CHORUS", "BRIDGE" or "OUTRO" by where a scene starts (0 to 1 of the music).
    static QString _sceneLabel(double position);
    // The scenes of `analysis` over music `musicMs` long (taken as at least 1 s); groups shorter than
    // 500 ms make none.
    static QList<AiStoryboardScene> _buildScenes(const BeatAnalysisResult &analysis, double musicMs);

    static QString _buildDanceScenePrompt(int beatsInScene, int sceneIndex, const QString &label, double bpm,
                                          double energy);
    static QString _buildMasterDancePrompt(int beatCount, double bpm);

    // Spreads the visual clips evenly over the music and, when the lyrics input has lines, replaces
    // every text with one lyric line per equal slice (CHORUS scenes pulse 5 points larger). Only the
    // clips and texts change; the caller resets selection and playback.
    static void _layoutProject(EditorProject &project);

    // The minutes and two-digit seconds of a time ("1:05").
    static QString _clockText(double ms);
    // "m:ss / m:ss" of a scene.
    static QString _sceneTimeText(const AiStoryboardScene &scene);

    static constexpr double kShortestSceneMs = 500;
    static constexpr double kChorusSizeBoost = 5;
};
