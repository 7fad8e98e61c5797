/*
 * Turns a beat analysis into storyboard scenes and prompts, and lays out a project to fit the
 * music. _buildScenes walks the beat times in groups of 8 or 16 beats, drops groups under 500 ms,
 * labels each kept group by where it starts in the music and writes its prompt from the group's
 * mean beat energy. _layoutProject rewrites the visual clips into equal slots over the music and,
 * when there are both lyric lines and scenes, replaces every text with timed lyric lines styled by
 * the scene each falls in. All functions are static and keep no state.
 */
#include "editor/editor_storyboard.h"

#include "core/pc_number_format.h"
#include "editor/editor_lyrics_parser.h"
#include "editor/editor_project.h"

#include <algorithm>
#include <cmath>

int EditorStoryboard::_beatsPerScene(double bpm)
{
    // The threshold is inclusive: 135 BPM already gives 16 beats.
    return bpm >= 135 ? 16 : 8;
}

QString EditorStoryboard::_sceneLabel(double position)
{
    // Bounds are fractions of the music: a scene starting at 0.5 of the song is CHORUS, one at 0.9
    // is OUTRO.
    if (position < 0.1)
        return QStringLiteral("INTRO");
    if (position < 0.4)
        return QStringLiteral("VERSE");
    if (position < 0.68)
        return QStringLiteral("CHORUS");
    if (position < 0.86)
        return QStringLiteral("BRIDGE");
    return QStringLiteral("OUTRO");
}

QList<AiStoryboardScene> EditorStoryboard::_buildScenes(const BeatAnalysisResult &analysis, double musicMs)
{
    const int step = _beatsPerScene(analysis.bpm);
    // At least 1 s, so the label division below never divides by zero and a missing duration still
    // gives the last scene an end.
    const double m = std::max(1000.0, musicMs);
    const auto n = static_cast<int>(analysis.beatTimesMs.size());
    QList<AiStoryboardScene> scenes;
    // With 20 beats and a step of 8, groups start at beats 0, 8 and 16; the last runs to the
    // music's end because j equals n there.
    for (int k = 0; k < n; k += step) {
        const double s = analysis.beatTimesMs.at(k);
        const int j = std::min(n, k + step);
        const double e = j < n ? analysis.beatTimesMs.at(j) : m;
        // A skipped group takes no index: scene.index counts kept scenes only, so indexes stay 0,
        // 1, 2 with no gaps.
        if (e - s < kShortestSceneMs)
            continue;
        double energySum = 0;
        int energyCount = 0;
        // Energies may be fewer than beat times; the mean uses what exists, and a group with none
        // gets 0.5.
        for (int i = k; i < j && i < analysis.beatEnergies.size(); ++i) {
            energySum += analysis.beatEnergies.at(i);
            ++energyCount;
        }
        const double energy = energyCount > 0 ? energySum / energyCount : 0.5;
        AiStoryboardScene scene;
        scene.index = static_cast<int>(scenes.size());
        scene.start = s;
        // Only the end is clamped to the music's length.
        scene.end = std::min(e, m);
        scene.label = _sceneLabel(s / m);
        // j - k is the group's real beat count, so the last group can report fewer beats than the
        // step.
        scene.prompt = _buildDanceScenePrompt(j - k, scene.index, scene.label, analysis.bpm, energy);
        scenes.append(scene);
    }
    return scenes;
}

QString EditorStoryboard::_buildDanceScenePrompt(int beatsInScene, int sceneIndex, const QString &label, double bpm,
                                                 double energy)
{
    QString movement;
    // Energy bands from high to low: 0.78, 0.55 and 0.32 are the lower bounds of the first three.
    if (energy >= 0.78)
        movement = QStringLiteral("explosive high-energy choreography");
    else if (energy >= 0.55)
        movement = QStringLiteral("confident rhythmic choreography");
    else if (energy >= 0.32)
        movement = QStringLiteral("controlled groove choreography");
    else
        movement = QStringLiteral("minimal restrained body movement");
    // The six camera lines cycle with the scene index: scene 7 uses the second one.
    static const QStringList cameras{
        QStringLiteral("full-body wide shot, camera slowly pushing forward"),
        QStringLiteral("low-angle tracking shot circling the dancer"),
        QStringLiteral("handheld medium shot with energetic camera motion"),
        QStringLiteral("side tracking shot following the dancer"),
        QStringLiteral("locked symmetrical wide shot with cinematic composition"),
        QStringLiteral("close-up details of shoes, hands and body movement"),
    };
    // A negative index (never made here) still picks a camera instead of reading outside the list.
    const int camera = ((sceneIndex % 6) + 6) % 6;
    const QStringList lines{
        QStringLiteral("Cinematic hip-hop dance music video."),
        QStringLiteral("One consistent male dancer wearing dark modern streetwear."),
        movement + QStringLiteral(" synchronized precisely to a ") + PcNumberFormat::toFixed(bpm, 0) +
            QStringLiteral(" BPM track."),
        QString::number(beatsInScene) +
            QStringLiteral(" beats in this shot, movement accents landing exactly on the kick and snare."),
        cameras.at(camera) + QStringLiteral("."),
        label + QStringLiteral(" section, realistic body mechanics, natural footwork, confident attitude."),
        QStringLiteral("Urban night environment, moving practical lights, cinematic contrast."),
        QStringLiteral("No lip sync, no singing to camera, no subtitles, no text, no extra limbs, no duplicated person."),
        QStringLiteral("The final pose must connect naturally into the next shot."),
    };
    // The lines are joined with a newline and four spaces; trimmed() removes only the outer
    // whitespace.
    return lines.join(QStringLiteral("\n    ")).trimmed();
}

QString EditorStoryboard::_buildMasterDancePrompt(int beatCount, double bpm)
{
    // Beat length is 60 / bpm with bpm taken as at least 1: 120 BPM gives "0.500" seconds.
    const QStringList paragraphs{
        QStringLiteral("Create a cinematic hip-hop dance music video synchronized to ") + PcNumberFormat::toFixed(bpm, 0) +
            QStringLiteral(" BPM."),
        QStringLiteral("Use one consistent male dancer throughout the video, wearing dark modern streetwear. Do not use "
                       "lip sync. Tell the story through dancing, walking, driving, urban movement and cinematic "
                       "location changes."),
        QStringLiteral("Every major body accent, foot impact, camera movement and cut must land on the detected beat. "
                       "One beat lasts approximately ") +
            PcNumberFormat::toFixed(60 / std::max(bpm, 1.0), 3) + QStringLiteral(" seconds. The audio contains ") +
            QString::number(beatCount) + QStringLiteral(" detected beats."),
        QStringLiteral("Use 8-beat phrases for normal scenes and 16-beat phrases for calmer story scenes. Increase "
                       "movement and camera energy during high-energy sections. Keep the choreography physically "
                       "realistic and continuous between shots."),
        QStringLiteral("Visual style: urban night, car interiors, parking structures, rooftops, empty streets, "
                       "practical neon lighting, cinematic shadows, realistic film texture."),
        QStringLiteral("Avoid karaoke-style lyric presentation. Use no subtitles, no visible text, no duplicated "
                       "dancer, no extra limbs and no random costume changes."),
    };
    return paragraphs.join(QStringLiteral("\n\n    ")).trimmed();
}

void EditorStoryboard::_layoutProject(EditorProject &project)
{
    // The same 1 s floor as _buildScenes, so slots and text times are never zero long.
    const double m = std::max(1000.0, project._musicProjectDurationMs());
    const QStringList lyricLines = EditorLyricsParser::_plainLyricLines(project.lyricsInput);

    if (!project.visualClips.isEmpty()) {
        // Equal slots: 60 s of music and 4 clips gives 15 s slots starting at 0, 15, 30 and 45 s.
        const double slot = m / static_cast<double>(project.visualClips.size());
        for (qsizetype i = 0; i < project.visualClips.size(); ++i) {
            VisualClip &clip = project.visualClips[i];
            clip.timelineStartMs = static_cast<double>(i) * slot;
            // A photo fills its whole slot; a video keeps its start and is cut to the shorter of
            // its length (taken as at least 1 s) and the slot, so a 10 s video in a 15 s slot
            // leaves 5 s empty and a 40 s one plays its first 15 s.
            if (clip.type == VisualType::image) {
                clip.sourceDurationMs = slot;
                clip.trimStartMs = 0;
                clip.trimEndMs = slot;
            } else {
                clip.trimStartMs = 0;
                clip.trimEndMs = std::min(std::max(1000.0, clip.sourceDurationMs), slot);
            }
        }
    }

    const auto k = static_cast<double>(lyricLines.size());
    // Returning here keeps the existing texts untouched when there are no lyric lines or no
    // scenes.
    if (lyricLines.isEmpty() || project.scenes.isEmpty())
        return;
    const auto sceneCount = static_cast<double>(project.scenes.size());
    QList<TextClip> texts;
    for (qsizetype i = 0; i < lyricLines.size(); ++i) {
        const auto line = static_cast<double>(i);
        const auto sceneIndex = static_cast<qsizetype>(std::min(sceneCount - 1, std::floor(line * sceneCount / k)));
        const bool chorus = project.scenes.at(sceneIndex).label == QLatin1String("CHORUS");
        // Each line gets an equal share of the music: 10 lines over 60 s gives line i the span i·6
        // s to (i+1)·6 s.
        TextClip text = project._newTextClip(lyricLines.at(i), line * m / k, std::min(m, (line + 1) * m / k), 0);
        text.id = project._aiTextId(static_cast<int>(i));
        text.isLyric = true;
        text.animation = chorus ? TextAnimation::pulse : TextAnimation::fade;
        text.fontSize = chorus ? project.textSize + kChorusSizeBoost : project.textSize;
        texts.append(text);
    }
    // Every earlier text is replaced, not only earlier lyric lines.
    project.textClips = texts;
}

QString EditorStoryboard::_clockText(double ms)
{
    // Whole seconds are cut off after rounding to the millisecond, and negatives become 0: 65 400
    // ms gives "1:05", 59 999 ms gives "0:59".
    const qint64 seconds = std::max<qint64>(0, PcNumberFormat::roundHalfAwayFromZero(ms) / 1000);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString EditorStoryboard::_sceneTimeText(const AiStoryboardScene &scene)
{
    return _clockText(scene.start) + QStringLiteral(" / ") + _clockText(scene.end);
}
