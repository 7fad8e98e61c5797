#include "test_await.h"

#include "editor/editor_controller.h"
#include "editor/editor_export_graph.h"
#include "editor/editor_lyrics_editor.h"
#include "editor/editor_lyrics_parser.h"
#include "editor/editor_playback.h"
#include "editor/editor_text_overlay.h"
#include "editor/editor_text_palette.h"

#include <QTest>

#include <cmath>

// Lyrics placement (LRC and plain), live sync against the playback's position, and the text
// overlay's animation maths.
class TestEditorLyrics : public QObject
{
    Q_OBJECT

    static QString describe(const EditorLyricsParser::Layout &layout)
    {
        QStringList parts;
        for (const EditorLyricsParser::Timing &line : layout.lines)
            parts << QStringLiteral("%1-%2:%3").arg(line.startMs).arg(line.endMs).arg(line.text);
        return parts.join(u'|');
    }

    // A controller whose clock stands still, with one song of `musicMs` (nothing is played).
    static std::unique_ptr<EditorController> controllerWithMusic(double musicMs)
    {
        EditorController::Options options;
        options.clock = [] { return qint64(1'700'000'000'000'000); };
        auto controller = std::make_unique<EditorController>(options);
        if (musicMs > 0)
            controller->project().musicClips.append(
                controller->project()._musicClip(QStringLiteral("/music/song.mp3"), static_cast<qint64>(musicMs)));
        return controller;
    }

    static void seek(EditorController &controller, double ms)
    {
        TestAwait::await(controller.playback()._seekProjectMs(ms));
    }

private slots:
    void layoutsLyrics_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<double>("projectMs");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("lines");

        const int lrc = static_cast<int>(EditorLyricsParser::Mode::lrc);
        const int plain = static_cast<int>(EditorLyricsParser::Mode::plain);
        const int empty = static_cast<int>(EditorLyricsParser::Mode::empty);
        const int noLines = static_cast<int>(EditorLyricsParser::Mode::noLines);

        QTest::newRow("fraction of one digit is tenths") << "[01:05.5] a" << 0.0 << lrc << "65500-68500:a";
        QTest::newRow("two digits are hundredths") << "[01:05.50] a" << 0.0 << lrc << "65500-68500:a";
        QTest::newRow("three digits are milliseconds") << "[01:05.500] a" << 0.0 << lrc << "65500-68500:a";
        QTest::newRow("no fraction") << "[01:05] a" << 0.0 << lrc << "65000-68000:a";
        QTest::newRow("one-digit minute, colon before the fraction") << "[1:05:07] a" << 0.0 << lrc << "65070-68070:a";
        QTest::newRow("last line runs to the end of a longer project")
            << "[00:01] a" << 60000.0 << lrc << "1000-60000:a";
        QTest::newRow("out of order lines are sorted")
            << "[00:10] b\n[00:05] a" << 0.0 << lrc << "5000-10000:a|10000-13000:b";
        QTest::newRow("a tag without text is skipped and ends nothing")
            << "[00:01] a\n[00:03]\n[00:05] c" << 0.0 << lrc << "1000-5000:a|5000-8000:c";
        QTest::newRow("mixed input keeps only the tagged lines")
            << "첫 줄\n[00:02] 둘째\n셋째" << 0.0 << lrc << "2000-5000:둘째";
        QTest::newRow("lines 300 ms apart overlap: each lasts at least 700 ms")
            << "[00:01.00] a\n[00:01.30] b" << 0.0 << lrc << "1000-1700:a|1300-4300:b";
        QTest::newRow("text after the tag is trimmed, spaces around lines too")
            << "   [00:02]    가사  \r\n" << 0.0 << lrc << "2000-5000:가사";
        QTest::newRow("four plain lines in an empty project last 3 s each")
            << "하나\n둘\n셋\n넷" << 0.0 << plain << "0-3000:하나|3000-6000:둘|6000-9000:셋|9000-12000:넷";
        QTest::newRow("plain lines share a longer project")
            << "a\r\nb\n\n\nc\nd" << 20000.0 << plain << "0-5000:a|5000-10000:b|10000-15000:c|15000-20000:d";
        QTest::newRow("headers dropped in any case, other brackets kept")
            << "[Chorus 2]\n[pre-chorus]\n[VERSE]\n[Hook: x]\n라라\n[Love]" << 0.0 << plain << "0-3000:라라|3000-6000:[Love]";
        QTest::newRow("a four-digit fraction is no tag") << "[00:01.1234] x" << 0.0 << plain << "0-3000:[00:01.1234] x";
        QTest::newRow("a three-digit minute is no tag") << "[100:00] x" << 0.0 << plain << "0-3000:[100:00] x";
        QTest::newRow("a lone tag without text is a plain line") << "[00:03]" << 0.0 << plain << "0-3000:[00:03]";
        QTest::newRow("only white space") << " \n\t\r\n " << 0.0 << empty << "";
        QTest::newRow("only headers") << "[Intro]\n[Outro]\n[bridge 1]" << 0.0 << noLines << "";
    }

    void layoutsLyrics()
    {
        QFETCH(QString, input);
        QFETCH(double, projectMs);
        QFETCH(int, mode);
        QFETCH(QString, lines);
        const EditorLyricsParser::Layout layout = EditorLyricsParser::_layoutLyrics(input, projectMs);
        QCOMPARE(static_cast<int>(layout.mode), mode);
        QCOMPARE(describe(layout), lines);
    }

    void toastsName_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("toast");
        QTest::newRow("empty") << "   " << "가사를 먼저 붙여넣어 주세요.";
        QTest::newRow("headers only") << "[Verse 1]" << "사용할 가사 줄이 없어요.";
        QTest::newRow("lrc") << "[00:01] a\n[00:02] b" << "LRC 시간으로 가사 2줄을 배치했어요.";
        QTest::newRow("plain") << "a\nb\nc" << "음악 길이에 맞춰 가사 3줄을 자동 배치했어요.";
    }

    void toastsName()
    {
        QFETCH(QString, input);
        QFETCH(QString, toast);
        QCOMPARE(EditorLyricsParser::_layoutToast(EditorLyricsParser::_layoutLyrics(input, 0)), toast);
    }

    void applyReplacesEveryTextWithStyledLyricLines()
    {
        auto controller = controllerWithMusic(0);
        EditorProject &project = controller->project();
        project.textColor = 0xff79d7ff;
        project.textSize = 40;
        project.textAnimation = TextAnimation::glow;
        project.textBold = false;
        project.textY = -0.2;
        // A free text ending at 20 s makes the project 20 s long before the lyrics replace it.
        controller->_addSingleText();
        project.textClips[0].endMs = 20000;
        project.textClips.append(project.textClips.first());
        project.selection.selectedTexts = {0, 1};
        project.lyricsInput = QStringLiteral("[Verse]\n첫 줄\n둘째 줄\n");

        QVERIFY(EditorLyricsEditor(*controller)._applyLyricsFromInput());

        QCOMPARE(project.textClips.size(), 2);
        const TextClip &first = project.textClips.at(0);
        QCOMPARE(first.text, QStringLiteral("첫 줄"));
        QCOMPARE(first.startMs, 0.0);
        QCOMPARE(first.endMs, 10000.0);
        QCOMPARE(project.textClips.at(1).startMs, 10000.0);
        QCOMPARE(project.textClips.at(1).endMs, 20000.0);
        for (int j = 0; j < 2; ++j) {
            const TextClip &text = project.textClips.at(j);
            QVERIFY2(text.id.startsWith(QStringLiteral("text_")) && text.id.endsWith(QStringLiteral("_%1").arg(j)),
                     qPrintable(text.id));
            QVERIFY(text.isLyric);
            QVERIFY(!text.awaitingSync);
            QCOMPARE(text.track, 0);
            QCOMPARE(text.color, 0xff79d7ffu);
            QCOMPARE(text.fontSize, 40.0);
            QCOMPARE(text.animation, TextAnimation::glow);
            QCOMPARE(text.bold, false);
            QCOMPARE(text.y, -0.2);
            QCOMPARE(text.backgroundColor, 0x99000000u);
        }
        QVERIFY(project.textClips.at(0).id != project.textClips.at(1).id);
        QCOMPARE(project.selection.selectedText, 0);
        QCOMPARE(project.selection.inspectorTab, 1);
        QCOMPARE(project.selection.selectedTexts, QSet<int>({0, 1}));
        QCOMPARE(controller->currentToast(), QStringLiteral("음악 길이에 맞춰 가사 2줄을 자동 배치했어요."));

        // The five style fields of one text go to every text.
        controller->_updateSelectedText(EditorTextUpdate{.fontSize = 60.0});
        QCOMPARE(project.textClips.at(1).fontSize, 60.0);
        QCOMPARE(project.textSize, 60.0);
    }

    void applyRefusesWithoutLinesAndChangesNothing_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("toast");
        QTest::newRow("empty") << "\n  \n" << "가사를 먼저 붙여넣어 주세요.";
        QTest::newRow("headers only") << "[Chorus]\n[pre-chorus 2]" << "사용할 가사 줄이 없어요.";
    }

    void applyRefusesWithoutLinesAndChangesNothing()
    {
        QFETCH(QString, input);
        QFETCH(QString, toast);
        auto controller = controllerWithMusic(0);
        controller->_addSingleText();
        const QList<TextClip> before = controller->project().textClips;
        controller->project().lyricsInput = input;
        QVERIFY(!EditorLyricsEditor(*controller)._applyLyricsFromInput());
        QCOMPARE(controller->project().textClips, before);
        QCOMPARE(controller->currentToast(), toast);
    }

    void syncStampsLinesAtThePlaybackPosition()
    {
        auto controller = controllerWithMusic(30000);
        EditorProject &project = controller->project();
        project.lyricsInput = QStringLiteral("하나\n둘\n셋");
        EditorLyricsEditor lyrics(*controller);
        seek(*controller, 7000);

        TestAwait::await(lyrics._startLyricSync());
        QVERIFY(lyrics.syncActive());
        QCOMPARE(lyrics.nextSyncLine(), 0);
        QCOMPARE(project.textClips.size(), 3);
        for (const TextClip &text : project.textClips) {
            QVERIFY(text.awaitingSync);
            QCOMPARE(text.startMs, 0.0);
            QCOMPARE(text.endMs, 0.0);
        }
        QCOMPARE(controller->playback()._projectPositionMs(), 0.0);
        QVERIFY(controller->playback().state().projectPlaying);
        QCOMPARE(project.selection.type, TimelineSelectionType::none);
        QCOMPARE(project.selection.selectedText, 0);
        QCOMPARE(controller->currentToast(), QStringLiteral("음악을 들으며 가사가 시작될 때마다 Enter를 누르세요."));
        // Waiting lines count toward no length: the project is the song alone.
        QCOMPARE(project._projectDurationMs(), 30000.0);
        QCOMPARE(lyrics._syncPanel().status, QStringLiteral("다음 가사 1/3\n하나"));

        seek(*controller, 1500);
        lyrics._stampNextLyric();
        QCOMPARE(project.textClips.at(0).startMs, 1500.0);
        QCOMPARE(project.textClips.at(0).endMs, 2700.0);
        QVERIFY(!project.textClips.at(0).awaitingSync);
        QCOMPARE(project.selection.selectedTexts, QSet<int>({0}));
        QCOMPARE(project.selection.type, TimelineSelectionType::text);
        QCOMPARE(lyrics._syncPanel().status, QStringLiteral("다음 가사 2/3\n둘"));

        // A stamp 100 ms later keeps the earlier line 300 ms long.
        seek(*controller, 1600);
        lyrics._stampNextLyric();
        QCOMPARE(project.textClips.at(0).endMs, 1800.0);
        QCOMPARE(project.textClips.at(1).startMs, 1600.0);

        seek(*controller, 9000);
        lyrics._stampNextLyric();
        QCOMPARE(project.textClips.at(1).endMs, 9000.0);
        QCOMPARE(project.textClips.at(2).startMs, 9000.0);
        QCOMPARE(controller->currentToast(),
                 QStringLiteral("마지막 가사 시작점까지 찍었어요. 노래 끝에서 싱크 완료를 누르세요."));
        QCOMPARE(lyrics._syncPanel().status, QStringLiteral("모든 가사 시작점을 찍었습니다."));

        // Enter after the last line does nothing.
        controller->showToast(QStringLiteral("-"));
        lyrics._stampNextLyric();
        QCOMPARE(controller->currentToast(), QStringLiteral("-"));
        QCOMPARE(lyrics.nextSyncLine(), 3);

        seek(*controller, 12000);
        lyrics._finishLyricSync();
        QVERIFY(!lyrics.syncActive());
        QCOMPARE(project.textClips.size(), 3);
        QCOMPARE(project.textClips.at(2).endMs, 12000.0);
        QCOMPARE(controller->currentToast(), QStringLiteral("실시간 가사 싱크를 저장했어요."));
    }

    void waitingLinesStayOutOfLengthsThePreviewAndTheExport()
    {
        auto controller = controllerWithMusic(0);
        EditorProject &project = controller->project();
        project.ratio = ProjectRatio::youtube169;
        project.lyricsInput = QStringLiteral("[00:01] alpha\n[00:05] bravo\n[00:20] charlie");
        EditorLyricsEditor lyrics(*controller);
        QVERIFY(lyrics._applyLyricsFromInput());
        QCOMPARE(project._projectDurationMs(), 23000.0);
        TestAwait::await(lyrics._startLyricSync());
        // Only waiting lines: no length, nothing in the preview.
        QCOMPARE(project._projectDurationMs(), 0.0);
        QVERIFY(project._activeTextIndexes(0).isEmpty());

        lyrics._stampNextLyric();
        QCOMPARE(project._projectDurationMs(), 1200.0);
        QCOMPARE(project._activeTextIndexes(600), QList<int>({0}));
        EditorExportGraph::Request request;
        request.fontPath = QStringLiteral("/f/font.ttf");
        request.outputPath = QStringLiteral("/out/x.mp4");
        const QString graph = EditorExportGraph::_exportArguments(project, request).join(u' ');
        QVERIFY(graph.contains(QStringLiteral("alpha")));
        QVERIFY(!graph.contains(QStringLiteral("bravo")));
        QVERIFY(!graph.contains(QStringLiteral("charlie")));
        QCOMPARE(EditorExportGraph::_exportSeconds(project), 1.2);
    }

    void finishEndsTheLastLineAtTheProjectEndWhenThePlayheadIsBehindIt()
    {
        auto controller = controllerWithMusic(30000);
        controller->project().lyricsInput = QStringLiteral("a\nb\nc");
        EditorLyricsEditor lyrics(*controller);
        TestAwait::await(lyrics._startLyricSync());
        seek(*controller, 4000);
        lyrics._stampNextLyric();
        controller->project().selection.selectedTexts = {0, 2};
        controller->project().selection.selectedText = 2;
        seek(*controller, 3000);
        lyrics._finishLyricSync();

        // Unstamped lines are gone, and so is the selection of texts that no longer exist.
        const EditorProject &project = controller->project();
        QCOMPARE(project.textClips.size(), 1);
        QCOMPARE(project.textClips.at(0).startMs, 4000.0);
        QCOMPARE(project.textClips.at(0).endMs, 30000.0);
        QCOMPARE(project.selection.selectedTexts, QSet<int>({0}));
        QCOMPARE(project.selection.selectedText, -1);
        QCOMPARE(lyrics.nextSyncLine(), 0);
    }

    void cancelKeepsStampedLinesAndDropsWaitingOnes()
    {
        auto controller = controllerWithMusic(30000);
        controller->project().lyricsInput = QStringLiteral("[00:01] a\n[00:02] b\n[00:03] c");
        EditorLyricsEditor lyrics(*controller);
        TestAwait::await(lyrics._startLyricSync());
        QCOMPARE(controller->project().textClips.size(), 3);
        seek(*controller, 2500);
        lyrics._stampNextLyric();
        seek(*controller, 5000);
        lyrics._stampNextLyric();
        lyrics._cancelLyricSync();
        const EditorProject &project = controller->project();
        QVERIFY(!lyrics.syncActive());
        QCOMPARE(project.textClips.size(), 2);
        QCOMPARE(project.textClips.at(0).startMs, 2500.0);
        QCOMPARE(project.textClips.at(0).endMs, 5000.0);
        QCOMPARE(project.textClips.at(1).startMs, 5000.0);
        QCOMPARE(project.textClips.at(1).endMs, 6200.0);
        QCOMPARE(controller->currentToast(), QStringLiteral("찍지 않은 대기 가사는 제거하고 싱크 모드를 종료했어요."));
    }

    void syncStartWithoutLyricsRefuses()
    {
        auto controller = controllerWithMusic(30000);
        EditorLyricsEditor lyrics(*controller);
        TestAwait::await(lyrics._startLyricSync());
        QVERIFY(!lyrics.syncActive());
        QCOMPARE(controller->currentToast(), QStringLiteral("가사를 먼저 자동 배치해 주세요."));
        // Stamping and finishing do nothing while sync is off.
        lyrics._stampNextLyric();
        lyrics._finishLyricSync();
        QCOMPARE(controller->currentToast(), QStringLiteral("가사를 먼저 자동 배치해 주세요."));
    }

    void syncUsesExistingTextsWithoutReplacingThem()
    {
        auto controller = controllerWithMusic(30000);
        controller->_addSingleText();
        controller->project().lyricsInput = QStringLiteral("무시되는 가사");
        EditorLyricsEditor lyrics(*controller);
        TestAwait::await(lyrics._startLyricSync());
        QVERIFY(lyrics.syncActive());
        QCOMPARE(controller->project().textClips.size(), 1);
        QCOMPARE(controller->project().textClips.at(0).text, QStringLiteral("새 텍스트"));
        QVERIFY(controller->project().textClips.at(0).awaitingSync);
    }

    void overlayFrames_data()
    {
        QTest::addColumn<int>("animation");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("offsetX");
        QTest::addColumn<double>("offsetY");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("characters");

        // The text runs from 1000 to 11000 ms: the entry ends at 3000, the exit starts at 9500.
        const auto row = [](const char *name, TextAnimation animation, const QString &text, double position,
                            double opacity, double offsetX, double offsetY, double scale, int characters) {
            QTest::newRow(name) << static_cast<int>(animation) << text << position << opacity << offsetX << offsetY
                                << scale << characters;
        };
        const QString ten = QStringLiteral("가나다라마바사아자차");
        row("none is always opaque", TextAnimation::none, ten, 1000, 1, 0, 0, 1, 10);
        row("fade half way in", TextAnimation::fade, ten, 2000, 0.5, 0, 0, 1, 10);
        row("fade fully shown", TextAnimation::fade, ten, 5000, 1, 0, 0, 1, 10);
        row("fade half way out", TextAnimation::fade, ten, 10250, 0.5, 0, 0, 1, 10);
        row("fade before the start", TextAnimation::fade, ten, 0, 0, 0, 0, 1, 10);
        row("slide up rises 34 px", TextAnimation::slideUp, ten, 1500, 0.25, 0, 25.5, 1, 10);
        row("slide left comes 70 px from the right", TextAnimation::slideLeft, ten, 2000, 0.5, 35, 0, 1, 10);
        row("zoom from 72 %", TextAnimation::zoom, ten, 1000, 0, 0, 0, 0.72, 10);
        row("zoom half way", TextAnimation::zoom, ten, 2000, 0.5, 0, 0, 0.86, 10);
        row("bounce starts at 55 %", TextAnimation::bounce, ten, 1000, 0, 0, 0, 0.55, 10);
        row("bounce settles at full size", TextAnimation::bounce, ten, 6000, 1, 0, 0, 1, 10);
        row("typewriter at 10 % shows half", TextAnimation::typewriter, ten, 2000, 1, 0, 0, 1, 5);
        row("typewriter at the start shows none", TextAnimation::typewriter, ten, 1000, 1, 0, 0, 1, 0);
        row("typewriter rounds halves up", TextAnimation::typewriter, QStringLiteral("abc"), 2000, 1, 0, 0, 1, 2);
        row("typewriter after the entry shows all", TextAnimation::typewriter, ten, 9000, 1, 0, 0, 1, 10);
    }

    void overlayFrames()
    {
        QFETCH(int, animation);
        QFETCH(QString, text);
        QFETCH(double, position);
        QFETCH(double, opacity);
        QFETCH(double, offsetX);
        QFETCH(double, offsetY);
        QFETCH(double, scale);
        QFETCH(int, characters);
        TextClip clip;
        clip.text = text;
        clip.startMs = 1000;
        clip.endMs = 11000;
        clip.animation = static_cast<TextAnimation>(animation);
        const EditorTextOverlay::Frame frame = EditorTextOverlay::_frameForClip(clip, position);
        QVERIFY2(qAbs(frame.opacity - opacity) < 1e-9, qPrintable(QString::number(frame.opacity)));
        QCOMPARE(frame.offsetX, offsetX);
        QCOMPARE(frame.offsetY, offsetY);
        QVERIFY2(qAbs(frame.scale - scale) < 1e-9, qPrintable(QString::number(frame.scale)));
        QCOMPARE(frame.visibleCharacters, qsizetype(characters));
        QCOMPARE(EditorTextOverlay::_visibleText(clip, frame), text.left(characters));
        QVERIFY(!frame.glowRadius);
    }

    void overlayGlowPulseAndShortTexts()
    {
        TextClip clip;
        clip.text = QStringLiteral("빛");
        clip.color = 0xffffd166;
        clip.startMs = 0;
        clip.endMs = 10000;
        clip.animation = TextAnimation::glow;
        const EditorTextOverlay::Frame glow = EditorTextOverlay::_frameForClip(clip, 5000);
        QVERIFY(glow.glowRadius);
        QVERIFY(qAbs(*glow.glowRadius - (15 + 7 * std::sin(5000.0 / 180))) < 1e-12);
        const QList<EditorTextOverlay::Shadow> glows = EditorTextOverlay::_shadows(clip, glow);
        QCOMPARE(glows.size(), 2);
        QCOMPARE(glows.at(0).color, 0xf2ffd166u);
        QCOMPARE(glows.at(1).color, 0xa6ffd166u);
        QCOMPARE(glows.at(1).blurRadius, 2 * *glow.glowRadius);

        clip.animation = TextAnimation::pulse;
        const EditorTextOverlay::Frame pulse = EditorTextOverlay::_frameForClip(clip, 5000);
        QVERIFY(qAbs(pulse.scale - (1 + 0.045 * std::sin(5000.0 / 170))) < 1e-12);
        QCOMPARE(EditorTextOverlay::_shadows(clip, pulse),
                 QList<EditorTextOverlay::Shadow>({EditorTextOverlay::Shadow{0xdd000000, 5, 2}}));

        // A text of zero length counts as 1 ms long instead of dividing by zero.
        clip.animation = TextAnimation::fade;
        clip.endMs = 0;
        QCOMPARE(EditorTextOverlay::_frameForClip(clip, 0).opacity, 0.0);
        QCOMPARE(EditorTextOverlay::_frameForClip(clip, 0.5).opacity, 1.0);

        // A typewriter never shows half of an emoji.
        clip.animation = TextAnimation::typewriter;
        clip.text = QStringLiteral("a\U0001F600b");
        clip.endMs = 10000;
        const EditorTextOverlay::Frame typed = EditorTextOverlay::_frameForClip(clip, 1000);
        QCOMPARE(typed.visibleCharacters, qsizetype(2));
        QCOMPARE(EditorTextOverlay::_visibleText(clip, typed), QStringLiteral("a"));

        clip.y = 1;
        QCOMPARE(EditorTextOverlay::_alignmentY(clip), 0.88);
        clip.bold = false;
        QCOMPARE(EditorTextOverlay::_fontWeight(clip), 600);
    }

    void elasticOutOvershootsAndSettles()
    {
        QCOMPARE(EditorTextOverlay::_elasticOut(0), 0.0);
        QCOMPARE(EditorTextOverlay::_elasticOut(1), 1.0);
        // The overshoot: 1.25 at x = 0.2.
        QVERIFY(qAbs(EditorTextOverlay::_elasticOut(0.5) - (std::pow(2.0, -5) * std::sin(0.4 * 5 * M_PI) + 1)) < 1e-12);
        QVERIFY(EditorTextOverlay::_elasticOut(0.2) > 1.2);
    }

    void paletteAndAnimationLabels()
    {
        QCOMPARE(EditorTextPalette::colors(),
                 QList<quint32>({0xffffffff, 0xffffd166, 0xffff7a7a, 0xff79d7ff, 0xffb9ffb0, 0xffd2a8ff}));
        QStringList labels;
        for (TextAnimation animation : EditorTextPalette::animations())
            labels << EditorTextPalette::animationLabel(animation);
        QCOMPARE(labels, QStringList({"없음", "페이드", "아래에서 위로", "오른쪽에서 왼쪽", "줌 인", "팝 바운스", "타자기",
                                      "네온 글로우", "박자 펄스"}));
        QCOMPARE(EditorTextPalette::animationIcon(TextAnimation::bounce), QStringLiteral("sports_basketball"));
    }

    void textTimeSliders()
    {
        TextClip text;
        text.startMs = 2000;
        text.endMs = 4000;
        const EditorSliderRange start = EditorLyricsEditor::_startSecondsRange(text, 0);
        QCOMPARE(start.minimum, 0.0);
        QCOMPARE(start.maximum, 1.0);
        QCOMPARE(start.value, 1.0);
        const EditorSliderRange end = EditorLyricsEditor::_endSecondsRange(text, 30000);
        QCOMPARE(end.minimum, 2.3);
        QCOMPARE(end.maximum, 40.0);
        QCOMPARE(end.value, 4.0);
    }
};

QTEST_GUILESS_MAIN(TestEditorLyrics)
#include "test_editor_lyrics.moc"
