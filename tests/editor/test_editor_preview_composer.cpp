#include "editor/editor_preview_composer.h"
#include "editor/editor_preview_effects.h"
#include "editor/editor_project.h"
#include "gui_test_support.h"
#include "ui/tavlo_theme.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// A one-colour picture file of this size.
QString writePicture(const QTemporaryDir &dir, const QString &name, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

VisualClip photoClip(const QString &file, double startMs, double lengthMs, int track = 0)
{
    VisualClip clip;
    clip.file = file;
    clip.type = VisualType::image;
    clip.track = track;
    clip.timelineStartMs = startMs;
    clip.trimEndMs = lengthMs;
    clip.sourceDurationMs = lengthMs;
    clip.transitionIn = ClipTransition::none;
    clip.transitionOut = ClipTransition::none;
    return clip;
}

// True when every channel is within `tolerance` of the expected colour.
bool closeTo(QColor actual, QColor expected, int tolerance = 2)
{
    return std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

QString describe(QColor colour)
{
    return QStringLiteral("(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

} // namespace

class TestEditorPreviewComposer : public QObject
{
    Q_OBJECT

private slots:
    void frameRect()
    {
        const QRectF area(0, 0, 1000, 600);
        QCOMPARE(EditorPreviewComposer::frameRect(ProjectRatio::youtube169, area), QRectF(20, 30, 960, 540));
        QCOMPARE(EditorPreviewComposer::frameRect(ProjectRatio::shorts916, area), QRectF(500 - 157.5, 20, 315, 560));
        // Never smaller than 120 on its long side's limit.
        QCOMPARE(EditorPreviewComposer::frameRect(ProjectRatio::youtube169, QRectF(0, 0, 100, 100)).width(), 120.0);
    }

    void photoFit_data()
    {
        QTest::addColumn<QSizeF>("picture");
        QTest::addColumn<QRectF>("expected");
        const QRectF frame(0, 0, 960, 540);
        QTest::newRow("small stays its size") << QSizeF(200, 100) << QRectF(380, 220, 200, 100);
        QTest::newRow("same shape fills") << QSizeF(1920, 1080) << frame;
        QTest::newRow("portrait fits the height") << QSizeF(1080, 1920) << QRectF(480 - 151.875, 0, 303.75, 540);
        QTest::newRow("wide fits the width") << QSizeF(3840, 1000) << QRectF(0, 270 - 125, 960, 250);
    }
    void photoFit()
    {
        QFETCH(QSizeF, picture);
        QFETCH(QRectF, expected);
        QCOMPARE(EditorPreviewComposer::fitWithoutEnlarging(picture, QRectF(0, 0, 960, 540)), expected);
    }

    void placeholder()
    {
        EditorPreviewComposer composer;
        EditorProject project;
        project.ratio = ProjectRatio::shorts916;
        const QImage empty = composer.composeImage(QSize(360, 640), project, {});
        // The texts and the icon are drawn near the middle; the corners stay black.
        int lit = 0;
        for (int y = 250; y < 400; ++y) {
            for (int x = 0; x < 360; ++x)
                lit += qGray(empty.pixel(x, y)) > 100 ? 1 : 0;
        }
        QVERIFY2(lit > 200, qPrintable(QString::number(lit)));
        QCOMPARE(empty.pixelColor(350, 630), QColor(Qt::black));
        QVERIFY(QFontMetrics(TavloTheme::baseFont()).inFontUcs4(0xC0AC)); // 사

        // With clips but none at the position the frame is plain black.
        QTemporaryDir dir;
        project.visualClips = {photoClip(writePicture(dir, QStringLiteral("red.png"), {100, 100}, Qt::red), 5000, 1000)};
        EditorPreviewComposer::Moment moment;
        moment.positionMs = 1000;
        moment.showBadge = false;
        const QImage gap = composer.composeImage(QSize(360, 640), project, moment);
        for (const QPoint p : {QPoint(180, 320), QPoint(180, 300), QPoint(20, 20)})
            QCOMPARE(gap.pixelColor(p), QColor(Qt::black));
    }

    void composedPixels()
    {
        QTemporaryDir dir;
        EditorPreviewComposer composer;
        EditorProject project;
        project.ratio = ProjectRatio::youtube169;
        // A 160 x 90 red photo in a 320 x 180 frame is not enlarged: red in the middle, black around.
        project.visualClips = {photoClip(writePicture(dir, QStringLiteral("red.png"), {160, 90}, Qt::red), 0, 5000)};
        EditorPreviewComposer::Moment moment;
        moment.positionMs = 2500;
        moment.showBadge = false;
        QImage image = composer.composeImage(QSize(320, 180), project, moment);
        QCOMPARE(image.pixelColor(160, 90), QColor(255, 0, 0));
        QCOMPARE(image.pixelColor(85, 50), QColor(255, 0, 0));
        QCOMPARE(image.pixelColor(75, 40), QColor(Qt::black));

        // Brightness 100 adds 28 to every channel; opacity 50 shows it half over black.
        project.brightness = 100;
        image = composer.composeImage(QSize(320, 180), project, moment);
        QVERIFY2(closeTo(image.pixelColor(160, 90), QColor(255, 28, 28)), qPrintable(describe(image.pixelColor(160, 90))));
        project.opacity = 50;
        image = composer.composeImage(QSize(320, 180), project, moment);
        QVERIFY2(closeTo(image.pixelColor(160, 90), QColor(128, 14, 14)), qPrintable(describe(image.pixelColor(160, 90))));

        // Mid fade-in (L = 325 of a 650 ms phase, p = 0.5): opacity 0.94 on top.
        project.brightness = 0;
        project.opacity = 100;
        project.visualClips[0].transitionIn = ClipTransition::fade;
        project.visualClips[0].transitionInMs = 650;
        moment.positionMs = 325;
        image = composer.composeImage(QSize(320, 180), project, moment);
        QVERIFY2(closeTo(image.pixelColor(160, 90), QColor(qRound(255 * 0.94), 0, 0)),
                 qPrintable(describe(image.pixelColor(160, 90))));

        // slideLeft at the start of its in phase (p = 0): shifted right by 14 % of the photo's width.
        project.visualClips[0].transitionIn = ClipTransition::slideLeft;
        moment.positionMs = 0;
        image = composer.composeImage(QSize(320, 180), project, moment);
        const double shift = 0.14 * 160;
        QCOMPARE(image.pixelColor(qRound(80 + shift + 2), 90), QColor(255, 0, 0));
        QCOMPARE(image.pixelColor(qRound(80 + shift - 3), 90), QColor(Qt::black));
    }

    void matrixOrder()
    {
        // The adjusted picture is clamped before the flash matrix: brightness -100 on dark grey
        // (clamped to black), then a full flash, differs from the two matrices the other way round.
        QTemporaryDir dir;
        EditorPreviewComposer composer;
        EditorProject project;
        project.ratio = ProjectRatio::youtube169;
        project.brightness = -100;
        VisualClip clip = photoClip(writePicture(dir, QStringLiteral("red.png"), {320, 180}, QColor(20, 20, 20)), 0, 10000);
        clip.transitionIn = ClipTransition::flash;
        clip.transitionInMs = 1000;
        clip.effectStrength = 2;
        project.visualClips = {clip};
        EditorPreviewComposer::Moment moment;
        moment.positionMs = 500; // p = 0.5, q = 2: strongest flash, scale 1.05
        moment.showBadge = false;
        const QImage image = composer.composeImage(QSize(320, 180), project, moment);
        const auto adjusted = EditorPreviewEffects::apply(EditorPreviewEffects::adjustmentMatrix(project), {20, 20, 20, 255});
        const auto expected = EditorPreviewEffects::apply(EditorPreviewEffects::flashMatrix(2), adjusted);
        const auto flashedFirst = EditorPreviewEffects::apply(EditorPreviewEffects::adjustmentMatrix(project),
                                                              EditorPreviewEffects::apply(EditorPreviewEffects::flashMatrix(2), {20, 20, 20, 255}));
        const QColor want(qRound(expected[0]), qRound(expected[1]), qRound(expected[2]));
        const QColor other(qRound(flashedFirst[0]), qRound(flashedFirst[1]), qRound(flashedFirst[2]));
        QVERIFY(!closeTo(want, other));
        QVERIFY2(closeTo(image.pixelColor(160, 90), want), qPrintable(describe(image.pixelColor(160, 90)) + describe(want)));
        // Scaled up by 1.05 about the centre, the picture still covers the corners.
        QVERIFY(closeTo(image.pixelColor(1, 1), want));
    }

    void videoLayers()
    {
        QTemporaryDir dir;
        EditorPreviewComposer composer;
        EditorProject project;
        project.ratio = ProjectRatio::youtube169;
        VisualClip video = photoClip(dir.filePath(QStringLiteral("clip.mp4")), 0, 5000);
        video.type = VisualType::video;
        project.visualClips = {video};
        EditorPreviewComposer::Moment moment;
        moment.positionMs = 1000;
        moment.showBadge = false;
        // No poster file: the dark box.
        QImage image = composer.composeImage(QSize(320, 180), project, moment);
        QCOMPARE(image.pixelColor(160, 90), QColor::fromRgba(EditorPreviewComposer::kDarkBoxColor));
        QCOMPARE(image.pixelColor(2, 2), QColor::fromRgba(EditorPreviewComposer::kDarkBoxColor));
        // A poster frame (enlarged to fit).
        project.visualClips[0].thumbnail = writePicture(dir, QStringLiteral("poster.jpg"), {64, 36}, Qt::blue);
        image = composer.composeImage(QSize(320, 180), project, moment);
        QVERIFY(closeTo(image.pixelColor(160, 90), QColor(0, 0, 255), 4));
        QVERIFY(closeTo(image.pixelColor(4, 4), QColor(0, 0, 255), 4));
        // The loaded target shows the player's picture over its poster.
        QImage frame(QSize(180, 320), QImage::Format_RGB32);
        frame.fill(Qt::green);
        moment.videoFrame = frame;
        moment.loadedVisual = 0;
        image = composer.composeImage(QSize(320, 180), project, moment);
        QCOMPARE(image.pixelColor(160, 90), QColor(0, 255, 0));
        QVERIFY(closeTo(image.pixelColor(4, 4), QColor(0, 0, 255), 4)); // the poster beside the portrait frame
        // A picture for another clip is not drawn for this one.
        moment.loadedVisual = 3;
        image = composer.composeImage(QSize(320, 180), project, moment);
        QVERIFY(closeTo(image.pixelColor(160, 90), QColor(0, 0, 255), 4));
    }

    void opaqueVideoLayerWithOpacity()
    {
        // An opaque video picture at half opacity: over the black frame alone, and over a photo on
        // the row below (adjustments and opacity apply to both clips).
        QTemporaryDir dir;
        EditorPreviewComposer composer;
        EditorProject project;
        project.ratio = ProjectRatio::youtube169;
        project.visualTrackCount = 2;
        project.visualTrackMuted = {false, false};
        project.brightness = 100; // +28 on every channel
        project.opacity = 50;
        VisualClip video = photoClip(dir.filePath(QStringLiteral("clip.mp4")), 0, 5000, 1);
        video.type = VisualType::video;
        project.visualClips = {video};
        QImage frame(QSize(320, 180), QImage::Format_RGB32);
        frame.fill(QColor(200, 100, 50));
        EditorPreviewComposer::Moment moment;
        moment.positionMs = 1000;
        moment.showBadge = false;
        moment.loadedVisual = 0;
        moment.videoFrame = frame;
        QImage image = composer.composeImage(QSize(320, 180), project, moment);
        for (const QPoint at : {QPoint(160, 90), QPoint(0, 0), QPoint(319, 179)})
            QVERIFY2(closeTo(image.pixelColor(at), QColor(114, 64, 39)), qPrintable(describe(image.pixelColor(at))));

        project.visualClips = {photoClip(writePicture(dir, QStringLiteral("white.png"), {320, 180}, Qt::white), 0, 5000, 0),
                               video};
        moment.loadedVisual = 1;
        image = composer.composeImage(QSize(320, 180), project, moment);
        // White at half over black is 127.5; the video's half goes over that.
        QVERIFY2(closeTo(image.pixelColor(160, 90), QColor(178, 128, 103)), qPrintable(describe(image.pixelColor(160, 90))));
    }

    void textOverlayAndScreenshot()
    {
        QTemporaryDir dir;
        EditorPreviewComposer composer;
        EditorProject project;
        project.ratio = ProjectRatio::shorts916;
        project.saturation = 40;
        project.contrast = 20;
        project.warmth = 60;
        project.brightness = 10;
        QImage gradient(QSize(1080, 1920), QImage::Format_RGB32);
        {
            QPainter p(&gradient);
            QLinearGradient g(0, 0, 1080, 1920);
            g.setColorAt(0, QColor(0x2a, 0x6f, 0xd6));
            g.setColorAt(1, QColor(0xf0, 0x8a, 0x3c));
            p.fillRect(gradient.rect(), g);
        }
        const QString photo = dir.filePath(QStringLiteral("photo.png"));
        QVERIFY(gradient.save(photo));
        VisualClip clip = photoClip(photo, 0, 8000);
        clip.transitionIn = ClipTransition::fade;
        clip.transitionInMs = 650;
        project.visualClips = {clip};
        TextClip lyric = project._newTextClip(QStringLiteral("반짝이는 밤하늘 아래 우리 함께"), 0, 4000, 0);
        lyric.isLyric = true;
        project.textClips = {lyric};
        TextClip plain = project._newTextClip(QStringLiteral("가"), 0, 4000, 0);
        plain.animation = TextAnimation::none;
        plain.y = 0;
        plain.color = 0xffffffff;

        // The lyric's box (mid fade-in, opacity from the text's own fade) over the picture.
        EditorPreviewComposer::Moment moment;
        moment.positionMs = 325;
        QImage area(QSize(460, 860), QImage::Format_ARGB32_Premultiplied);
        area.fill(QColor(0x15, 0x17, 0x1c));
        {
            QPainter p(&area);
            composer.paint(p, area.rect(), project, moment);
        }
        QVERIFY(area.save(GuiTestSupport::screenshotDir() + QStringLiteral("editor_preview_fade_in_lyric.png")));

        // A text box without animation: its top padding shows 0x99000000 over the picture.
        project = EditorProject();
        project.ratio = ProjectRatio::shorts916;
        project.visualClips = {photoClip(writePicture(dir, QStringLiteral("blue.png"), {360, 640}, Qt::blue), 0, 8000)};
        project.textClips = {plain};
        moment.showBadge = false;
        moment.positionMs = 2000;
        const QImage boxed = composer.composeImage(QSize(360, 640), project, moment);
        const double boxHeight = 34 * 1.2 + 18;
        const int top = qRound((640 - boxHeight) / 2);
        const QColor underBox = boxed.pixelColor(180, top + 2);
        QVERIFY2(closeTo(underBox, QColor(0, 0, 255 - 0x99 * 255 / 255), 6), qPrintable(describe(underBox)));
        QCOMPARE(boxed.pixelColor(180, top - 6), QColor(0, 0, 255));
        int white = 0;
        for (int y = top; y < top + qRound(boxHeight); ++y) {
            for (int x = 150; x < 210; ++x)
                white += boxed.pixelColor(x, y).lightness() > 200 ? 1 : 0;
        }
        QVERIFY2(white > 20, qPrintable(QString::number(white))); // the glyph is drawn, not a blank box
        QFont font = TavloTheme::baseFont();
        font.setPixelSize(34);
        QVERIFY(QFontMetrics(font).inFontUcs4(0xAC00)); // 가
        QVERIFY(QFontMetrics(font).inFontUcs4(0xBC18)); // 반
    }
};

QTEST_MAIN(TestEditorPreviewComposer)
#include "test_editor_preview_composer.moc"
