/*
 * Drives CloudPreviewDialog offscreen over a host window, feeding it entries whose keys live on
 * the local cloud's storage worker. initTestCase builds real media once with ffmpeg (an MP4, an
 * HLS rendition, a .mov and coloured JPEGs) and uploads them to a single family; the video and
 * photo helpers turn rows into CloudMediaItem values that point at them. Every dialog gets
 * options() with a clock that reads m_now, so cases control gesture and click timing by advancing
 * it, while real waits go through QTRY. Each case opens a dialog with open(), drives it through
 * real events or its underscore methods, and closes it through closePreview, watching a QPointer
 * until it becomes null.
 */
#include "cloud/cloud_grid_view.h"
#include "cloud/cloud_network_image.h"
#include "cloud/cloud_photo_album_viewer.h"
#include "cloud/cloud_photo_side_arrow.h"
#include "cloud/cloud_preview_dialog.h"
#include "cloud/cloud_preview_rail.h"
#include "cloud/cloud_preview_video_pane.h"
#include "cloud/cloud_swipe_controls.h"
#include "cloud/cloud_tab.h"
#include "cloud/cloud_tab_controller.h"
#include "cloud/cloud_thumbnail_cache.h"
#include "pipeline/pc_media_derivatives.h"
#include "ui/tavlo_theme.h"
#include "ui/tavlo_video_frame_view.h"

#include "cloud_screen_family.h"
#include "gui_test_support.h"
#include "pipeline_test_media.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

using GuiTestSupport::hangulWithoutGlyph;
using GuiTestSupport::screenshotDir;

namespace {

// Upper bound for waits on real decoding and playback.
constexpr int kPlayTimeout = 30000;

// Goes through fromMap, so the rows here use the same field names as the database rows.
CloudMediaItem item(const QJsonObject &row)
{
    return CloudMediaItem::fromMap(row);
}

// An entry holding one item, which is therefore also its cover.
CloudMediaEntry single(const CloudMediaItem &cover)
{
    return CloudMediaEntry{{cover}};
}

// A wheel event at `position` of `target` (timestamps differ, as real ones do).
void sendWheel(QWidget *target, const QPoint &pixelDelta, const QPoint &angleDelta, Qt::ScrollPhase phase,
               const QPointF &position)
{
    // Static, so every event in the process gets a larger timestamp than the last one; burst
    // timing inside the dialog reads options().clock, not these timestamps.
    static ulong timestamp = 1000;
    QWheelEvent event(position, target->mapToGlobal(position), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier,
                      phase, false);
    // Pre-increment: the first event is stamped 1001.
    event.setTimestamp(++timestamp);
    QApplication::sendEvent(target, &event);
}

bool nearBlack(const QColor &colour)
{
    // Below 24 on each channel counts as black, which tells a painted frame from the dark
    // backdrop.
    return colour.red() < 24 && colour.green() < 24 && colour.blue() < 24;
}

} // namespace

// The preview dialog offscreen against the local cloud's storage worker: layout and rails, real
// MP4, HLS and .mov playback painted into the dialog, seeking and the click rule through real
// events, playback messages, the album pager and its arrows, swipe, wheel and pan gestures with a
// hand-driven clock, keys, a 20,000-entry list and the library card's tap.
class TestCloudPreviewDialog : public QObject
{
    Q_OBJECT

    LocalCloudFixture m_cloud;
    // Created once in initTestCase, so all cases share one family and its stored objects.
    std::unique_ptr<CloudScreenFamily> m_family;
    QTemporaryDir m_dir;
    // The clock lambda copies this shared_ptr, so each dialog reads the value the case changes
    // through *m_now; init resets it to 100000.
    std::shared_ptr<qint64> m_now = std::make_shared<qint64>(0);

    // Stored objects of the suite.
    QString m_mp4Key;
    QString m_movKey;
    QString m_hlsKey;
    QString m_thumbKey;
    QList<QString> m_photoKeys;

    // Public URL that the dialog's own resolver in open() would produce for the same key.
    QString url(const QString &key) const { return CloudTabController::mediaUrlForKey(m_cloud.workerUrl(), key); }

    CloudPreviewDialog::Options options() const
    {
        CloudPreviewDialog::Options made;
        const std::shared_ptr<qint64> now = m_now;
        // Captures the shared_ptr by value rather than this, so the clock does not depend on where
        // it is called from.
        made.clock = [now] { return *now; };
        // Silent audio is why playsTheFilterCopy finds no audio output and a disabled volume
        // button.
        made.audio = TavloMediaPlayer::Audio::Silent;
        return made;
    }

    // A shown host window of `size` and a preview over it (deleted with the host).
    std::unique_ptr<QWidget> host(QSize size = QSize(1280, 860))
    {
        // The returned unique_ptr deletes the window at the end of the case, taking any dialog
        // parented to it along.
        auto window = std::make_unique<QWidget>();
        window->resize(size);
        window->show();
        return window;
    }

    CloudPreviewDialog *open(QWidget &window, const QList<CloudMediaEntry> &entries, int index, CloudFilter filter)
    {
        const QString worker = m_cloud.workerUrl();
        // Parented to the host and opened with open(); since closePreview ends in deletion, cases
        // hold the result in a QPointer and wait for it to become null.
        auto *dialog = new CloudPreviewDialog(
            entries, index, filter, [worker](const QString &key) { return CloudTabController::mediaUrlForKey(worker, key); },
            &window, options());
        dialog->open();
        return dialog;
    }

    // The compressed copy, HLS and original fields are each added only when their key is given, so
    // a copy the video lacks is simply absent; byte counts are fixed values for the info bar.
    CloudMediaItem video(const QString &id, int hour, const QString &cloudRaw, const QString &hls = {},
                         const QString &original = {}) const
    {
        QJsonObject row{{QStringLiteral("id"), id},
                        {QStringLiteral("taken_at"), CloudScreenFamily::takenAt(hour)},
                        {QStringLiteral("storage_key"), m_family->key(id + QStringLiteral(".mp4"))},
                        {QStringLiteral("media_type"), QStringLiteral("video")},
                        {QStringLiteral("thumb_key"), m_thumbKey},
                        {QStringLiteral("original_raw_name"), QStringLiteral("바다 여행 %1.mp4").arg(id)}};
        if (!cloudRaw.isEmpty()) {
            row.insert(QStringLiteral("cloud_raw_key"), cloudRaw);
            row.insert(QStringLiteral("cloud_raw_bytes"), 180000);
        }
        if (!hls.isEmpty()) {
            row.insert(QStringLiteral("hls_master_key"), hls);
            row.insert(QStringLiteral("hls_bytes"), 240000);
        }
        if (!original.isEmpty()) {
            row.insert(QStringLiteral("original_raw_key"), original);
            row.insert(QStringLiteral("original_raw_uploaded"), true);
            row.insert(QStringLiteral("original_raw_bytes"), 900000);
        }
        return item(row);
    }

    // A non-empty group turns the row into an album_photo with group_id, group_index and
    // group_count; otherwise it is a plain photo.
    CloudMediaItem photo(const QString &id, int hour, const QString &thumb, const QString &group = {}, int index = 0,
                         int count = 1) const
    {
        QJsonObject row{{QStringLiteral("id"), id},
                        {QStringLiteral("taken_at"), CloudScreenFamily::takenAt(hour)},
                        {QStringLiteral("storage_key"), m_family->key(id + QStringLiteral(".jpg"))},
                        {QStringLiteral("media_type"), group.isEmpty() ? QStringLiteral("photo") : QStringLiteral("album_photo")},
                        {QStringLiteral("thumb_key"), thumb},
                        {QStringLiteral("original_raw_name"), id + QStringLiteral(".jpg")}};
        if (!group.isEmpty()) {
            row.insert(QStringLiteral("group_id"), group);
            row.insert(QStringLiteral("group_index"), index);
            row.insert(QStringLiteral("group_count"), count);
        }
        return item(row);
    }

    // A photo, an album of two and a video: four photos in all, the album's cover second of them.
    QList<CloudMediaEntry> photoEntries() const
    {
        const CloudMediaItem a = photo(QStringLiteral("p-a"), 30, m_photoKeys.at(0));
        const CloudMediaItem b = photo(QStringLiteral("p-b"), 20, m_photoKeys.at(1), QStringLiteral("g1"), 0, 2);
        const CloudMediaItem c = photo(QStringLiteral("p-c"), 20, m_photoKeys.at(2), QStringLiteral("g1"), 1, 2);
        // Three entries: photo a, the album [b, c] with b as its cover, and an MP4 video; photos
        // use keys 0 to 2 and hours 30, 20, 20, 10.
        return {single(a), CloudMediaEntry{{b, c}}, single(video(QStringLiteral("v-1"), 10, m_mp4Key))};
    }

    static void save(QWidget &window, CloudPreviewDialog &dialog, const QString &name)
    {
        // The dialog is a translucent window over the library: compose both as the screen shows them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QImage shot(dialog.size(), QImage::Format_RGB32);
        // The library's light background shows wherever neither the window nor the dialog paints.
        shot.fill(QColor(0xF5, 0xF6, 0xF8));
        QPainter painter(&shot);
        if (!dialog.isPreviewFullScreen())
            painter.drawPixmap(window.mapToGlobal(QPoint(0, 0)) - dialog.mapToGlobal(QPoint(0, 0)), window.grab());
        painter.drawPixmap(0, 0, dialog.grab());
        painter.end();
        QVERIFY(shot.save(screenshotDir() + name + QStringLiteral(".png")));
    }

    // Waits for at least `frames` decoded frames or a playback message, then fails with that
    // message's text, so a broken source reports why instead of timing out.
    static void waitFrames(CloudPreviewDialog &dialog, int frames = 3)
    {
        QTRY_VERIFY_WITH_TIMEOUT(dialog.videoPane() &&
                                     (dialog.videoPane()->view()->frameCount() >= frames || !dialog.playbackMessage().isEmpty()),
                                 kPlayTimeout);
        QVERIFY2(dialog.playbackMessage().isEmpty(), qPrintable(dialog.playbackMessage()));
    }

    // Joins the info bar's item labels with " | " so the cases can compare the start and end of
    // the whole bar.
    static QString infoText(const CloudPreviewDialog &dialog)
    {
        QStringList texts;
        for (const QLabel *label : dialog.infoBar()->findChildren<QLabel *>(QStringLiteral("cloudPreviewInfoItem")))
            texts << label->text();
        return texts.join(QStringLiteral(" | "));
    }

private slots:
    void initTestCase()
    {
        // The app font is set before any label exists, so the glyph check in headerInfoAndBarrier
        // runs against it.
        qApp->setFont(TavloTheme::baseFont());
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.errorText()));
        m_family = std::make_unique<CloudScreenFamily>(m_cloud);
        m_family->newFamily();

        // A 25-second clip as the compressed copy, its HLS rendition and a .mov original.
        const QString mp4 = m_dir.filePath(QStringLiteral("clip.mp4"));
        // The clip is 320 x 240, which playsTheFilterCopy compares against the decoded frame size.
        QVERIFY(PipelineTestMedia::makeVideo(mp4, 320, 240, 25, true));
        const QString mov = m_dir.filePath(QStringLiteral("original.mov"));
        QVERIFY(PipelineTestMedia::makeVideo(mov, 320, 240, 3, false));
        const QString hls = m_dir.filePath(QStringLiteral("hls"));
        QVERIFY(QDir().mkpath(hls));
        // Requires ffmpeg on the path; its exit code must be 0 before the master playlist is
        // written beside the segments.
        QCOMPARE(PipelineTestMedia::run(QStringLiteral("ffmpeg"), PcMediaDerivatives::hlsArguments(mp4, hls)), 0);
        QVERIFY(PipelineTestMedia::writeFile(QDir(hls).filePath(QStringLiteral("master.m3u8")),
                                             PcMediaDerivatives::masterPlaylistText()));

        m_mp4Key = m_family->key(QStringLiteral("compressed/clip.mp4"));
        m_movKey = m_family->key(QStringLiteral("original_raw/원본 영상.mov"));
        m_hlsKey = m_family->key(QStringLiteral("hls/clip/master.m3u8"));
        m_thumbKey = m_family->key(QStringLiteral("thumbs/clip.jpg"));
        QFile mp4File(mp4);
        QVERIFY(mp4File.open(QIODevice::ReadOnly));
        m_family->putObject(m_mp4Key, mp4File.readAll());
        QFile movFile(mov);
        QVERIFY(movFile.open(QIODevice::ReadOnly));
        m_family->putObject(m_movKey, movFile.readAll());
        // Every file of the HLS folder goes under the same hls/clip/ prefix as the master key,
        // keeping its file name.
        for (const QFileInfo &file : QDir(hls).entryInfoList(QDir::Files)) {
            QFile part(file.filePath());
            QVERIFY(part.open(QIODevice::ReadOnly));
            m_family->putObject(m_family->key(QStringLiteral("hls/clip/") + file.fileName()), part.readAll());
        }
        m_family->putObject(m_thumbKey, CloudScreenFamily::photoJpeg(QColor(0x3E, 0x8E, 0xDE)));
        const QList<QColor> colours{QColor(0xE0, 0x8A, 0x3C), QColor(0x5C, 0xB8, 0x7A), QColor(0xB0, 0x5C, 0xC8),
                                    QColor(0xD8, 0x5A, 0x6A)};
        // Four 1600 x 1200 photos in distinct colours; the size lets albumViewerEdgeCounts check
        // decoding at display size.
        for (int i = 0; i < colours.size(); ++i) {
            m_photoKeys << m_family->key(QStringLiteral("photos/photo_%1.jpg").arg(i));
            m_family->putObject(m_photoKeys.last(), CloudScreenFamily::photoJpeg(colours.at(i), QSize(1600, 1200)));
        }
    }

    // Every case starts its timing windows from the same clock value.
    void init()
    {
        *m_now = 100000;
    }

    // Card size from the window (minus 18 on each side, within 760-1480 x 520-920) and the rail
    // beside the preview from 940 available width, under it below that.
    void layoutAndRails_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("card");
        QTest::addColumn<bool>("vertical");
        // Cards lose 36 px each way: 998 x 760 gives 962 x 724 and 1008 x 760 gives 972 x 724,
        // while 700 x 480 (664 x 444 after the margin) is raised to 760 x 520 and 1900 x 1100 is
        // capped at 1480 x 920.
        QTest::newRow("930 available") << QSize(998, 760) << QSize(962, 724) << false;
        QTest::newRow("940 available") << QSize(1008, 760) << QSize(972, 724) << true;
        QTest::newRow("small window keeps the minimum") << QSize(700, 480) << QSize(760, 520) << false;
        QTest::newRow("large window keeps the maximum") << QSize(1900, 1100) << QSize(1480, 920) << true;
    }

    void layoutAndRails()
    {
        QFETCH(QSize, window);
        QFETCH(QSize, card);
        QFETCH(bool, vertical);
        auto library = host(window);
        const QList<CloudMediaEntry> entries = photoEntries();
        QPointer<CloudPreviewDialog> dialog = open(*library, entries, 0, CloudFilter::all);
        QTRY_COMPARE(dialog->card()->size(), card);
        // The dialog covers its host, and the card sits inside it.
        QCOMPARE(dialog->size(), window);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(dialog->verticalRail(), vertical);
        QWidget *panel = dialog->railPanel();
        if (vertical) {
            // A vertical rail is a 238 px wide panel with a title and a count, here 3 entries.
            QCOMPARE(panel->width(), 238);
            QCOMPARE(dialog->rail()->orientation(), Qt::Vertical);
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("cloudPreviewRailTitle"))->text(), QStringLiteral("미디어 목록"));
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("cloudPreviewRailCount"))->text(), QStringLiteral("3개"));
            QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("cloudPreviewRailTitle"))->isVisible());
        } else {
            // A horizontal rail is a 138 px high strip whose title label is hidden.
            QCOMPARE(panel->height(), 138);
            QCOMPARE(dialog->rail()->orientation(), Qt::Horizontal);
            QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("cloudPreviewRailTitle"))->isVisible());
        }
        // Rail cards: fixed steps, the current one first.
        QCOMPARE(dialog->rail()->cardRect(1).topLeft() - dialog->rail()->cardRect(0).topLeft(),
                 vertical ? QPointF(0, 101) : QPointF(177, 0));
        // Only the two boundary sizes are saved, after all three thumbnails and the current album
        // image have loaded, so the shots are not blank.
        if (window.width() == 998 || window.width() == 1008) {
            QTRY_COMPARE_WITH_TIMEOUT(dialog->rail()->thumbnails()->cachedCount(), 3, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(dialog->albumViewer()->imageOfPage(dialog->albumViewer()->initialPage())->state(),
                                      CloudNetworkImage::State::loaded, 20000);
            save(*library, *dialog, vertical ? QStringLiteral("cloud_preview_vertical_rail")
                                             : QStringLiteral("cloud_preview_horizontal_rail"));
        }
        // Closing deletes the dialog later, hence the QTRY wait on the pointer.
        dialog->closePreview();
        QTRY_VERIFY(dialog.isNull());
    }

    // Header, info bar and close: the texts of a photo entry and an album, the barrier closing it.
    void headerInfoAndBarrier()
    {
        auto library = host();
        // Index 1 is the album entry, so the header reads two photos at position 2 of 3.
        QPointer<CloudPreviewDialog> dialog = open(*library, photoEntries(), 1, CloudFilter::all);
        QTRY_VERIFY(dialog->albumViewer());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("cloudPreviewTitle"))->property("fullText").toString(),
                 QStringLiteral("사진 2장"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("cloudPreviewPosition"))->text(), QStringLiteral("2 / 3"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("cloudPreviewKindIcon"))->property("kind").toString(),
                 QStringLiteral("photo"));
        // An album has no video copies, so the play source reads as missing.
        QVERIFY2(infoText(*dialog).startsWith(QStringLiteral("사진 묶음 2장 | 재생 소스 재생 파일 없음 | 2024.05.")),
                 qPrintable(infoText(*dialog)));
        QVERIFY(infoText(*dialog).endsWith(QStringLiteral("압축본 없음 | 원본 없음 | 피드 없음")));
        auto *close = dialog->findChild<QToolButton *>(QStringLiteral("cloudPreviewClose"));
        QCOMPARE(close->toolTip(), QStringLiteral("닫기"));
        // Fails when any label shows a Hangul character that the app font has no glyph for.
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            const std::optional<QChar> missing = hangulWithoutGlyph(*label);
            QVERIFY2(!missing, qPrintable(label->objectName() + QStringLiteral(": ") + QString(*missing)));
        }

        // A click inside the card keeps it; one on the dimmed part closes it.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, dialog->card()->geometry().topLeft() + QPoint(40, 20));
        QVERIFY(!dialog.isNull() && dialog->isVisible());
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
        QTRY_VERIFY(dialog.isNull());
    }

    // The stored copy the opening filter asks for plays and is painted into the dialog.
    void playsTheFilterCopy_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("label");
        // The filter goes through an int column and is cast back in the test.
        QTest::newRow("all: compressed copy") << int(CloudFilter::all) << QStringLiteral("압축본");
        QTest::newRow("feedFile: HLS despite the compressed copy") << int(CloudFilter::feedFile) << QStringLiteral("HLS 피드 파일");
        QTest::newRow("originalRaw: the .mov original") << int(CloudFilter::originalRaw) << QStringLiteral("진짜 원본");
    }

    void playsTheFilterCopy()
    {
        QFETCH(int, filter);
        QFETCH(QString, label);
        auto library = host();
        // The clip has all three copies, so only the opening filter decides which one plays.
        const CloudMediaItem clip = video(QStringLiteral("v-play"), 5, m_mp4Key, m_hlsKey, m_movKey);
        QPointer<CloudPreviewDialog> dialog =
            open(*library, {single(clip), single(photo(QStringLiteral("p-x"), 4, m_photoKeys.at(0)))}, 0, CloudFilter(filter));
        QCOMPARE(dialog->currentSelection().label, label);
        QVERIFY(infoText(*dialog).contains(QStringLiteral("재생 소스 ") + label));
        waitFrames(*dialog);
        QCOMPARE(dialog->videoPane()->view()->currentImage().size(), QSize(320, 240));
        QVERIFY(!dialog->videoPane()->isWaiting());
        // The painted dialog shows the picture (testsrc2 is colourful) in the preview area.
        const QImage shot = dialog->grab().toImage();
        // The centre of the video pane, in dialog coordinates, is sampled from the dialog's grab.
        const QPoint centre = dialog->videoPane()->mapTo(dialog.data(), dialog->videoPane()->rect().center());
        QVERIFY2(!nearBlack(shot.pixelColor(centre)), qPrintable(shot.pixelColor(centre).name()));
        // No audio output: the volume cannot be used.
        QVERIFY(!dialog->player()->hasAudioOutput());
        QVERIFY(!dialog->findChild<QToolButton *>(QStringLiteral("cloudPreviewVolume"))->isEnabled());
        // Only the default filter's row saves a screenshot.
        if (CloudFilter(filter) == CloudFilter::all)
            save(*library, *dialog, QStringLiteral("cloud_preview_playing_video"));
        dialog->closePreview();
        QTRY_VERIFY(dialog.isNull());
    }

    // ±10 s on a 25 s clip lands within a second, from the buttons; the flash says which way.
    void seeksLand_data()
    {
        QTest::addColumn<int>("filter");
        QTest::newRow("mp4") << int(CloudFilter::cloudRaw);
        QTest::newRow("hls") << int(CloudFilter::feedFile);
    }

    void seeksLand()
    {
        QFETCH(int, filter);
        auto library = host();
        QPointer<CloudPreviewDialog> dialog =
            open(*library, {single(video(QStringLiteral("v-seek"), 5, m_mp4Key, m_hlsKey))}, 0, CloudFilter(filter));
        waitFrames(*dialog);
        TavloMediaPlayer *player = dialog->player();
        // Waits until playback has passed 300 ms before pausing, so seeks start from a running
        // position.
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 300, kPlayTimeout);
        player->pause();
        QTRY_VERIFY(!player->isPlaying());

        QTest::mouseClick(dialog->findChild<QToolButton *>(QStringLiteral("cloudPreviewForward10")), Qt::LeftButton);
        // The flash appears as soon as the click is handled, before the seek lands.
        QVERIFY(dialog->videoPane()->seekFlashShown());
        QCOMPARE(dialog->videoPane()->seekFlashLabel(), QStringLiteral("10초 앞으로"));
        save(*library, *dialog, QStringLiteral("cloud_preview_seek_flash_") + (CloudFilter(filter) == CloudFilter::feedFile
                                                                                  ? QStringLiteral("hls") : QStringLiteral("mp4")));
        if (CloudFilter(filter) == CloudFilter::feedFile)
            QEXPECT_FAIL("hls", "Qt 6.4's FFmpeg backend reports no length for HLS and treats it as unseekable", Abort);
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 9000, 5000);
        const qint64 ahead = player->position();
        // A forward jump of 10 s from about 0.3 s is accepted anywhere from 9.3 to 11.5 s.
        QVERIFY2(ahead >= 9300 && ahead <= 11500, qPrintable(QString::number(ahead)));

        QTest::mouseClick(dialog->findChild<QToolButton *>(QStringLiteral("cloudPreviewBack10")), Qt::LeftButton);
        QCOMPARE(dialog->videoPane()->seekFlashLabel(), QStringLiteral("10초 뒤로"));
        QTRY_VERIFY_WITH_TIMEOUT(player->position() < 2000, kPlayTimeout);
        // Back again from near the start lands at 0, not before it.
        dialog->_seekBySeconds(-10);
        QTRY_VERIFY_WITH_TIMEOUT(player->position() < 600, kPlayTimeout);
        // The flash goes after 720 ms.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->videoPane()->seekFlashShown(), 5000);
        QTRY_VERIFY(!dialog->videoPane()->seekFlash()->isVisible());
        dialog->closePreview();
        QTRY_VERIFY(dialog.isNull());
    }

    // Clicks on the video through real events and the hand-driven clock: one click toggles, a
    // second within 330 ms in the right half seeks ahead and keeps it playing, the lowest 72 px are
    // the control bar's.
    void videoClicks()
    {
        auto library = host();
        QPointer<CloudPreviewDialog> dialog =
            open(*library, {single(video(QStringLiteral("v-click"), 5, m_mp4Key))}, 0, CloudFilter::all);
        waitFrames(*dialog);
        TavloMediaPlayer *player = dialog->player();
        TavloVideoFrameView *view = dialog->videoPane()->view();
        QTRY_VERIFY(player->isPlaying());

        // Three quarters across and a third down: the right half, well above the control strip.
        const QPoint right(view->width() * 3 / 4, view->height() / 3);
        QTest::mousePress(view, Qt::LeftButton, {}, right);
        QTest::mouseRelease(view, Qt::LeftButton, {}, right);
        // A lone click pauses playback.
        QTRY_VERIFY(!player->isPlaying());
        *m_now += 300;
        const qint64 before = player->position();
        QTest::mouseDClick(view, Qt::LeftButton, {}, right);
        QTRY_VERIFY(player->isPlaying());
        QVERIFY(dialog->videoPane()->seekFlashShown());
        QCOMPARE(dialog->videoPane()->seekFlashLabel(), QStringLiteral("10초 앞으로"));
        // The second click seeks 10 s ahead and resumes playback.
        QTRY_VERIFY_WITH_TIMEOUT(player->position() >= before + 9000, kPlayTimeout);

        // 331 ms later is a new first click: a toggle.
        *m_now += 1000;
        QTest::mousePress(view, Qt::LeftButton, {}, right);
        QTRY_VERIFY(!player->isPlaying());
        *m_now += 331;
        QTest::mousePress(view, Qt::LeftButton, {}, right);
        QTRY_VERIFY(player->isPlaying());

        // Just above the visible bar but inside the lowest 72 px: nothing.
        *m_now += 1000;
        // 68 px from the bottom lies within the lowest 72 px, so the click must be ignored;
        // qWait(0) flushes events before the check.
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(view->width() / 2, view->height() - 68));
        QTest::qWait(0);
        QVERIFY(player->isPlaying());
        dialog->closePreview();
        QTRY_VERIFY(dialog.isNull());
    }

    // What replaces a video that cannot play; the dialog stays usable and moves on.
    void playbackMessages()
    {
        auto library = host();
        const CloudMediaItem missing = video(QStringLiteral("v-missing"), 9, m_family->key(QStringLiteral("compressed/없는 파일.mp4")));
        CloudMediaItem deleted = video(QStringLiteral("v-deleted"), 8, m_mp4Key);
        deleted.cloud_raw_deleted = true;
        const CloudMediaItem good = video(QStringLiteral("v-good"), 7, m_mp4Key);
        QPointer<CloudPreviewDialog> dialog =
            open(*library, {single(missing), single(deleted), single(good)}, 0, CloudFilter::cloudRaw);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->playbackMessage().isEmpty(), kPlayTimeout);
        QVERIFY2(dialog->playbackMessage().startsWith(QStringLiteral("재생하지 못했어요: ")), qPrintable(dialog->playbackMessage()));
        QVERIFY(dialog->playbackMessage().size() > QStringLiteral("재생하지 못했어요: ").size());
        QTRY_VERIFY(dialog->messageLabel()->isVisible());
        QCOMPARE(dialog->messageLabel()->text(), dialog->playbackMessage());
        save(*library, *dialog, QStringLiteral("cloud_preview_playback_error"));

        dialog->_nextMedia();
        // Compared without waiting: the deleted flag decides this before any request is made.
        QCOMPARE(dialog->playbackMessage(), QStringLiteral("재생할 파일이 아직 없어요."));
        QTRY_VERIFY(dialog->messageLabel()->isVisible());
        save(*library, *dialog, QStringLiteral("cloud_preview_no_playable_file"));

        dialog->_nextMedia();
        waitFrames(*dialog);
        // The message label may still show while the slide transition runs.
        QVERIFY(!dialog->messageLabel()->isVisible() || dialog->isTransitionRunning());
        dialog->closePreview();
        QTRY_VERIFY(dialog.isNull());
    }

    // Every photo of the dialog in one loop: the album's cover is the second of four, "2 / 4";
    // arrows, drags by mouse and touch, horizontal wheel bursts and a photo without a thumbnail.
    void albumViewer()
    {
        auto library = host();
        QPointer<CloudPreviewDialog> dialog = open(*library, photoEntries(), 1, CloudFilter::all);
        QTRY_VERIFY(dialog->albumViewer());
        CloudPhotoAlbumViewer *viewer = dialog->albumViewer();
        QCOMPARE(viewer->count(), 3);
        // The loop holds the dialog's photos in entry and item order, videos left out.
        const QList<CloudMediaItem> photos = CloudPreviewRules::_allPreviewPhotos(dialog->entries());
        for (int i = 0; i < photos.size(); ++i)
            QCOMPARE(viewer->photoAt(i).id, photos.at(i).id);
        QCOMPARE(viewer->currentIndex(), 1);
        // 10000 % 3 is 1, so 10000 - 1 + 1 = 10000: page 9999 is a multiple of the count and maps
        // to photo 0, and one more page is photo 1.
        QCOMPARE(viewer->initialPage(), 10000 - 10000 % 3 + 1);
        QCOMPARE(viewer->findChild<QLabel *>(QStringLiteral("cloudPhotoAlbumBadge"))->text(), QStringLiteral("2 / 3"));
        QVERIFY(viewer->leftArrow()->isVisible() && viewer->leftArrow()->isShown());
        QCOMPARE(viewer->leftArrow()->size(), QSize(38, 62));
        QCOMPARE(viewer->leftArrow()->x(), 18);
        // Both arrows sit 18 px inside the viewer's edges.
        QCOMPARE(viewer->width() - viewer->rightArrow()->geometry().right() - 1, 18);
        // Only the page in view and its neighbours exist.
        QCOMPARE(viewer->livePages().size(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(viewer->imageOfPage(viewer->initialPage())->state(), CloudNetworkImage::State::loaded, 20000);
        QTRY_VERIFY(!dialog->isTransitionRunning());
        save(*library, *dialog, QStringLiteral("cloud_preview_album_2_of_3"));

        // Right arrow: "3 / 3"; right again wraps to "1 / 3".
        QTest::mouseClick(viewer->rightArrow(), Qt::LeftButton);
        QTRY_COMPARE(viewer->currentIndex(), 2);
        QTRY_VERIFY(!viewer->isMoving());
        // Right from the last photo wraps to the first.
        QTest::mouseClick(viewer->rightArrow(), Qt::LeftButton);
        QTRY_COMPARE(viewer->badgeText(), QStringLiteral("1 / 3"));
        QTRY_VERIFY(!viewer->isMoving());
        QCOMPARE(viewer->livePages().size(), 3);

        // A horizontal wheel burst within 380 ms moves one photo.
        const QPointF middle(viewer->width() / 2.0, viewer->height() / 2.0);
        // Ten notches 30 ms apart (300 ms in all) fall within one 380 ms burst and move from index
        // 0 to index 1.
        for (int i = 0; i < 10; ++i) {
            sendWheel(viewer, {}, QPoint(-120, 0), Qt::NoScrollPhase, middle);
            *m_now += 30;
        }
        QTRY_COMPARE(viewer->currentIndex(), 1);
        QTRY_VERIFY(!viewer->isMoving());
        // The horizontal wheel changed photos, not entries.
        QCOMPARE(dialog->currentIndex(), 1);

        // A mouse drag to the left shows the next photo.
        QTest::mousePress(viewer, Qt::LeftButton, {}, middle.toPoint());
        // A 300 px drag to the left in 30 px steps moves one photo ahead, to index 2.
        for (int x = 0; x <= 300; x += 30)
            QTest::mouseMove(viewer, middle.toPoint() - QPoint(x, 0));
        QTest::mouseRelease(viewer, Qt::LeftButton, {}, middle.toPoint() - QPoint(300, 0));
        QTRY_COMPARE(viewer->currentIndex(), 2);
        QTRY_VERIFY(!viewer->isMoving());

        // A touch drag to the right goes back.
        QPointingDevice *touch = QTest::createTouchDevice();
        QWidget *window = dialog.data();
        // Touch points are sent to the dialog window, so the viewer's middle is mapped into its
        // coordinates.
        const QPoint start = viewer->mapTo(window, middle.toPoint());
        QTest::touchEvent(window, touch).press(0, start, window);
        for (int x = 30; x <= 300; x += 30)
            QTest::touchEvent(window, touch).move(0, start + QPoint(x, 0), window);
        QTest::touchEvent(window, touch).release(0, start + QPoint(300, 0), window);
        QTRY_COMPARE(viewer->currentIndex(), 1);
        QTRY_VERIFY(!viewer->isMoving());
        // No swipe came of any of it: the entry stayed.
        QCOMPARE(dialog->currentIndex(), 1);

        // Untouched arrows go away after 1.6 s and let clicks through.
        QTRY_VERIFY_WITH_TIMEOUT(!viewer->sideArrowsShown(), 5000);
        // Hidden arrows let clicks pass through to the pages beneath.
        QVERIFY(viewer->rightArrow()->testAttribute(Qt::WA_TransparentForMouseEvents));
        dialog->closePreview();
        QTRY_VERIFY(dialog.isNull());
    }

    void albumViewerEdgeCounts()
    {
        // No photos: an empty-state label, no arrows and no badge text.
        CloudPhotoAlbumViewer none({}, 0, [](const CloudMediaItem &) { return QString(); }, nullptr);
        none.resize(400, 300);
        none.show();
        QCOMPARE(none.findChild<QLabel *>(QStringLiteral("cloudPhotoAlbumEmpty"))->text(), QStringLiteral("사진이 없어요."));
        QVERIFY(!none.leftArrow() && none.badgeText().isEmpty());

        // One photo: the image alone (an address to nothing: the failure text).
        const QString missing = url(m_family->key(QStringLiteral("photos/없는 사진.jpg")));
        // One photo: a single image with no arrows or badge; its URL points at a missing object,
        // so it ends in the failure text.
        CloudPhotoAlbumViewer one({photo(QStringLiteral("p-one"), 1, QStringLiteral("x"))}, 0,
                                  [missing](const CloudMediaItem &) { return missing; }, nullptr);
        one.resize(400, 300);
        one.show();
        QVERIFY(one.singleImage() && !one.leftArrow() && !one.findChild<QLabel *>(QStringLiteral("cloudPhotoAlbumBadge")));
        QTRY_COMPARE_WITH_TIMEOUT(one.singleImage()->state(), CloudNetworkImage::State::failed, 20000);
        QCOMPARE(one.singleImage()->findChild<QLabel *>(QStringLiteral("cloudNetworkImageText"))->text(),
                 QStringLiteral("이미지를 불러오지 못했어요."));

        CloudNetworkImage empty(nullptr);
        // An empty URL gives the empty state at once, with no request made.
        empty.setUrl(QString());
        QCOMPARE(empty.state(), CloudNetworkImage::State::empty);
        QCOMPARE(empty.findChild<QLabel *>(QStringLiteral("cloudNetworkImageText"))->text(),
                 QStringLiteral("이미지를 불러올 파일이 없어요."));
        // Bytes that are no image.
        CloudNetworkImage broken(nullptr);
        const QString brokenKey = m_family->key(QStringLiteral("photos/broken.jpg"));
        // Corrupt bytes load but fail to decode, so the image ends in the failed state.
        m_family->putObject(brokenKey, PipelineTestMedia::corruptBytes());
        broken.resize(200, 200);
        broken.setUrl(url(brokenKey));
        QTRY_COMPARE_WITH_TIMEOUT(broken.state(), CloudNetworkImage::State::failed, 20000);

        // Decoded at display size, not at the photo's 1600 x 1200.
        CloudNetworkImage shown(nullptr);
        shown.resize(400, 300);
        shown.show();
        shown.setUrl(url(m_photoKeys.at(0)));
        QTRY_COMPARE_WITH_TIMEOUT(shown.state(), CloudNetworkImage::State::loaded, 20000);
        // A 1600 px wide photo shown in a 400 px widget decodes to at most 400 device pixels wide.
        QVERIFY2(shown.image().width() <= 400 * shown.devicePixelRatioF(), qPrintable(QString::number(shown.image().width())));
    }

    // Vertical gestures over the preview switch entries through real events: drags, wheel bursts,
    // trackpad pans; the control bar's strip and diagonal pans switch nothing.
    void swipes()
    {
        auto library = host();
        QPointer<CloudPreviewDialog> dialog = open(*library, photoEntries(), 0, CloudFilter::all);
        QTRY_VERIFY(dialog->albumViewer());
        CloudSwipeControls *swipe = dialog->swipeControls();
        QWidget *stage = swipe->content();
        const QPoint middle(stage->width() / 2, stage->height() / 2);

        // A drag up: the next entry, a downward arrow.
        QWidget *target = dialog->albumViewer();
        // A 100 px upward drag with 10 px sideways moves to the next entry and flashes direction
        // -1.
        QTest::mousePress(target, Qt::LeftButton, {}, middle);
        QTest::mouseMove(target, middle - QPoint(6, 40));
        QTest::mouseMove(target, middle - QPoint(10, 100));
        QTest::mouseRelease(target, Qt::LeftButton, {}, middle - QPoint(10, 100));
        QTRY_COMPARE(dialog->currentIndex(), 1);
        QVERIFY(swipe->flashShown());
        QCOMPARE(swipe->flashDirection(), -1);
        QVERIFY(swipe->flash()->testAttribute(Qt::WA_TransparentForMouseEvents));
        // The 72 x 72 flash ignores the mouse, so it does not block the next gesture.
        QCOMPARE(swipe->flash()->size(), QSize(72, 72));
        QTRY_VERIFY(!dialog->isTransitionRunning());
        save(*library, *dialog, QStringLiteral("cloud_preview_swipe_flash"));
        QTRY_VERIFY_WITH_TIMEOUT(!swipe->flashShown(), 5000);

        // A drag down of 100 with 20 sideways: the previous entry, an upward arrow.
        target = dialog->albumViewer();
        QTest::mousePress(target, Qt::LeftButton, {}, middle);
        // A 100 px downward drag with 20 px sideways still reads as vertical and goes back to
        // entry 0, flashing +1.
        QTest::mouseMove(target, middle + QPoint(20, 100));
        QTest::mouseRelease(target, Qt::LeftButton, {}, middle + QPoint(20, 100));
        QTRY_COMPARE(dialog->currentIndex(), 0);
        QCOMPARE(swipe->flashDirection(), 1);

        // From the lowest 86 px (the video's control bar): nothing.
        QTRY_VERIFY(!dialog->isTransitionRunning());
        target = dialog->albumViewer();
        // 80 px from the bottom lies within the lowest 86 px, so even a 200 px drag switches
        // nothing.
        const QPoint low(middle.x(), stage->height() - 80);
        QTest::mousePress(target, Qt::LeftButton, {}, low);
        QTest::mouseMove(target, low - QPoint(0, 200));
        QTest::mouseRelease(target, Qt::LeftButton, {}, low - QPoint(0, 200));
        QTest::qWait(0);
        QCOMPARE(dialog->currentIndex(), 0);

        // Ten wheel notches away from the user within 560 ms: one entry ahead.
        for (int i = 0; i < 10; ++i) {
            sendWheel(dialog->albumViewer(), {}, QPoint(0, 120), Qt::NoScrollPhase, middle);
            *m_now += 50;
        }
        QTRY_COMPARE(dialog->currentIndex(), 1);
        *m_now += 600;
        // Towards the user: back.
        sendWheel(dialog->albumViewer(), {}, QPoint(0, -120), Qt::NoScrollPhase, middle);
        QTRY_COMPARE(dialog->currentIndex(), 0);
        *m_now += 600;

        // A diagonal trackpad pan (50 sideways, 40 down) switches nothing; a clear one does.
        const auto pan = [&](QPoint step) {
            sendWheel(dialog->albumViewer(), {}, {}, Qt::ScrollBegin, middle);
            sendWheel(dialog->albumViewer(), step, step, Qt::ScrollUpdate, middle);
            sendWheel(dialog->albumViewer(), step, step, Qt::ScrollUpdate, middle);
            sendWheel(dialog->albumViewer(), {}, {}, Qt::ScrollEnd, middle);
        };
        pan(QPoint(-25, -20));
        QTest::qWait(0);
        QCOMPARE(dialog->currentIndex(), 0);
        *m_now += 600;
        pan(QPoint(0, 30));
        QTRY_VERIFY(dialog->currentIndex() != 0);
        dialog->closePreview();
        QTRY_VERIFY(dialog.isNull());
    }

    // The neighbours' images are fetched ahead and handed to the pager when their entry opens.
    void neighboursFetchedAhead()
    {
        auto library = host();
        QPointer<CloudPreviewDialog> dialog = open(*library, photoEntries(), 0, CloudFilter::all);
        QTRY_VERIFY(dialog->albumViewer());
        // Entry 1 is the album (its cover's image); entry 2, a video, has nothing to fetch.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->prefetchedUrls(), QStringList{url(m_photoKeys.at(1))}, 20000);
        dialog->_nextMedia();
        CloudPhotoAlbumViewer *viewer = dialog->albumViewer();
        CloudNetworkImage *cover = viewer->imageOfPage(viewer->initialPage());
        QCOMPARE(cover->url(), url(m_photoKeys.at(1)));
        // Decoded from the bytes at hand: no fetch to wait for.
        QTRY_COMPARE_WITH_TIMEOUT(cover->state(), CloudNetworkImage::State::loaded, 5000);
        // Now the first entry is the neighbour with an image.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->prefetchedUrls(), QStringList{url(m_photoKeys.at(0))}, 20000);
        dialog->closePreview();
        QTRY_VERIFY(dialog.isNull());
    }

    // A starting video has the network and the processor to itself: rail thumbnails and the
    // neighbours' images wait for its first frame, or for its failure.
    void sideFetchesWaitForTheVideo_data()
    {
        QTest::addColumn<bool>("playable");
        QTest::newRow("first frame") << true;
        QTest::newRow("player error") << false;
    }

    void sideFetchesWaitForTheVideo()
    {
        QFETCH(bool, playable);
        auto library = host();
        QList<CloudMediaEntry> entries = photoEntries();
        // Replaces the video with one whose key has no object, so the player fails instead of
        // showing a frame.
        if (!playable)
            entries[2] = single(video(QStringLiteral("v-gone"), 10, m_family->key(QStringLiteral("compressed/gone.mp4"))));
        QPointer<CloudPreviewDialog> dialog = open(*library, entries, 2, CloudFilter::all);
        if (playable) {
            // Opened on the video, so rail thumbnails and neighbour prefetches are held until its
            // first frame arrives.
            QVERIFY(dialog->sideFetchesHeld());
            QVERIFY(dialog->rail()->thumbnailsHeld());
            QVERIFY(dialog->prefetchedUrls().isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(dialog->videoPane()->view()->hasFrame(), kPlayTimeout);
        } else {
            // A source that cannot open may fail at once; the hold ends with it.
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->playbackMessage().isEmpty(), kPlayTimeout);
        }
        QTRY_VERIFY(!dialog->sideFetchesHeld());
        QVERIFY(!dialog->rail()->thumbnailsHeld());
        QTRY_VERIFY_WITH_TIMEOUT(dialog->rail()->thumbnails()->fetchesStarted() > 0, 20000);
        QStringList prefetched;
        // Entry 2's neighbours are entries 1 and 0, so two URLs are fetched; both lists are sorted
        // because their order is not checked.
        QTRY_VERIFY_WITH_TIMEOUT((prefetched = dialog->prefetchedUrls()).size() == 2, 20000);
        prefetched.sort();
        QStringList expected{url(m_photoKeys.at(0)), url(m_photoKeys.at(1))};
        expected.sort();
        QCOMPARE(prefetched, expected);
        // A photo entry holds nothing.
        dialog->_nextMedia();
        // Moving to a photo entry clears any hold.
        QVERIFY(!dialog->sideFetchesHeld());
        dialog->closePreview();
        QTRY_VERIFY(dialog.isNull());
    }

    // Keys, the rail's tap and full screen; closing releases the player.
    void keysRailAndFullScreen()
    {
        auto library = host();
        QList<CloudMediaEntry> entries = photoEntries();
        QPointer<CloudPreviewDialog> dialog = open(*library, entries, 0, CloudFilter::all);
        QTRY_VERIFY(dialog->albumViewer());
        // Down moves ahead with slide direction 1 and PageUp moves back with -1; Up from entry 0
        // wraps to the last entry.
        QTest::keyClick(dialog, Qt::Key_Down);
        QCOMPARE(dialog->currentIndex(), 1);
        QCOMPARE(dialog->slideDirection(), 1);
        QTest::keyClick(dialog, Qt::Key_PageUp);
        QCOMPARE(dialog->currentIndex(), 0);
        QCOMPARE(dialog->slideDirection(), -1);
        QTest::keyClick(dialog, Qt::Key_Up);
        QCOMPARE(dialog->currentIndex(), 2);
        const int counter = dialog->transitionCounter();
        // The content key joins the entry's identity with the transition counter, so revisiting an
        // entry still gives a new key.
        QCOMPARE(dialog->contentKey(), QStringLiteral("cloud-preview-") + entries.at(2).identity() + QLatin1Char('-') +
                                           QString::number(counter));

        // Rail tap on the first card.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        CloudPreviewRail *rail = dialog->rail();
        rail->scrollToIndex(0, true);
        QTest::mouseClick(rail->viewport(), Qt::LeftButton, {}, rail->cardRect(0).center().toPoint());
        QCOMPARE(dialog->currentIndex(), 0);
        QTRY_VERIFY(dialog->albumViewer());
        // Left/right move photos while a photo shows.
        QTest::keyClick(dialog, Qt::Key_Right);
        QTRY_COMPARE(dialog->albumViewer()->currentIndex(), 1);

        QTest::keyClick(dialog, Qt::Key_Up);
        QCOMPARE(dialog->currentIndex(), 2);
        waitFrames(*dialog);
        QPointer<TavloMediaPlayer> player = dialog->player();
        QTRY_VERIFY(player->isPlaying());
        QTest::keyClick(dialog, Qt::Key_Space);
        QTRY_VERIFY(!player->isPlaying());

        // F enters full screen: the rail and info bar hide and the card fills the dialog.
        QTest::keyClick(dialog, Qt::Key_F);
        QVERIFY(dialog->isPreviewFullScreen());
        QTRY_VERIFY(dialog->isFullScreen());
        QVERIFY(!dialog->railPanel()->isVisible() && !dialog->infoBar()->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QTRY_COMPARE(dialog->card()->size(), dialog->size());
        save(*library, *dialog, QStringLiteral("cloud_preview_full_screen"));
        // The first Escape only leaves full screen; the second closes the dialog and deletes its
        // player with it.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isPreviewFullScreen());
        QVERIFY(!dialog.isNull());

        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(dialog.isNull());
        QVERIFY(player.isNull());
    }

    // A library of 20,000 entries opens with the rail painting only the cards in view.
    void twentyThousandEntries()
    {
        auto library = host();
        QList<CloudMediaEntry> entries;
        entries.reserve(20000);
        for (int i = 0; i < 20000; ++i)
            entries.append(single(photo(QStringLiteral("big-%1").arg(i), i % 5000, m_photoKeys.at(i % 4))));
        // Widgets are counted before and after opening; fewer than 200 new ones shows the rail
        // does not make a widget per entry.
        const int before = int(QApplication::allWidgets().size());
        QPointer<CloudPreviewDialog> dialog = open(*library, entries, 12345, CloudFilter::all);
        QTRY_VERIFY(dialog->albumViewer());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int made = int(QApplication::allWidgets().size()) - before;
        QVERIFY2(made < 200, qPrintable(QString::number(made)));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("cloudPreviewRailCount"))->text(), QStringLiteral("20000개"));
        // The rail shows the current card at 36 % of its height.
        QTRY_COMPARE(dialog->rail()->offset(), dialog->rail()->offsetFor(12345));
        const auto [first, last] = dialog->rail()->visibleRange();
        QVERIFY(first <= 12345 && 12345 <= last);
        // The album viewer holds all 20,000 photos and only three pages.
        QCOMPARE(dialog->albumViewer()->count(), 20000);
        QCOMPARE(dialog->albumViewer()->currentIndex(), 12345);
        QCOMPARE(dialog->albumViewer()->livePages().size(), 3);
        // Next on the last entry wraps to the first.
        dialog->_selectIndex(19999);
        dialog->_nextMedia();
        QCOMPARE(dialog->currentIndex(), 0);
        dialog->closePreview();
        QTRY_VERIFY(dialog.isNull());
    }

    // The library card's tap: a finished item opens the preview at its place, a pending one does not.
    void cardTapOpensPreview()
    {
        QTemporaryDir support;
        CloudTabController::Options controllerOptions;
        controllerOptions.appSupportDir = support.path();
        // One finished row with a compressed copy and thumbnail, and one pending row with only an
        // uploaded original.
        m_family->insertRows({
            QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(50)},
                        {QStringLiteral("cloud_raw_key"), m_mp4Key},
                        {QStringLiteral("cloud_raw_bytes"), 1000},
                        {QStringLiteral("thumb_key"), m_thumbKey}},
            QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(40)},
                        {QStringLiteral("original_raw_key"), m_movKey},
                        {QStringLiteral("original_raw_uploaded"), true},
                        {QStringLiteral("original_raw_bytes"), 1000}},
        });
        // A real tab with its own controller syncs the rows, and preview options pass the
        // hand-driven clock on to any dialog it opens.
        auto tab = std::make_unique<CloudTab>(m_family->client(), m_family->familyId(), m_cloud.workerUrl(), [] {},
                                              controllerOptions, CloudThumbnailCache::kDefaultByteLimit);
        tab->setPreviewOptions(options());
        tab->resize(1200, 900);
        tab->show();
        // Waits until the sync is over and both rows are visible entries.
        QTRY_VERIFY_WITH_TIMEOUT(!tab->controller().syncing() && tab->controller()._visibleEntries().size() >= 2, 30000);
        const QList<CloudMediaEntry> entries = tab->controller()._visibleEntries();
        int pending = -1;
        int finished = -1;
        for (int i = 0; i < entries.size(); ++i) {
            if (entries.at(i).cover().isPcPending())
                pending = i;
            else if (entries.at(i).cover().cloud_raw_key == m_mp4Key)
                finished = i;
        }
        QVERIFY(pending >= 0 && finished >= 0);
        CloudGridView *grid = tab->gridView();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Tapping the pending card opens nothing; tapping the finished one opens the preview at
        // that card's entry index, over all visible entries, window-modal.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(pending).center().toPoint());
        QVERIFY(!tab->previewDialog());
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(finished).center().toPoint());
        QPointer<CloudPreviewDialog> dialog = tab->previewDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->currentIndex(), finished);
        QCOMPARE(dialog->entries().size(), entries.size());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // Opening is refused for an empty list and for an index equal to the list size.
        QVERIFY(!tab->_openCloudMedia({}, 0));
        QVERIFY(!tab->_openCloudMedia(entries, int(entries.size())));
        // Deleting the tab also deletes the dialog it opened.
        tab.reset();
        QVERIFY(dialog.isNull());
    }
};

// A full QApplication main, since these cases create widgets.
QTEST_MAIN(TestCloudPreviewDialog)
#include "test_cloud_preview_dialog.moc"
