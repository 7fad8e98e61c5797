/*
 * Checks the FFmpeg argument lists built by EditorExportGraph, and the small parsing and naming
 * helpers of EditorExportController, against expectations written out by hand. Private static
 * helpers build the shared pieces: the per-clip scale and colour prefix, the fixed encoder
 * options, a Request, the extraction of the graph string and a comparison that names the first
 * differing argument. Data-driven slots pair a _data function with a body that reads its columns
 * through QFETCH. Each test builds its own EditorProject, so no state carries from one slot to the
 * next.
 */
#include "editor/editor_export_controller.h"
#include "editor/editor_export_graph.h"
#include "editor/editor_project.h"

#include "editor_test_clips.h"

#include <QTest>

using EditorTestClips::text;
using EditorTestClips::visual;

// The export's FFmpeg command, compared argument for argument with lists written out by hand.
// The graph: input 0 is a black canvas, input k+1 is visual clip k, the songs follow. Every clip
// gets a scale/colour chain [vscaleK], an opacity chain [vshiftK] and an overlay onto the running
// picture [voutI] (I counts overlays in (row, start) order); texts are drawn after all clips,
// clip sound is delayed to its place, the songs are joined, cut and padded to D, then mixed.
class TestEditorExportGraph : public QObject
{
    Q_OBJECT

    static QString scaleChain(int input, const QString &adjust = QStringLiteral(
                                              "eq=brightness=0.000:contrast=1.000:saturation=1.000,colorbalance=rs=0.000:bs=-0.000"))
    {
        // The input index becomes the "[N:v]" label; input 0 is the canvas, so visual clip k is
        // passed as k+1. The default adjust string is what a neutral project produces, with the
        // negative-zero blue balance explained in the adjustments data. The setpts tail and the
        // [vscaleK] label are left to each caller.
        return QStringLiteral("[%1:v]scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920,setsar=1,")
                   .arg(input) +
            adjust;
    }

    // The duration is given as an already formatted string such as "5.000", because every
    // comparison is textual; the default output matches the path that request() sets.
    static QStringList encoderTail(const QString &d, const QString &output = QStringLiteral("/out/x.mp4"))
    {
        return {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("medium"),
                QStringLiteral("-crf"), QStringLiteral("18"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-movflags"), QStringLiteral("+faststart"),
                QStringLiteral("-t"), d, output};
    }

    // withAudio holds indexes into visualClips that are treated as having a sound stream; a clip
    // outside the set gets no audio chain. An empty font path turns text drawing off, as
    // withoutAFontTextsAreLeftOut shows.
    static EditorExportGraph::Request request(QSet<int> withAudio = {}, const QString &font = QStringLiteral("/f/font.ttf"))
    {
        EditorExportGraph::Request r;
        r.clipsWithAudio = std::move(withAudio);
        r.fontPath = font;
        r.outputPath = QStringLiteral("/out/x.mp4");
        return r;
    }

    // Relies on -filter_complex being present; every export here has at least the canvas chain,
    // even with no clips or texts.
    static QString graphOf(const QStringList &arguments)
    {
        return arguments.value(arguments.indexOf(QStringLiteral("-filter_complex")) + 1);
    }

    // Walks the shared prefix first so a mismatch reports the argument index and both values,
    // which is easier to read than a whole-list QCOMPARE; the size check comes last, so a list
    // that is only longer or shorter still fails.
    static void compareLists(const QStringList &actual, const QStringList &expected)
    {
        // Bounding by the shorter list keeps at() inside both lists.
        for (qsizetype i = 0; i < std::min(actual.size(), expected.size()); ++i) {
            if (actual.at(i) != expected.at(i))
                QFAIL(qPrintable(QStringLiteral("argument %1:\n actual   %2\n expected %3").arg(i).arg(actual.at(i), expected.at(i))));
        }
        QCOMPARE(actual.size(), expected.size());
    }

private slots:
    // With only a text there is no clip input and no song, so the graph is the canvas plus one
    // drawtext, and the export is silent with -an and no -c:a options. The canvas length d=1.500
    // comes from the text ending at 1500 ms.
    void textsOnlyHaveNoSound()
    {
        EditorProject project;
        project.ratio = ProjectRatio::shorts916;
        project.textClips = {text(QStringLiteral("안녕"), 0, 1500)};
        const QStringList expected =
            QStringList{QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("color=c=black:s=1080x1920:r=30:d=1.500"), QStringLiteral("-filter_complex"),
                        QStringLiteral("[0:v]format=yuv420p[base0];"
                                       "[base0]drawtext=fontfile='/f/font.ttf':text='안녕':x=(w-text_w)/2:"
                                       "y=(h-text_h)*0.7800:fontsize=34:fontcolor=0xffffff@1.000:box=1:"
                                       "boxcolor=0x000000@0.600:boxborderw=12:enable='between(t,0.000,1.500)'[textout0]"),
                        QStringLiteral("-map"), QStringLiteral("[textout0]"), QStringLiteral("-an")} +
            encoderTail(QStringLiteral("1.500"));
        // request() with no argument marks no clip as having sound.
        compareLists(EditorExportGraph::_exportArguments(project, request()), expected);
    }

    // A single video is input 1; its -ss 0.000 and -t 2.000 come from its source window, and its
    // sound [1:a] is trimmed to 2.000 s and delayed 0 ms. With nothing else to mix, [va0] is
    // mapped straight to the output without an amix.
    void oneVideoWithSoundIsTheAudioOutput()
    {
        EditorProject project;
        project.ratio = ProjectRatio::shorts916;
        project.visualClips = {visual(VisualType::video, QStringLiteral("/m/v.mp4"), 0, 0, 0, 2000)};
        const QStringList expected =
            QStringList{QStringLiteral("-y"),
                        QStringLiteral("-f"),
                        QStringLiteral("lavfi"),
                        QStringLiteral("-i"),
                        QStringLiteral("color=c=black:s=1080x1920:r=30:d=2.000"),
                        QStringLiteral("-ss"),
                        QStringLiteral("0.000"),
                        QStringLiteral("-t"),
                        QStringLiteral("2.000"),
                        QStringLiteral("-i"),
                        QStringLiteral("/m/v.mp4"),
                        QStringLiteral("-filter_complex"),
                        QStringLiteral("[0:v]format=yuv420p[base0];") + scaleChain(1) +
                            QStringLiteral(",setpts=PTS-STARTPTS+0.000/TB[vscale0];"
                                           "[vscale0]format=rgba,colorchannelmixer=aa=1.000[vshift0];"
                                           "[base0][vshift0]overlay=x=0:y=0:enable='between(t,0.000,2.000)'[vout0];"
                                           "[1:a]aformat=channel_layouts=stereo,atrim=0:2.000,asetpts=PTS-STARTPTS,"
                                           "adelay=0|0[va0]"),
                        QStringLiteral("-map"),
                        QStringLiteral("[vout0]"),
                        QStringLiteral("-map"),
                        QStringLiteral("[va0]"),
                        QStringLiteral("-c:a"),
                        QStringLiteral("aac"),
                        QStringLiteral("-b:a"),
                        QStringLiteral("320k")} +
            encoderTail(QStringLiteral("2.000"));
        // Marking clip 0 in the sound set is what adds the [1:a] chain and the aac options.
        compareLists(EditorExportGraph::_exportArguments(project, request({0})), expected);
        // Without sound the same clip exports silent.
        QVERIFY(EditorExportGraph::_exportArguments(project, request()).contains(QStringLiteral("-an")));
    }

    // Four mute combinations over the same project. Each row gives the audio chains appended after
    // the picture and clip sound, and the -map and codec arguments that follow the video map.
    void twoRowsTwoSongs_data()
    {
        QTest::addColumn<bool>("rowMuted");
        QTest::addColumn<bool>("musicMuted");
        QTest::addColumn<QStringList>("audioChains"); // after the picture and the clip sound
        QTest::addColumn<QStringList>("audioMap");

        // The songs are inputs 4 and 5, after the canvas and three clips; each is made stereo, the
        // two are concatenated, then cut and padded to exactly 5.000 s.
        const QStringList music{QStringLiteral("[4:a]aformat=channel_layouts=stereo,asetpts=PTS-STARTPTS[ma0]"),
                                QStringLiteral("[5:a]aformat=channel_layouts=stereo,asetpts=PTS-STARTPTS[ma1]"),
                                QStringLiteral("[ma0][ma1]concat=n=2:v=0:a=1[musicall]"),
                                QStringLiteral("[musicall]atrim=0:5.000,apad=pad_dur=5.000[musictrim]")};
        // These codec options appear only when an audio stream is mapped; with all sound muted
        // they give way to -an.
        const QStringList aac{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("320k")};

        // The clip sounds come before the music in the amix, in overlay order ([va2] then [va1]);
        // normalize=0 keeps input levels unscaled, and the final atrim holds the mix to the export
        // length.
        QTest::newRow("all sound") << false << false
                                   << (music +
                                       QStringList{QStringLiteral("[va2][va1][musictrim]amix=inputs=3:duration=longest:"
                                                                  "normalize=0,atrim=0:5.000[aout]")})
                                   << (QStringList{QStringLiteral("-map"), QStringLiteral("[aout]")} + aac);
        // With the row muted, only the music is left, so [musictrim] is mapped directly and no
        // amix is built.
        QTest::newRow("muted row") << true << false << music
                                   << (QStringList{QStringLiteral("-map"), QStringLiteral("[musictrim]")} + aac);
        QTest::newRow("muted music") << false << true
                                     << QStringList{QStringLiteral("[va2][va1]amix=inputs=2:duration=longest:normalize=0,"
                                                                   "atrim=0:5.000[aout]")}
                                     << (QStringList{QStringLiteral("-map"), QStringLiteral("[aout]")} + aac);
        // Nothing audible remains, so no audio chain is added and the export is silent.
        QTest::newRow("both muted") << true << true << QStringList{} << QStringList{QStringLiteral("-an")};
    }

    void twoRowsTwoSongs()
    {
        QFETCH(bool, rowMuted);
        QFETCH(bool, musicMuted);
        QFETCH(QStringList, audioChains);
        QFETCH(QStringList, audioMap);

        EditorProject project;
        project.ratio = ProjectRatio::shorts916;
        // Adds a second visual row so row index 1 exists for the image; muting row 0 silences both
        // videos, while the image on row 1 has no sound in any case.
        project._addVisualTrack();
        project.visualTrackMuted[0] = rowMuted;
        project.musicMuted = musicMuted;
        // Judging by the expected -ss, -t and enable windows, the helper's numbers read as row,
        // timeline start, source in and source out: v1 plays source 0.5–2.5 s on the timeline at
        // 1.0–3.0 s.
        project.visualClips = {visual(VisualType::image, QStringLiteral("/m/p.png"), 1, 500, 0, 2000),
                               visual(VisualType::video, QStringLiteral("/m/v1.mp4"), 0, 1000, 500, 2500),
                               visual(VisualType::video, QStringLiteral("/m/v2.mp4"), 0, 0, 0, 1000)};
        // Songs of 3000 and 2000 ms join to 5000 ms, which is longer than the last clip end of
        // 3000 ms, so the canvas, the -t and every trim use 5.000.
        project.musicClips = {MusicClip{QStringLiteral("a"), QStringLiteral("/m/a.m4a"), 3000},
                              MusicClip{QStringLiteral("b"), QStringLiteral("/m/b.mp3"), 2000}};

        // Only the two videos are candidates for sound, listed in overlay order (clip 2 before
        // clip 1); the image is never listed, and a muted row yields none.
        QCOMPARE(EditorExportGraph::_clipsToProbeForAudio(project), rowMuted ? QList<int>{} : (QList<int>{2, 1}));

        // Row 0 is overlaid first, sorted by start: clip 2 at 0 s gives [vout0], clip 1 at 1 s
        // gives [vout1], then clip 0 on row 1 gives [vout2]. setpts shifts each clip by its
        // timeline start, so its first frame lines up with the opening of its enable window.
        const QStringList videoChains{
            QStringLiteral("[0:v]format=yuv420p[base0]"),
            scaleChain(3) + QStringLiteral(",setpts=PTS-STARTPTS+0.000/TB[vscale2]"),
            QStringLiteral("[vscale2]format=rgba,colorchannelmixer=aa=1.000[vshift2]"),
            QStringLiteral("[base0][vshift2]overlay=x=0:y=0:enable='between(t,0.000,1.000)'[vout0]"),
            scaleChain(2) + QStringLiteral(",setpts=PTS-STARTPTS+1.000/TB[vscale1]"),
            QStringLiteral("[vscale1]format=rgba,colorchannelmixer=aa=1.000[vshift1]"),
            QStringLiteral("[vout0][vshift1]overlay=x=0:y=0:enable='between(t,1.000,3.000)'[vout1]"),
            scaleChain(1) + QStringLiteral(",setpts=PTS-STARTPTS+0.500/TB[vscale0]"),
            QStringLiteral("[vscale0]format=rgba,colorchannelmixer=aa=1.000[vshift0]"),
            QStringLiteral("[vout1][vshift0]overlay=x=0:y=0:enable='between(t,0.500,2.500)'[vout2]")};
        // Clip sound chains sit right after their clip's overlay; music and the mix come last.
        QStringList chains = videoChains;
        // Index 4 follows clip 2's four entries (canvas, scale, opacity, overlay); index 8 follows
        // clip 1's overlay once the first insert has shifted the list by one. adelay 1000|1000
        // delays both channels by clip 1's 1.000 s start, and its atrim of 2.000 matches its
        // 0.5–2.5 s source window.
        if (!rowMuted) {
            chains.insert(4, QStringLiteral("[3:a]aformat=channel_layouts=stereo,atrim=0:1.000,asetpts=PTS-STARTPTS,"
                                            "adelay=0|0[va2]"));
            chains.insert(8, QStringLiteral("[2:a]aformat=channel_layouts=stereo,atrim=0:2.000,asetpts=PTS-STARTPTS,"
                                            "adelay=1000|1000[va1]"));
        }
        chains += audioChains;
        // Inputs come in a fixed order: canvas, then clips in list order with type-specific
        // options (an image gets -loop 1 and -t, a video gets -ss and -t), then songs with no
        // options.
        const QStringList expected =
            QStringList{QStringLiteral("-y"),        QStringLiteral("-f"),      QStringLiteral("lavfi"),
                        QStringLiteral("-i"),        QStringLiteral("color=c=black:s=1080x1920:r=30:d=5.000"),
                        QStringLiteral("-loop"),     QStringLiteral("1"),       QStringLiteral("-t"),
                        QStringLiteral("2.000"),     QStringLiteral("-i"),      QStringLiteral("/m/p.png"),
                        QStringLiteral("-ss"),       QStringLiteral("0.500"),   QStringLiteral("-t"),
                        QStringLiteral("2.000"),     QStringLiteral("-i"),      QStringLiteral("/m/v1.mp4"),
                        QStringLiteral("-ss"),       QStringLiteral("0.000"),   QStringLiteral("-t"),
                        QStringLiteral("1.000"),     QStringLiteral("-i"),      QStringLiteral("/m/v2.mp4"),
                        QStringLiteral("-i"),        QStringLiteral("/m/a.m4a"), QStringLiteral("-i"),
                        QStringLiteral("/m/b.mp3"),  QStringLiteral("-filter_complex"), chains.join(QLatin1Char(';')),
                        QStringLiteral("-map"),      QStringLiteral("[vout2]")} +
            audioMap + encoderTail(QStringLiteral("5.000"));
        // Both videos carry sound; the image, index 0, is left out of the set.
        compareLists(EditorExportGraph::_exportArguments(project, request({1, 2})), expected);
    }

    // The rows pin the mapping and its clamps: brightness/100 within -1..1, contrast 1+c/100
    // within 0..2, saturation 1+s/100 up to 3, warmth w/100 as red and its negation as blue within
    // -1..1, opacity/100 up to 1. For example warmth -35 gives rs=-0.350 and bs=0.350, and
    // contrast -100 gives 0.000.
    void adjustments_data()
    {
        QTest::addColumn<double>("brightness");
        QTest::addColumn<double>("contrast");
        QTest::addColumn<double>("saturation");
        QTest::addColumn<double>("warmth");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QString>("adjust");
        QTest::addColumn<QString>("alpha");
        QTest::newRow("neutral: warmth 0 prints a negative zero")
            << 0.0 << 0.0 << 0.0 << 0.0 << 100.0
            << "eq=brightness=0.000:contrast=1.000:saturation=1.000,colorbalance=rs=0.000:bs=-0.000" << "1.000";
        QTest::newRow("warmth -35") << 0.0 << 0.0 << 0.0 << -35.0 << 100.0
                                    << "eq=brightness=0.000:contrast=1.000:saturation=1.000,colorbalance=rs=-0.350:bs=0.350"
                                    << "1.000";
        QTest::newRow("brightness 150 clamps") << 150.0 << 0.0 << 0.0 << 0.0 << 100.0
                                               << "eq=brightness=1.000:contrast=1.000:saturation=1.000,colorbalance=rs=0.000:bs=-0.000"
                                               << "1.000";
        QTest::newRow("all ends") << -40.0 << -100.0 << 100.0 << 12.5 << 50.0
                                  << "eq=brightness=-0.400:contrast=0.000:saturation=2.000,colorbalance=rs=0.125:bs=-0.125"
                                  << "0.500";
        QTest::newRow("beyond the ends") << -300.0 << 250.0 << 500.0 << 300.0 << 150.0
                                         << "eq=brightness=-1.000:contrast=2.000:saturation=3.000,colorbalance=rs=1.000:bs=-1.000"
                                         << "1.000";
    }

    // Entry 0 of the graph is the canvas, so the single clip's scale chain is entry 1 and its
    // opacity chain entry 2.
    void adjustments()
    {
        QFETCH(double, brightness);
        QFETCH(double, contrast);
        QFETCH(double, saturation);
        QFETCH(double, warmth);
        QFETCH(double, opacity);
        QFETCH(QString, adjust);
        QFETCH(QString, alpha);
        EditorProject project;
        project.ratio = ProjectRatio::shorts916;
        project.brightness = brightness;
        project.contrast = contrast;
        project.saturation = saturation;
        project.warmth = warmth;
        project.opacity = opacity;
        project.visualClips = {visual(VisualType::image, QStringLiteral("/p.png"), 0, 0, 0, 1000)};
        // Splitting on ';' is enough here because none of these chains has a semicolon inside a
        // value.
        const QStringList chains = graphOf(EditorExportGraph::_exportArguments(project, request())).split(QLatin1Char(';'));
        QCOMPARE(chains.at(1), scaleChain(1, adjust) + QStringLiteral(",setpts=PTS-STARTPTS+0.000/TB[vscale0]"));
        QCOMPARE(chains.at(2), QStringLiteral("[vscale0]format=rgba,colorchannelmixer=aa=%1[vshift0]").arg(alpha));
    }

    // Each row fixes the exact filter text appended to a clip's scale chain for an in/out pair.
    // Slides yield an empty string because they move the overlay position instead. Strength scales
    // the amplitude: zoomIn goes from 0.1200 at strength 1 to 0.2400 at strength 2.
    void transitions_data()
    {
        QTest::addColumn<ClipTransition>("in");
        QTest::addColumn<ClipTransition>("out");
        QTest::addColumn<double>("strength");
        QTest::addColumn<QString>("filter");
        // A one-second clip with 650 ms effects: each effect is capped at 0.45 s (DIN = DOUT = 0.4500)
        // and the out effect starts at 0.5500.
        const QString ease = QStringLiteral("(3*pow(min(t/0.4500\\,1)\\,2)-2*pow(min(t/0.4500\\,1)\\,3))");
        QTest::newRow("none") << ClipTransition::none << ClipTransition::none << 1.0 << QString();
        QTest::newRow("slides move the overlay only")
            << ClipTransition::slideLeft << ClipTransition::slideDown << 1.0 << QString();
        // sendcmd with the [expr] flag re-evaluates colorchannelmixer's aa against T on every
        // frame; the instance name carries the index passed to the builder (7 here), so each
        // command reaches this clip's own filter.
        QTest::newRow("fade in: opacity 0.88 to 1, set on every frame")
            << ClipTransition::fade << ClipTransition::none << 1.0
            << QStringLiteral(",sendcmd=c=0 \\[expr\\] colorchannelmixer@fade7 aa \\\\\\'if(lt(T\\,0.4500)\\,0.88+0.12*"
                              "(3*pow(T/0.4500\\,2)-2*pow(T/0.4500\\,3))\\,1)\\\\\\',colorchannelmixer@fade7=aa=1");
        // The zoomOut entry grows the picture from 0.90 to 1.00 of its size and pads it back to
        // the full frame with transparent black; the fade out holds 1 until 0.5500 s, then eases
        // down by 0.12.
        QTest::newRow("fade out")
            << ClipTransition::zoomOut << ClipTransition::fade << 1.0
            << QStringLiteral(",scale=w='iw*(0.90+0.10*%1)':h='ih*(0.90+0.10*%1)':eval=frame,"
                              "pad=1080:1920:(ow-iw)/2:(oh-ih)/2:color=black@0,"
                              "sendcmd=c=0 \\[expr\\] colorchannelmixer@fadeout7 aa \\\\\\'if(lt(T\\,0.5500)\\,1\\,1-0.12*"
                              "(3*pow(min((T-0.5500)/0.4500\\,1)\\,2)-2*pow(min((T-0.5500)/0.4500\\,1)\\,3)))\\\\\\',"
                              "colorchannelmixer@fadeout7=aa=1")
                   .arg(ease);
        // Both ramps are multiplied inside one expression on a single filter named fade7 rather
        // than two separate filters.
        QTest::newRow("fade at both ends: one filter, both ramps")
            << ClipTransition::fade << ClipTransition::fade << 1.0
            << QStringLiteral(",sendcmd=c=0 \\[expr\\] colorchannelmixer@fade7 aa \\\\\\'(if(lt(T\\,0.4500)\\,0.88+0.12*"
                              "(3*pow(T/0.4500\\,2)-2*pow(T/0.4500\\,3))\\,1))*(if(lt(T\\,0.5500)\\,1\\,1-0.12*"
                              "(3*pow(min((T-0.5500)/0.4500\\,1)\\,2)-2*pow(min((T-0.5500)/0.4500\\,1)\\,3))))\\\\\\',"
                              "colorchannelmixer@fade7=aa=1");
        QTest::newRow("zoomIn") << ClipTransition::zoomIn << ClipTransition::zoomIn << 1.0
                                << QStringLiteral(",scale=w='iw*(1+0.1200*(1-%1))':h='ih*(1+0.1200*(1-%1))':eval=frame,"
                                                  "crop=1080:1920")
                                       .arg(ease);
        // Only the in effect is set, and strength 2 doubles the zoom amount to 0.2400.
        QTest::newRow("zoomIn at strength 2") << ClipTransition::zoomIn << ClipTransition::none << 2.0
                                              << QStringLiteral(",scale=w='iw*(1+0.2400*(1-%1))':h='ih*(1+0.2400*(1-%1))':"
                                                                "eval=frame,crop=1080:1920")
                                                     .arg(ease);
        QTest::newRow("spin") << ClipTransition::spin << ClipTransition::spin << 1.0
                              << QStringLiteral(",rotate='0.0800*PI*(1-%1)':ow=rotw(iw):oh=roth(ih):c=black@0,"
                                                "scale=1080:1920")
                                     .arg(ease);
        QTest::newRow("flash in and out")
            << ClipTransition::flash << ClipTransition::flash << 1.0
            << QStringLiteral(",eq=brightness='0.2500*sin(PI*min(t/0.4500\\,1))':eval=frame,"
                              "eq=brightness='if(lt(t\\,0.5500)\\,0\\,0.2000*sin(PI*min((t-0.5500)/0.4500\\,1)))':eval=frame");
        // Strength 0.05 is raised to 0.2, so both hue swings come out scaled by that floor (4.80
        // in, 4.00 out).
        QTest::newRow("colorPulse in and out, strength clamped to 0.2")
            << ClipTransition::colorPulse << ClipTransition::colorPulse << 0.05
            << QStringLiteral(",hue=h='4.80*sin(PI*min(t/0.4500\\,1))',"
                              "hue=h='if(lt(t\\,0.5500)\\,0\\,4.00*sin(PI*min((t-0.5500)/0.4500\\,1)))'");
    }

    // Passes a 1080x1920 frame and index 7; the 650 ms effects on the short clip are what get
    // capped at 0.45 s.
    void transitions()
    {
        QFETCH(ClipTransition, in);
        QFETCH(ClipTransition, out);
        QFETCH(double, strength);
        QFETCH(QString, filter);
        // Shorter than a second on paper: exported as one second.
        VisualClip clip = visual(VisualType::image, QStringLiteral("/p.png"), 0, 0, 0, 600);
        clip.transitionIn = in;
        clip.transitionOut = out;
        clip.transitionInMs = 650;
        clip.transitionOutMs = 650;
        clip.effectStrength = strength;
        QCOMPARE(EditorExportGraph::_ffmpegTransitionVideoFilter(clip, 1080, 1920, 7), filter);
    }

    // On a 10 s clip, 800 ms in and 1200 ms out both fit and stay unchanged; the out effect starts
    // at 10.0 - 1.2 = 8.8000 s. The 1920x1080 frame does not alter the flash expressions.
    void longClipKeepsItsEffectTimes()
    {
        VisualClip clip = visual(VisualType::video, QStringLiteral("/v.mp4"), 0, 0, 0, 10000);
        clip.transitionIn = ClipTransition::flash;
        clip.transitionOut = ClipTransition::flash;
        clip.transitionInMs = 800;
        clip.transitionOutMs = 1200;
        QCOMPARE(EditorExportGraph::_ffmpegTransitionVideoFilter(clip, 1920, 1080, 0),
                 QStringLiteral(",eq=brightness='0.2500*sin(PI*min(t/0.8000\\,1))':eval=frame,"
                                "eq=brightness='if(lt(t\\,8.8000)\\,0\\,0.2000*sin(PI*min((t-8.8000)/1.2000\\,1)))':eval=frame"));
    }

    // The slide offset is a fraction of the frame: 0.14 of W per unit of strength, held between
    // 0.04 and 0.28, and 0.12 of H for slideUp at strength 1. The ease starts at the clip's own
    // timeline start via max(0, t-start), so 1500 ms becomes 1.5000.
    void overlays_data()
    {
        QTest::addColumn<ClipTransition>("in");
        QTest::addColumn<double>("strength");
        QTest::addColumn<double>("startMs");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        // A one-second clip with a 650 ms in effect slides for L = 0.5000 s.
        const QString u = QStringLiteral("(3*pow(min(max(0\\,t-%1)/0.5000\\,1)\\,2)-2*pow(min(max(0\\,t-%1)/0.5000\\,1)\\,3))");
        // A positive X offset starts the clip to the right and shrinks to 0 as the ease reaches 1;
        // slideRight uses the negative sign to come from the left.
        QTest::newRow("slideLeft enters from the right")
            << ClipTransition::slideLeft << 1.0 << 0.0 << QStringLiteral("W*0.1400*(1-%1)").arg(u.arg(QStringLiteral("0.0000")))
            << QStringLiteral("0");
        QTest::newRow("slideRight, strength 2 clamps to 0.28")
            << ClipTransition::slideRight << 2.0 << 1500.0
            << QStringLiteral("-W*0.2800*(1-%1)").arg(u.arg(QStringLiteral("1.5000"))) << QStringLiteral("0");
        QTest::newRow("slideUp enters from below")
            << ClipTransition::slideUp << 1.0 << 0.0 << QStringLiteral("0")
            << QStringLiteral("H*0.1200*(1-%1)").arg(u.arg(QStringLiteral("0.0000")));
        QTest::newRow("slideDown, low strength clamps to 0.04")
            << ClipTransition::slideDown << 0.2 << 250.0 << QStringLiteral("0")
            << QStringLiteral("-H*0.0400*(1-%1)").arg(u.arg(QStringLiteral("0.2500")));
        QTest::newRow("other effects stay put") << ClipTransition::spin << 1.0 << 0.0 << QStringLiteral("0")
                                                << QStringLiteral("0");
    }

    // Only the in effect drives the overlay position; x and y are checked independently.
    void overlays()
    {
        QFETCH(ClipTransition, in);
        QFETCH(double, strength);
        QFETCH(double, startMs);
        QFETCH(QString, x);
        QFETCH(QString, y);
        VisualClip clip = visual(VisualType::image, QStringLiteral("/p.png"), 0, startMs, 0, 1000);
        clip.transitionIn = in;
        clip.transitionInMs = 650;
        clip.effectStrength = strength;
        QCOMPARE(EditorExportGraph::_ffmpegOverlayX(clip), x);
        QCOMPARE(EditorExportGraph::_ffmpegOverlayY(clip), y);
    }

    // The y factor is (y+1)/2 held within 0.06..0.94: 0.56 gives 0.78, 1.0 is held at 0.94 and
    // -1.0 at 0.06. Font size scales with output height over 1920, rounded and held within
    // 12..240: 34 at 1080 high gives 19, 34 at 3840 high gives 68, and 200 there would be 400 but
    // is held at 240.
    void textPlacement_data()
    {
        QTest::addColumn<ProjectRatio>("ratio");
        QTest::addColumn<EditorExportPreset>("preset");
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<double>("y");
        QTest::addColumn<QString>("expected");
        QTest::newRow("34 in 1080x1920") << ProjectRatio::shorts916 << EditorExportPreset::fullHd << 34.0 << 0.56
                                         << "y=(h-text_h)*0.7800:fontsize=34:";
        QTest::newRow("34 in 1920x1080") << ProjectRatio::youtube169 << EditorExportPreset::fullHd << 34.0 << 0.0
                                         << "y=(h-text_h)*0.5000:fontsize=19:";
        QTest::newRow("34 in 2160x3840") << ProjectRatio::shorts916 << EditorExportPreset::uhd4k << 34.0 << -0.88
                                         << "y=(h-text_h)*0.0600:fontsize=68:";
        QTest::newRow("small clamps to 12, y clamps") << ProjectRatio::youtube169 << EditorExportPreset::fullHd << 14.0
                                                      << 1.0 << "y=(h-text_h)*0.9400:fontsize=12:";
        QTest::newRow("large clamps to 240") << ProjectRatio::shorts916 << EditorExportPreset::uhd4k << 200.0 << -1.0
                                             << "y=(h-text_h)*0.0600:fontsize=240:";
    }

    // QVERIFY2 prints the expected fragment on failure, since the graph itself is too long to read
    // in the log.
    void textPlacement()
    {
        QFETCH(ProjectRatio, ratio);
        QFETCH(EditorExportPreset, preset);
        QFETCH(double, fontSize);
        QFETCH(double, y);
        QFETCH(QString, expected);
        EditorProject project;
        project.ratio = ratio;
        TextClip t = text(QStringLiteral("x"), 0, 1000);
        t.fontSize = fontSize;
        t.y = y;
        project.textClips = {t};
        EditorExportGraph::Request r = request();
        r.preset = preset;
        QVERIFY2(graphOf(EditorExportGraph::_exportArguments(project, r)).contains(expected), qPrintable(expected));
    }

    // Texts are drawn in track order, so "lower" on track 0 comes before "upper" on track 1
    // whatever their order in the list. An awaitingSync text is dropped from the graph, leaving
    // three chains: canvas and two drawtexts.
    void textColoursAndOrder()
    {
        EditorProject project;
        project.ratio = ProjectRatio::shorts916;
        project._addTextTrack();
        TextClip upper = text(QStringLiteral("upper"), 0, 1000);
        upper.track = 1;
        upper.color = 0xffffd166;
        TextClip lower = text(QStringLiteral("lower"), 250, 750);
        lower.color = 0x80ff0000;
        lower.backgroundColor = 0x00000000;
        TextClip waiting = text(QStringLiteral("waiting"), 0, 9000);
        waiting.awaitingSync = true;
        project.textClips = {upper, waiting, lower};
        const QStringList chains = graphOf(EditorExportGraph::_exportArguments(project, request())).split(QLatin1Char(';'));
        QCOMPARE(chains.size(), 3);
        QVERIFY(chains.at(1).startsWith(QStringLiteral("[base0]drawtext=fontfile='/f/font.ttf':text='lower':")));
        // ARGB colours split into RGB and alpha: 0x80 becomes 128/255 ≈ 0.502. A fully transparent
        // background turns the box off while still writing boxcolor at 0.000.
        QVERIFY(chains.at(1).contains(QStringLiteral(":fontcolor=0xff0000@0.502:box=0:boxcolor=0x000000@0.000:")));
        QVERIFY(chains.at(1).endsWith(QStringLiteral("enable='between(t,0.250,0.750)'[textout0]")));
        QVERIFY(chains.at(2).startsWith(QStringLiteral("[textout0]drawtext=fontfile='/f/font.ttf':text='upper':")));
        QVERIFY(chains.at(2).contains(QStringLiteral(":fontcolor=0xffd166@1.000:box=1:boxcolor=0x000000@0.600:")));
        // The waiting line does not lengthen the export either.
        QVERIFY(EditorExportGraph::_exportArguments(project, request()).contains(QStringLiteral("color=c=black:s=1080x1920:r=30:d=1.000")));
    }

    // With an empty font path no drawtext is built: the graph is the canvas alone and [base0] is
    // mapped, yet the text still sets the 3.000 s length.
    void withoutAFontTextsAreLeftOut()
    {
        EditorProject project;
        project.ratio = ProjectRatio::shorts916;
        project.textClips = {text(QStringLiteral("x"), 0, 3000)};
        const QStringList arguments = EditorExportGraph::_exportArguments(project, request({}, QString()));
        QCOMPARE(graphOf(arguments), QStringLiteral("[0:v]format=yuv420p[base0]"));
        QVERIFY(arguments.contains(QStringLiteral("[base0]")));
        QVERIFY(arguments.contains(QStringLiteral("3.000")));
    }

    // The length is never below one second (a 200 ms text still gives 1.0); otherwise it follows
    // the text end, and with 4321 ms of music it comes out as 4.321.
    void exportLength_data()
    {
        QTest::addColumn<double>("textEndMs");
        QTest::addColumn<qint64>("musicMs");
        QTest::addColumn<double>("seconds");
        QTest::newRow("at least one second") << 200.0 << qint64(0) << 1.0;
        QTest::newRow("texts") << 2500.0 << qint64(0) << 2.5;
        QTest::newRow("music sets it") << 2500.0 << qint64(4321) << 4.321;
    }

    void exportLength()
    {
        QFETCH(double, textEndMs);
        QFETCH(qint64, musicMs);
        QFETCH(double, seconds);
        EditorProject project;
        project.textClips = {text(QStringLiteral("x"), 0, textEndMs)};
        if (musicMs > 0)
            project.musicClips = {MusicClip{QStringLiteral("m"), QStringLiteral("/m.mp3"), musicMs}};
        QCOMPARE(EditorExportGraph::_exportSeconds(project), seconds);
    }

    // Escaping for a quoted drawtext value: a colon gets a backslash; an apostrophe closes the
    // quote, adds an escaped quote and reopens; a percent sign and each backslash are doubled
    // again so the expansion pass sees them literally. Separators inside the quotes and real line
    // breaks pass unchanged, while spaces at the ends are escaped.
    void drawtextValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain stays as it is") << QStringLiteral("안녕 hello") << QStringLiteral("안녕 hello");
        QTest::newRow("colon") << QStringLiteral("a:b") << QStringLiteral("a\\:b");
        QTest::newRow("apostrophe leaves the quotes") << QStringLiteral("it's") << QStringLiteral("it\\'\\''s");
        QTest::newRow("percent") << QStringLiteral("100%") << QStringLiteral("100\\\\%");
        QTest::newRow("expansion sequence") << QStringLiteral("%{pts}") << QStringLiteral("\\\\%{pts}");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("a\\\\\\\\b");
        QTest::newRow("line break stays real") << QStringLiteral("one\ntwo") << QStringLiteral("one\ntwo");
        QTest::newRow("graph separators inside quotes") << QStringLiteral(",;[]") << QStringLiteral(",;[]");
        QTest::newRow("white space at the ends") << QStringLiteral(" x ") << QStringLiteral("\\ x\\ ");
    }

    void drawtextValues()
    {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        QCOMPARE(EditorExportGraph::_drawtextText(text), quoted);
    }

    // Windows backslashes become forward slashes and the drive colon is escaped; apostrophes are
    // handled as in the text values.
    void fontPaths()
    {
        QCOMPARE(EditorExportGraph::_drawtextFontPath(QStringLiteral("C:\\Windows\\Fonts\\malgun.ttf")),
                 QStringLiteral("C\\:/Windows/Fonts/malgun.ttf"));
        QCOMPARE(EditorExportGraph::_drawtextFontPath(QStringLiteral("/fonts/it's.ttf")),
                 QStringLiteral("/fonts/it\\'\\''s.ttf"));
    }

    // The time= field is read as hours, minutes and seconds with an optional fraction: 01:02:03.25
    // gives 3600000 + 120000 + 3000 + 250 = 3723250 ms. Lines without the field, or with a
    // negative time, yield no value.
    void progressLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("elapsedMs");
        QTest::newRow("stats line") << "frame=  30 fps=0.0 q=-1.0 size=0kB time=00:00:01.50 bitrate=N/A speed=3x"
                                    << 1500.0;
        QTest::newRow("hours and minutes") << "time=01:02:03.25" << 3723250.0;
        QTest::newRow("whole seconds") << "size=1kB time=00:00:07 bitrate" << 7000.0;
        QTest::newRow("no time") << "Stream #0:0: Video: h264" << -1.0;
        QTest::newRow("negative time is not a match") << "time=-00:00:00.02" << -1.0;
    }

    void progressLines()
    {
        QFETCH(QString, line);
        QFETCH(double, elapsedMs);
        const std::optional<double> elapsed = EditorExportController::_elapsedMsFromLine(line);
        if (elapsedMs < 0) {
            QVERIFY(!elapsed);
            return;
        }
        QVERIFY(elapsed);
        QCOMPARE(*elapsed, elapsedMs);
    }

    // The progress is elapsed over total, held within 0..0.99: 500/2000 is 0.25, running past the
    // total stays at 0.99, and a negative elapsed gives 0.0. With a zero total, elapsed 0.5 comes
    // back as 0.5.
    void progressIsClampedUntilTheEnd()
    {
        QCOMPARE(EditorExportController::_progressFor(500, 2000), 0.25);
        QCOMPARE(EditorExportController::_progressFor(5000, 2000), 0.99);
        QCOMPARE(EditorExportController::_progressFor(-5, 2000), 0.0);
        QCOMPARE(EditorExportController::_progressFor(0.5, 0), 0.5);
    }

    // Both '\n' and '\r' end a line, because the stats lines are rewritten in place with carriage
    // returns. The unfinished tail stays in pending, which is passed by reference, so it can be
    // completed by the next read.
    void statsLinesEndInCarriageReturns()
    {
        QString pending = QStringLiteral("Input #0\nframe=1 time=00:00:00.50\rframe=2 time=00:00:01.00\rframe=3 ti");
        const QStringList lines = EditorExportController::_takeCompleteLines(pending);
        QCOMPARE(lines, (QStringList{QStringLiteral("Input #0"), QStringLiteral("frame=1 time=00:00:00.50"),
                                     QStringLiteral("frame=2 time=00:00:01.00")}));
        QCOMPARE(pending, QStringLiteral("frame=3 ti"));
    }

    // The suggested name is built from the given millisecond value. An existing .mp4 extension is
    // kept whatever its case, while any other extension gets .mp4 appended rather than replaced.
    void fileNames()
    {
        QCOMPARE(EditorExportController::_suggestedFileName(1700000000123), QStringLiteral("vemki_1700000000123.mp4"));
        QCOMPARE(EditorExportController::_withMp4Extension(QStringLiteral("/a/b.MP4")), QStringLiteral("/a/b.MP4"));
        QCOMPARE(EditorExportController::_withMp4Extension(QStringLiteral("/a/b.mov")), QStringLiteral("/a/b.mov.mp4"));
        QCOMPARE(EditorExportController::_withMp4Extension(QStringLiteral("/a/b")), QStringLiteral("/a/b.mp4"));
    }
};

// Runs the slots without a GUI application object; the moc include is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestEditorExportGraph)
#include "test_editor_export_graph.moc"
