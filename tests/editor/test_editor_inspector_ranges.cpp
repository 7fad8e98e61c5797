#include "editor/editor_display_format.h"
#include "editor/editor_inspector_ranges.h"
#include "editor/editor_playback.h"
#include "editor/editor_project.h"
#include "editor/editor_video_thumbnail.h"

#include <QTest>

#include <limits>

namespace {

VisualClip video(double source, double trimStart, double trimEnd)
{
    VisualClip clip;
    clip.type = VisualType::video;
    clip.sourceDurationMs = source;
    clip.trimStartMs = trimStart;
    clip.trimEndMs = trimEnd;
    return clip;
}

VisualClip photo(double display)
{
    VisualClip clip;
    clip.type = VisualType::image;
    clip.sourceDurationMs = display;
    clip.trimEndMs = display;
    return clip;
}

} // namespace

Q_DECLARE_METATYPE(VisualClip)
Q_DECLARE_METATYPE(EditorSliderRange)

// The editor's pure display decisions: inspector slider ranges and the values they set, labels,
// lengths and sizes, poster frame names, and where a seek puts the players.
class TestEditorInspectorRanges : public QObject
{
    Q_OBJECT

private slots:
    void clampUpperWins_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<double>("expected");
        QTest::newRow("inside") << 2500.0 << 1000.0 << 4000.0 << 2500.0;
        QTest::newRow("below") << 10.0 << 1000.0 << 4000.0 << 1000.0;
        QTest::newRow("above") << 9000.0 << 1000.0 << 4000.0 << 4000.0;
        // A split's second half starting 500 ms before its source end: the end handle's range
        // trimStart + 1000 .. source is empty, and the source end wins.
        QTest::newRow("empty range, value below") << 100.0 << 5500.0 << 5000.0 << 5000.0;
        QTest::newRow("empty range, value above") << 9000.0 << 5500.0 << 5000.0 << 5000.0;
        QTest::newRow("empty range, value between") << 5200.0 << 5500.0 << 5000.0 << 5000.0;
    }

    void clampUpperWins()
    {
        QFETCH(double, value);
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(double, expected);
        QCOMPARE(EditorInspectorRanges::_clampUpperWins(value, low, high), expected);
    }

    void trimEndOfSplitSecondHalfStaysAtSourceEnd()
    {
        // Second half of a 5 s source split 4.5 s in: trim 4500 .. 5000.
        const VisualClip half = video(5000, 4500, 5000);
        QCOMPARE(EditorInspectorRanges::_trimEndMsFromSeconds(half, 1.0), 5000.0);
        QCOMPARE(EditorInspectorRanges::_trimEndMsFromSeconds(half, 5.0), 5000.0);
        const EditorSliderRange range = EditorInspectorRanges::_trimEndRange(half);
        QCOMPARE(range, (EditorSliderRange{1, 5, 5}));
    }

    void sliderRanges_data()
    {
        QTest::addColumn<int>("slider");
        QTest::addColumn<VisualClip>("clip");
        QTest::addColumn<EditorSliderRange>("expected");
        enum { transition, strength, duration, trimStart, trimEnd };
        VisualClip quick = photo(1000);
        quick.transitionInMs = 650;
        QTest::newRow("transition of a 1 s clip") << int(transition) << quick << EditorSliderRange{0.15, 0.5, 0.5};
        VisualClip longVideo = video(60000, 0, 60000);
        QTest::newRow("transition caps at 2.5 s") << int(transition) << longVideo << EditorSliderRange{0.15, 2.5, 0.65};
        VisualClip strong = photo(5000);
        strong.effectStrength = 1.5;
        QTest::newRow("strength in percent") << int(strength) << strong << EditorSliderRange{20, 200, 150};
        QTest::newRow("photo display time") << int(duration) << photo(10000) << EditorSliderRange{1, 600, 10};
        QTest::newRow("video length") << int(duration) << video(8000, 1000, 4000) << EditorSliderRange{1, 8, 3};
        // A source under a second: the maximum would not exceed the minimum.
        QTest::newRow("short video raised") << int(duration) << video(500, 0, 500) << EditorSliderRange{1, 1.001, 1};
        QTest::newRow("trim start") << int(trimStart) << video(8000, 1500, 4000) << EditorSliderRange{0, 8, 1.5};
        QTest::newRow("trim start of a short source") << int(trimStart) << video(400, 0, 400) << EditorSliderRange{0, 1, 0};
        QTest::newRow("trim end") << int(trimEnd) << video(8000, 1500, 4000) << EditorSliderRange{1, 8, 4};
        QTest::newRow("trim end short source raised") << int(trimEnd) << video(600, 0, 600) << EditorSliderRange{1, 1.001, 1};
    }

    void sliderRanges()
    {
        QFETCH(int, slider);
        QFETCH(VisualClip, clip);
        QFETCH(EditorSliderRange, expected);
        EditorSliderRange range;
        switch (slider) {
        case 0: range = EditorInspectorRanges::_transitionDurationRange(clip, clip.transitionInMs); break;
        case 1: range = EditorInspectorRanges::_effectStrengthRange(clip); break;
        case 2: range = EditorInspectorRanges::_durationRange(clip); break;
        case 3: range = EditorInspectorRanges::_trimStartRange(clip); break;
        default: range = EditorInspectorRanges::_trimEndRange(clip); break;
        }
        QCOMPARE(range.minimum, expected.minimum);
        QVERIFY(qFuzzyCompare(range.maximum, expected.maximum));
        QVERIFY(qFuzzyCompare(range.value, expected.value));
    }

    void sliderValuesSet()
    {
        const VisualClip clip = video(8000, 1500, 4000);
        QCOMPARE(EditorInspectorRanges::_transitionMsFromSeconds(clip, 0.1), 150.0);
        QCOMPARE(EditorInspectorRanges::_transitionMsFromSeconds(clip, 2.0), 1250.0); // half of 2.5 s visible
        QCOMPARE(EditorInspectorRanges::_transitionMsFromSeconds(video(60000, 0, 60000), 3.0), 2500.0);
        QCOMPARE(EditorInspectorRanges::_effectStrengthFromPercent(10), 0.2);
        QCOMPARE(EditorInspectorRanges::_effectStrengthFromPercent(250), 2.0);
        QCOMPARE(EditorInspectorRanges::_effectStrengthFromPercent(75), 0.75);
        QCOMPARE(EditorInspectorRanges::_durationMsFromSeconds(0.2), 1000.0);
        QCOMPARE(EditorInspectorRanges::_durationMsFromSeconds(4000), 3600000.0);
        QCOMPARE(EditorInspectorRanges::_trimStartMsFromSeconds(clip, 3.5), 3000.0); // end - 1000
        QCOMPARE(EditorInspectorRanges::_trimStartMsFromSeconds(video(800, 0, 800), 0.5), 0.0);
        QCOMPARE(EditorInspectorRanges::_trimEndMsFromSeconds(clip, 2.0), 2500.0); // start + 1000
        QCOMPARE(EditorInspectorRanges::_trimEndMsFromSeconds(clip, 9.0), 8000.0);
        QCOMPARE(EditorInspectorRanges::_adjustmentRange(-140), (EditorSliderRange{-100, 100, -100}));
        QCOMPARE(EditorInspectorRanges::_opacityRange(55), (EditorSliderRange{0, 100, 55}));
    }

    void textSliders()
    {
        QCOMPARE(EditorInspectorRanges::_textStartRange(2500, 0), (EditorSliderRange{0, 1, 1}));
        QCOMPARE(EditorInspectorRanges::_textStartRange(2500, 30000), (EditorSliderRange{0, 30, 2.5}));
        const EditorSliderRange end = EditorInspectorRanges::_textEndRange(2000, 4000, 30000);
        QVERIFY(qFuzzyCompare(end.minimum, 2.3));
        QCOMPARE(end.maximum, 40.0);
        QCOMPARE(end.value, 4.0);
        // A text beyond the project plus 10 s: the maximum is raised above the minimum.
        const EditorSliderRange late = EditorInspectorRanges::_textEndRange(50000, 52000, 30000);
        QVERIFY(qFuzzyCompare(late.maximum, 50.301));
        QVERIFY(qFuzzyCompare(late.value, 50.301));
        QCOMPARE(EditorInspectorRanges::_textSizeRange(89), (EditorSliderRange{14, 84, 84}));
        QCOMPARE(EditorInspectorRanges::_textYRange(-0.5), (EditorSliderRange{-88, 88, -50}));
        QCOMPARE(EditorInspectorRanges::_textYRange(0.95), (EditorSliderRange{-88, 88, 88}));
    }

    void labels_data()
    {
        QTest::addColumn<bool>("duration");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("below 10 s") << true << 2.46 << QStringLiteral("2.5초");
        QTest::newRow("just below 10 s") << true << 9.94 << QStringLiteral("9.9초");
        QTest::newRow("10 s") << true << 10.0 << QStringLiteral("10초");
        QTest::newRow("above 10 s") << true << 12.6 << QStringLiteral("13초");
        QTest::newRow("adjustment small") << false << 4.25 << QStringLiteral("4.3");
        QTest::newRow("adjustment negative small") << false << -9.5 << QStringLiteral("-9.5");
        QTest::newRow("adjustment negative large") << false << -35.4 << QStringLiteral("-35");
        QTest::newRow("adjustment 100") << false << 100.0 << QStringLiteral("100");
    }

    void labels()
    {
        QFETCH(bool, duration);
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(duration ? EditorInspectorRanges::_durationLabel(value) : EditorInspectorRanges::_adjustmentLabel(value),
                 expected);
    }

    void formatDuration_data()
    {
        QTest::addColumn<double>("ms");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << QStringLiteral("00:00");
        QTest::newRow("negative") << -5000.0 << QStringLiteral("00:00");
        QTest::newRow("just under a second") << 999.0 << QStringLiteral("00:00");
        QTest::newRow("rounds to a second") << 999.6 << QStringLiteral("00:01");
        QTest::newRow("minutes") << 83500.0 << QStringLiteral("01:23");
        QTest::newRow("under an hour") << 3599999.0 << QStringLiteral("59:59");
        QTest::newRow("an hour") << 3600000.0 << QStringLiteral("01:00:00");
        QTest::newRow("hours") << 37230000.0 << QStringLiteral("10:20:30");
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("00:00");
    }

    void formatDuration()
    {
        QFETCH(double, ms);
        QFETCH(QString, expected);
        QCOMPARE(EditorDisplayFormat::_formatDurationMs(ms), expected);
        if (ms >= 0 && ms == std::floor(ms))
            QCOMPARE(EditorDisplayFormat::_formatDuration(static_cast<qint64>(ms)), expected);
    }

    void formatBytes_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0 B");
        QTest::newRow("fraction") << 0.5 << QStringLiteral("0 B");
        QTest::newRow("one byte") << 1.0 << QStringLiteral("1.0 B");
        QTest::newRow("bytes from 100") << 512.0 << QStringLiteral("512 B");
        QTest::newRow("one KB") << 1024.0 << QStringLiteral("1.0 KB");
        QTest::newRow("KB") << 1536.0 << QStringLiteral("1.5 KB");
        QTest::newRow("MB") << 5.0 * 1024 * 1024 << QStringLiteral("5.0 MB");
        QTest::newRow("MB from 100") << 250.0 * 1024 * 1024 << QStringLiteral("250 MB");
        QTest::newRow("GB") << 3.25 * 1024 * 1024 * 1024 << QStringLiteral("3.3 GB");
        QTest::newRow("TB stays in GB") << 2048.0 * 1024 * 1024 * 1024 << QStringLiteral("2048 GB");
    }

    void formatBytes()
    {
        QFETCH(double, bytes);
        QFETCH(QString, expected);
        QCOMPARE(EditorDisplayFormat::_formatBytes(bytes), expected);
    }

    void thumbnailName_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("/m/clip-01_a.mp4") << QStringLiteral("tavlo_editor_clip-01_a_77.jpg");
        QTest::newRow("Hangul kept") << QStringLiteral("/m/여름 바다.mov") << QStringLiteral("tavlo_editor_여름_바다_77.jpg");
        QTest::newRow("jamo and symbols replaced")
            << QStringLiteral("/m/ㄱ(1)+é.mkv") << QStringLiteral("tavlo_editor___1____77.jpg");
        QTest::newRow("last extension only") << QStringLiteral("/m/a.b.mp4") << QStringLiteral("tavlo_editor_a_b_77.jpg");
    }

    void thumbnailName()
    {
        QFETCH(QString, video);
        QFETCH(QString, expected);
        QCOMPARE(EditorVideoThumbnail::_thumbnailFileName(video, 77), expected);
    }

    void thumbnailArguments()
    {
        QCOMPARE(EditorVideoThumbnail::_thumbnailArguments(QStringLiteral("in.mp4"), QStringLiteral("out.jpg")),
                 (QStringList{"-y", "-ss", "00:00:01", "-i", "in.mp4", "-frames:v", "1", "-vf", "scale=480:-1", "-q:v",
                              "4", "out.jpg"}));
        QCOMPARE(EditorVideoThumbnail::_firstFrameArguments(QStringLiteral("in.mp4"), QStringLiteral("out.jpg")),
                 (QStringList{"-y", "-i", "in.mp4", "-frames:v", "1", "-vf", "scale=480:-1", "-q:v", "4", "out.jpg"}));
    }

    void musicSeek_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("local");
        // Songs of 3000, 2000 and 4000 ms.
        QTest::newRow("start") << 0.0 << 0 << 0.0;
        QTest::newRow("inside the first") << 1234.4 << 0 << 1234.0;
        QTest::newRow("end of the first belongs to it") << 3000.0 << 0 << 3000.0;
        QTest::newRow("second") << 3000.6 << 1 << 1.0;
        QTest::newRow("third") << 8000.0 << 2 << 3000.0;
        QTest::newRow("past the end: the last, clamped") << 20000.0 << 2 << 4000.0;
    }

    void musicSeek()
    {
        QFETCH(double, t);
        QFETCH(int, index);
        QFETCH(double, local);
        EditorProject project;
        project.musicClips = {MusicClip{"a", "a.mp3", 3000}, MusicClip{"b", "b.mp3", 2000}, MusicClip{"c", "c.mp3", 4000}};
        QCOMPARE(EditorPlayback::_musicSeekFor(project, t), (EditorMusicSeek{index, local}));
    }

    void visualSeek()
    {
        EditorProject project;
        project._addVisualTrack();
        VisualClip first = video(8000, 2000, 6000); // 0 .. 4000 on row 0
        VisualClip second = photo(3000);            // 3000 .. 6000 on row 1
        second.timelineStartMs = 3000;
        second.track = 1;
        VisualClip late = video(5000, 0, 5000); // 8000 .. 13000, after a gap
        late.timelineStartMs = 8000;
        project.visualClips = {first, second, late};
        QCOMPARE(EditorPlayback::_visualSeekFor(project, 1000), (EditorVisualSeek{0, 3000}));
        QCOMPARE(EditorPlayback::_visualSeekFor(project, 3500), (EditorVisualSeek{1, 500})); // the higher row wins
        QCOMPARE(EditorPlayback::_visualSeekFor(project, 7000), std::nullopt);               // the gap
        QCOMPARE(EditorPlayback::_visualSeekFor(project, 9000), (EditorVisualSeek{2, 1000}));
        QCOMPARE(EditorPlayback::_visualSeekFor(project, 13000), std::nullopt);
        QCOMPARE(EditorPlayback::_videoOpenLocalMs(first, std::nullopt), 2000.0);
        QCOMPARE(EditorPlayback::_videoOpenLocalMs(first, 9000.0), 6000.0);
        QCOMPARE(EditorPlayback::_visualPositionAfterOpen(second, 4000.0), 3000.0);
    }
};

QTEST_GUILESS_MAIN(TestEditorInspectorRanges)
#include "test_editor_inspector_ranges.moc"
