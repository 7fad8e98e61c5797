/*
 * Tests the pure storyboard functions and the beat storyboard built on a controller. _buildScenes
 * cuts uniform beat lists into scenes, and the two prompt builders are checked line by line and
 * against exact text. _applyAiMusicVideoDraft rewrites the project's clips, lyrics and selection,
 * and _panel turns project state into display data. The helpers build beat lists, a controller
 * with one music clip, and clips whose fields the layout is expected to overwrite.
 */
#include "test_await.h"

#include "editor/editor_beat_storyboard.h"
#include "editor/editor_controller.h"
#include "editor/editor_playback.h"
#include "editor/editor_storyboard.h"

#include <QTest>

// The storyboard's maths: scenes along the beat grid, the two prompts byte for byte, the automatic
// layout and the panel's data.
class TestEditorStoryboard : public QObject
{
    Q_OBJECT

    static BeatAnalysisResult evenBeats(double bpm, int count, QList<double> energies = {})
    {
        // Beat i falls at i * 60000 / bpm, so 120 bpm gives 500 ms spacing. Energies are passed
        // separately and may be shorter than the beat list.
        BeatAnalysisResult result;
        result.bpm = bpm;
        for (int i = 0; i < count; ++i)
            result.beatTimesMs.append(i * 60000.0 / bpm);
        result.beatEnergies = energies;
        return result;
    }

    static std::unique_ptr<EditorController> controllerWithMusic(qint64 musicMs)
    {
        auto controller = std::make_unique<EditorController>();
        // The music clip is made from a path that is never opened; only its length matters to
        // these tests.
        controller->project().musicClips.append(controller->project()._musicClip(QStringLiteral("/m/a.mp3"), musicMs));
        return controller;
    }

    static VisualClip clip(VisualType type, double sourceMs)
    {
        VisualClip visual;
        visual.type = type;
        visual.file = type == VisualType::image ? QStringLiteral("/p.jpg") : QStringLiteral("/v.mp4");
        visual.sourceDurationMs = sourceMs;
        // Videos start trimmed at 700 ms so the layout test can see the trim reset to 0.
        visual.trimStartMs = type == VisualType::video ? 700 : 0;
        visual.trimEndMs = sourceMs;
        // A start far from any real slot shows whether the layout touched the clip at all; the
        // refusal test checks it is unchanged.
        visual.timelineStartMs = 99999;
        visual.track = 0;
        return visual;
    }

    static AiStoryboardScene scene(const QString &label)
    {
        AiStoryboardScene scene;
        scene.label = label;
        return scene;
    }

private slots:
    // 100 beats at 120 bpm with 50 s of music give 8-beat groups of 4000 ms. That makes 12 full
    // scenes plus a 13th from 48000 that is cut at the music end and holds the last 4 beats (96 to
    // 99).
    void scenesFollowTheBeatGrid()
    {
        const QList<AiStoryboardScene> scenes = EditorStoryboard::_buildScenes(evenBeats(120, 100), 50000);
        QCOMPARE(scenes.size(), 13);
        QStringList labels;
        for (int i = 0; i < scenes.size(); ++i) {
            const AiStoryboardScene &scene = scenes.at(i);
            labels << scene.label;
            QCOMPARE(scene.index, i);
            QCOMPARE(scene.start, i * 4000.0);
            QCOMPARE(scene.end, i < 12 ? (i + 1) * 4000.0 : 50000.0);
            const int beats = i < 12 ? 8 : 4;
            QVERIFY(scene.prompt.contains(QStringLiteral("\n    %1 beats in this shot").arg(beats)));
            // No energies: the middle movement.
            QVERIFY(scene.prompt.contains(QStringLiteral("controlled groove choreography")));
        }
        QCOMPARE(labels, QStringList({"INTRO", "INTRO", "VERSE", "VERSE", "VERSE", "CHORUS", "CHORUS", "CHORUS",
                                      "CHORUS", "BRIDGE", "BRIDGE", "OUTRO", "OUTRO"}));
    }

    // The 135 bpm boundary: just below it scenes hold 8 beats, at or above it 16, so 64 beats make
    // 8 or 4 scenes.
    void groupsOfSixteenFromHundredThirtyFiveBpm_data()
    {
        QTest::addColumn<double>("bpm");
        QTest::addColumn<int>("beatsPerScene");
        QTest::newRow("134.9") << 134.9 << 8;
        QTest::newRow("135") << 135.0 << 16;
        QTest::newRow("140") << 140.0 << 16;
    }

    void groupsOfSixteenFromHundredThirtyFiveBpm()
    {
        QFETCH(double, bpm);
        QFETCH(int, beatsPerScene);
        const QList<AiStoryboardScene> scenes = EditorStoryboard::_buildScenes(evenBeats(bpm, 64), 60000);
        QCOMPARE(scenes.size(), 64 / beatsPerScene);
        // The second scene starts after one group, for example 16 * 60000 / 140 ≈ 6857.14 ms at
        // 140 bpm.
        QCOMPARE(scenes.at(1).start, beatsPerScene * 60000.0 / bpm);
    }

    void shortLastGroupsAndTheMusicEnd()
    {
        // Nine beats at 120: the second group starts at 4000 and the music ends 300 ms later.
        QCOMPARE(EditorStoryboard::_buildScenes(evenBeats(120, 9), 4300).size(), 1);
        QCOMPARE(EditorStoryboard::_buildScenes(evenBeats(120, 9), 4500).size(), 2);
        // Without music the length counts as one second: a group that starts later is cut there.
        const QList<AiStoryboardScene> scenes = EditorStoryboard::_buildScenes(evenBeats(120, 4), 0);
        QCOMPARE(scenes.size(), 1);
        QCOMPARE(scenes.at(0).end, 1000.0);
    }

    // Only the energies present are averaged. The loud row gives (0.9 + 0.7 + 0.8 + 0.72) / 4 =
    // 0.78, and two values give 0.55 rather than counting the other six beats as 0. The quiet row
    // gives 2.1 / 8 = 0.2625.
    void energyIsTheMeanOfTheGroupsBeats_data()
    {
        QTest::addColumn<QList<double>>("energies");
        QTest::addColumn<QString>("movement");
        QTest::newRow("loud") << QList<double>({0.9, 0.7, 0.8, 0.72}) << "explosive high-energy choreography";
        QTest::newRow("only some beats have one") << QList<double>({0.6, 0.5}) << "confident rhythmic choreography";
        QTest::newRow("none: 0.5") << QList<double>() << "controlled groove choreography";
        QTest::newRow("quiet") << QList<double>({0.1, 0.2, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3})
                               << "minimal restrained body movement";
    }

    void energyIsTheMeanOfTheGroupsBeats()
    {
        QFETCH(QList<double>, energies);
        QFETCH(QString, movement);
        const QList<AiStoryboardScene> scenes = EditorStoryboard::_buildScenes(evenBeats(120, 8, energies), 10000);
        QCOMPARE(scenes.size(), 1);
        QVERIFY2(scenes.at(0).prompt.contains(movement + QStringLiteral(" synchronized")), qPrintable(scenes.at(0).prompt));
    }

    // The energy rows sit on each side of the movement boundaries: 0.78/0.77, 0.55, 0.32/0.31 and
    // 0. Each also pairs a scene index with the camera line expected for it.
    void movementAndCameraChoices_data()
    {
        QTest::addColumn<double>("energy");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("movement");
        QTest::addColumn<QString>("camera");
        QTest::newRow("0.78") << 0.78 << 6 << "explosive high-energy choreography"
                              << "full-body wide shot, camera slowly pushing forward";
        QTest::newRow("0.77") << 0.77 << 1 << "confident rhythmic choreography"
                              << "low-angle tracking shot circling the dancer";
        QTest::newRow("0.55") << 0.55 << 2 << "confident rhythmic choreography"
                              << "handheld medium shot with energetic camera motion";
        QTest::newRow("0.32") << 0.32 << 9 << "controlled groove choreography"
                              << "side tracking shot following the dancer";
        QTest::newRow("0.31") << 0.31 << 4 << "minimal restrained body movement"
                              << "locked symmetrical wide shot with cinematic composition";
        QTest::newRow("0") << 0.0 << 11 << "minimal restrained body movement"
                           << "close-up details of shoes, hands and body movement";
    }

    void movementAndCameraChoices()
    {
        QFETCH(double, energy);
        QFETCH(int, index);
        QFETCH(QString, movement);
        QFETCH(QString, camera);
        const QStringList lines =
            EditorStoryboard::_buildDanceScenePrompt(8, index, QStringLiteral("VERSE"), 100, energy).split(u'\n');
        QCOMPARE(lines.at(2), QStringLiteral("    ") + movement + QStringLiteral(" synchronized precisely to a 100 BPM track."));
        QCOMPARE(lines.at(4), QStringLiteral("    ") + camera + QStringLiteral("."));
    }

    // 127.5 bpm is printed as 128, and energy 0.9 with index 0 selects the explosive movement and
    // the wide push-in camera.
    void scenePromptGolden()
    {
        const QString expected = QStringLiteral(
            "Cinematic hip-hop dance music video.\n"
            "    One consistent male dancer wearing dark modern streetwear.\n"
            "    explosive high-energy choreography synchronized precisely to a 128 BPM track.\n"
            "    8 beats in this shot, movement accents landing exactly on the kick and snare.\n"
            "    full-body wide shot, camera slowly pushing forward.\n"
            "    INTRO section, realistic body mechanics, natural footwork, confident attitude.\n"
            "    Urban night environment, moving practical lights, cinematic contrast.\n"
            "    No lip sync, no singing to camera, no subtitles, no text, no extra limbs, no duplicated person.\n"
            "    The final pose must connect naturally into the next shot.");
        QCOMPARE(EditorStoryboard::_buildDanceScenePrompt(8, 0, QStringLiteral("INTRO"), 127.5, 0.9), expected);
    }

    // 127.5 bpm prints as 128, and one beat is 60 / 127.5 = 0.4706 s, shown as 0.471 with three
    // decimals; the beat count of 100 is printed as given.
    void masterPromptGolden()
    {
        const QString expected = QStringLiteral(
            "Create a cinematic hip-hop dance music video synchronized to 128 BPM.\n"
            "\n"
            "    Use one consistent male dancer throughout the video, wearing dark modern streetwear. Do not use lip "
            "sync. Tell the story through dancing, walking, driving, urban movement and cinematic location changes.\n"
            "\n"
            "    Every major body accent, foot impact, camera movement and cut must land on the detected beat. One beat "
            "lasts approximately 0.471 seconds. The audio contains 100 detected beats.\n"
            "\n"
            "    Use 8-beat phrases for normal scenes and 16-beat phrases for calmer story scenes. Increase movement and "
            "camera energy during high-energy sections. Keep the choreography physically realistic and continuous "
            "between shots.\n"
            "\n"
            "    Visual style: urban night, car interiors, parking structures, rooftops, empty streets, practical neon "
            "lighting, cinematic shadows, realistic film texture.\n"
            "\n"
            "    Avoid karaoke-style lyric presentation. Use no subtitles, no visible text, no duplicated dancer, no "
            "extra limbs and no random costume changes.");
        QCOMPARE(EditorStoryboard::_buildMasterDancePrompt(100, 127.5), expected);
        // A tempo below 1 counts as 1 for the beat's length.
        QVERIFY(EditorStoryboard::_buildMasterDancePrompt(4, 0).contains(QStringLiteral("approximately 60.000 seconds")));
    }

    // Four photos share 60 s of music, 15000 ms each, and the two lyric lines share it 30000 ms
    // each. The header and the blank line are dropped, and the spaces are trimmed. Each line takes
    // its animation and size from the scene of the same index. The selection, the loaded visual
    // and the 20 s seek are set first so the test can see the layout reset them.
    void layoutSpreadsClipsAndLyricsOverTheMusic()
    {
        auto controller = controllerWithMusic(60000);
        EditorProject &project = controller->project();
        for (int i = 0; i < 4; ++i)
            project.visualClips.append(clip(VisualType::image, 10000));
        project.textSize = 30;
        project.textColor = 0xffb9ffb0;
        project.textY = 0.3;
        project.textBold = false;
        project.lyricsInput = QStringLiteral("[Verse 1]\n 첫째 \n\n둘째\n");
        project.scenes = {scene(QStringLiteral("VERSE")), scene(QStringLiteral("CHORUS")), scene(QStringLiteral("OUTRO"))};
        project.selection.selectedVisuals = {2};
        project.selection.selectedTexts = {5};
        project.selection.type = TimelineSelectionType::visual;
        controller->playback().state().loadedVisual = 3;
        TestAwait::await(controller->playback()._seekProjectMs(20000));

        EditorBeatStoryboard storyboard(*controller);
        TestAwait::await(storyboard._applyAiMusicVideoDraft());

        for (int i = 0; i < 4; ++i) {
            const VisualClip &photo = project.visualClips.at(i);
            // For photos the source length is also rewritten to the slot, so the trim stays inside
            // the source.
            QCOMPARE(photo.timelineStartMs, i * 15000.0);
            QCOMPARE(photo.trimStartMs, 0.0);
            QCOMPARE(photo.trimEndMs, 15000.0);
            QCOMPARE(photo.sourceDurationMs, 15000.0);
            QCOMPARE(photo.track, 0);
        }
        QCOMPARE(project.textClips.size(), 2);
        const TextClip &first = project.textClips.at(0);
        const TextClip &second = project.textClips.at(1);
        QCOMPARE(first.text, QStringLiteral("첫째"));
        QVERIFY2(first.id.startsWith(QStringLiteral("ai_text_")) && first.id.endsWith(QStringLiteral("_0")),
                 qPrintable(first.id));
        QCOMPARE(first.startMs, 0.0);
        QCOMPARE(first.endMs, 30000.0);
        QCOMPARE(second.startMs, 30000.0);
        QCOMPARE(second.endMs, 60000.0);
        // Line 0 falls in scene 0 (VERSE), line 1 in scene 1 (CHORUS).
        QCOMPARE(first.animation, TextAnimation::fade);
        QCOMPARE(first.fontSize, 30.0);
        QCOMPARE(second.animation, TextAnimation::pulse);
        // The chorus line gets the base size plus 5 (30 becomes 35), while the verse line keeps
        // the base size.
        QCOMPARE(second.fontSize, 35.0);
        for (const TextClip &text : project.textClips) {
            QVERIFY(text.isLyric);
            QVERIFY(!text.awaitingSync);
            QCOMPARE(text.track, 0);
            QCOMPARE(text.color, 0xffb9ffb0u);
            QCOMPARE(text.y, 0.3);
            QCOMPARE(text.bold, false);
        }
        QCOMPARE(project.selection.selectedText, 0);
        QCOMPARE(project.selection.selectedVisual, 0);
        QVERIFY(project.selection.selectedVisuals.isEmpty());
        QVERIFY(project.selection.selectedTexts.isEmpty());
        QCOMPARE(project.selection.type, TimelineSelectionType::none);
        // The layout returns playback to the start.
        QCOMPARE(controller->playback()._projectPositionMs(), 0.0);
        QCOMPARE(controller->currentToast(), QStringLiteral("AI 초안을 타임라인에 자동 구성했어요."));
    }

    // Two videos share 30 s, 15000 ms each: the 40 s one is cut to its slot and its 700 ms trim
    // reset, while the 5 s one keeps its own end. Lyrics holding only a header give no lines, so
    // existing texts must stay exactly as they were before.
    void layoutTrimsVideosToTheirSlotAndKeepsTextsWithoutLyrics()
    {
        auto controller = controllerWithMusic(30000);
        EditorProject &project = controller->project();
        project.visualClips = {clip(VisualType::video, 40000), clip(VisualType::video, 5000)};
        project.visualClips[1].track = 0;
        project._addVisualTrack();
        // The second clip is moved to the new row only after that row exists; the layout must keep
        // that row.
        project.visualClips[1].track = 1;
        project.lyricsInput = QStringLiteral("[Chorus]\n");
        controller->_addSingleText();
        const QList<TextClip> texts = project.textClips;
        project.scenes = {scene(QStringLiteral("INTRO"))};

        EditorBeatStoryboard storyboard(*controller);
        TestAwait::await(storyboard._applyAiMusicVideoDraft());

        QCOMPARE(project.visualClips.at(0).timelineStartMs, 0.0);
        QCOMPARE(project.visualClips.at(0).trimStartMs, 0.0);
        QCOMPARE(project.visualClips.at(0).trimEndMs, 15000.0);
        QCOMPARE(project.visualClips.at(1).timelineStartMs, 15000.0);
        QCOMPARE(project.visualClips.at(1).trimEndMs, 5000.0);
        QCOMPARE(project.visualClips.at(1).track, 1);
        QCOMPARE(project.textClips, texts);
    }

    // Without scenes, and then without music, the layout changes nothing and shows no toast.
    void layoutNeedsScenesAndMusic()
    {
        auto controller = controllerWithMusic(30000);
        controller->project().visualClips = {clip(VisualType::image, 10000)};
        EditorBeatStoryboard storyboard(*controller);
        TestAwait::await(storyboard._applyAiMusicVideoDraft());
        QCOMPARE(controller->project().visualClips.at(0).timelineStartMs, 99999.0);

        controller->project().scenes = {scene(QStringLiteral("INTRO"))};
        controller->project().musicClips.clear();
        TestAwait::await(storyboard._applyAiMusicVideoDraft());
        QCOMPARE(controller->project().visualClips.at(0).timelineStartMs, 99999.0);
        QVERIFY(controller->currentToast().isEmpty());
    }

    // At 119.6 bpm the BPM metric rounds to 120. The lyrics metric counts 3 lines, since blank and
    // whitespace-only lines are not counted. Card 2 spans 8 * 60000 / 119.6 ≈ 4013 ms to ≈ 8027
    // ms, shown as 0:04 / 0:08.
    void panelData()
    {
        auto controller = controllerWithMusic(50000);
        EditorProject &project = controller->project();
        const BeatAnalysisResult analysis = evenBeats(119.6, 100);
        project.bpm = analysis.bpm;
        project.beatTimesMs = analysis.beatTimesMs;
        project.scenes = EditorStoryboard::_buildScenes(analysis, 50000);
        project.lyricsInput = QStringLiteral("a\n\n  \nb\r\n[Chorus]");
        EditorBeatStoryboard storyboard(*controller);

        EditorBeatStoryboard::Panel panel = storyboard._panel();
        QCOMPARE(panel.title, QStringLiteral("AI 뮤직비디오 초안"));
        QCOMPARE(panel.metrics.size(), 4);
        QCOMPARE(panel.metrics.at(0).caption, QStringLiteral("BPM"));
        QCOMPARE(panel.metrics.at(0).value, QStringLiteral("120"));
        QCOMPARE(panel.metrics.at(1).value, QStringLiteral("100"));
        QCOMPARE(panel.metrics.at(2).value, QString::number(project.scenes.size()));
        QCOMPARE(panel.metrics.at(3).caption, QStringLiteral("LYRICS"));
        QCOMPARE(panel.metrics.at(3).value, QStringLiteral("3"));
        QCOMPARE(panel.cards.size(), project.scenes.size());
        QCOMPARE(panel.cards.at(1).badge, QStringLiteral("INTRO"));
        QCOMPARE(panel.cards.at(1).title, QStringLiteral("Scene 2"));
        QCOMPARE(panel.cards.at(1).timeText, QStringLiteral("0:04 / 0:08"));
        // The prompt head holds the first three lines of the scene prompt.
        QCOMPARE(panel.cards.at(1).promptHead.count(u'\n'), 2);
        QVERIFY(panel.cards.at(1).promptHead.startsWith(QStringLiteral("Cinematic hip-hop")));
        QVERIFY(panel.reanalyzeEnabled);
        // Copying is disabled while the master prompt is empty, and copying then returns nothing
        // and shows no toast.
        QVERIFY(!panel.copyEnabled);
        QVERIFY(panel.applyEnabled);

        QVERIFY(storyboard._copyDancePrompt().isEmpty());
        QVERIFY(controller->currentToast().isEmpty());
        project.masterPrompt = QStringLiteral("prompt");
        QCOMPARE(storyboard._copyDancePrompt(), QStringLiteral("prompt"));
        QCOMPARE(controller->currentToast(), QStringLiteral("춤 영상 생성 프롬프트를 복사했어요."));

        // While analysis runs, reanalysing is disabled and the panel shows the waiting text.
        project.analyzing = true;
        panel = storyboard._panel();
        QVERIFY(panel.analyzing);
        QVERIFY(!panel.reanalyzeEnabled);
        QCOMPARE(panel.analyzingText, QStringLiteral("음악의 BPM과 킥·스네어 비트를 찾고 있어요..."));
    }

    // With no music, opening the panel fails with a toast, and a run fails without setting the
    // analysing flag.
    void panelWithoutMusicRefuses()
    {
        EditorController controller;
        EditorBeatStoryboard storyboard(controller);
        QVERIFY(!TestAwait::await(storyboard._openAiMusicVideoPanel()));
        QCOMPARE(controller.currentToast(), QStringLiteral("먼저 음악 파일을 추가해 주세요."));
        // Nothing to analyse: no run starts.
        QVERIFY(!TestAwait::await(storyboard._runAiMusicVideoDraft()));
        QVERIFY(!controller.project().analyzing);
    }

    // The milliseconds are rounded first (59999.6 becomes 60000, so 1:00). Whole seconds are then
    // cut down (59499 gives 0:59), and minutes are printed without padding.
    void clockTexts_data()
    {
        QTest::addColumn<double>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0:00";
        QTest::newRow("under a minute") << 59499.0 << "0:59";
        QTest::newRow("rounded to the ms first") << 59999.6 << "1:00";
        QTest::newRow("minutes unpadded") << 725000.0 << "12:05";
    }

    void clockTexts()
    {
        QFETCH(double, ms);
        QFETCH(QString, text);
        QCOMPARE(EditorStoryboard::_clockText(ms), text);
    }
};

QTEST_GUILESS_MAIN(TestEditorStoryboard)
#include "test_editor_storyboard.moc"
