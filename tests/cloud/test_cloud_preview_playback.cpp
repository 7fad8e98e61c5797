/*
 * Plays cloud-stored media for real, from storage to screen. initTestCase uses FFmpeg to make an
 * MP4, a .mov and an HLS set, uploads them under storage keys into the local cloud worker, and
 * describes them in two CloudMediaItem rows. Each test turns a row and a CloudFilter into a worker
 * URL through urlFor, then lets Playing start a TavloMediaPlayer that draws into an offscreen
 * frame view. Tests wait on the view's frame count or the player's failed signal, bounded by
 * kLoadTimeout, so every test relies on the fixture built once in initTestCase.
 */
#include "cloud/cloud_media_item.h"
#include "cloud/cloud_playback_selection.h"
#include "cloud/cloud_preview_rules.h"
#include "cloud/cloud_tab_controller.h"
#include "pipeline/pc_media_derivatives.h"
#include "ui/tavlo_media_player.h"
#include "ui/tavlo_video_frame_view.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "pipeline_test_media.h"
#include "test_environment.h"

#include <QApplication>
#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Registers CloudFilter as a metatype so it can serve as a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(CloudFilter)

// What the preview plays, played for real: FFmpeg-made media in a local cloud's storage worker,
// resolved by filter into the worker's media address and played through TavloMediaPlayer, offscreen
// and with whatever audio outputs the machine has (usually none).
class TestCloudPreviewPlayback : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    LocalCloudFixture m_cloud;
    // Holds the generated local files; the tests play the copies uploaded to the worker, not
    // these.
    QTemporaryDir m_dir;
    CloudMediaItem m_item;      // compressed 25 s MP4, original .mov, HLS feed
    CloudMediaItem m_missing;   // rows that name objects nobody stored
    // Milliseconds allowed for each QTRY wait, covering decoding and network fetches from the
    // worker.
    static constexpr int kLoadTimeout = 20000;

    QByteArray readFile(const QString &path)
    {
        QFile file(path);
        // A file that cannot be opened gives an empty array, which is then uploaded as an empty
        // object.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QUrl urlFor(const CloudMediaItem &item, CloudFilter filter) const
    {
        // Resolution picks one of the item's keys for the filter, and only that key reaches the
        // URL.
        const CloudPlaybackSelection selection = CloudPlaybackSelection::_resolvePlayback(item, filter);
        return QUrl(CloudTabController::mediaUrlForKey(m_cloud.workerUrl(), selection.key));
    }

    // Plays until `frames` frames were drawn (or the player failed).
    struct Playing
    {
        TavloMediaPlayer player;
        TavloVideoFrameView view;
        // Declared after player, so the spy attaches to an object that already exists; it records
        // every failed emission, and the tests read the first argument as the error text.
        QSignalSpy failures{&player, &TavloMediaPlayer::failed};

        explicit Playing(const QUrl &url)
        {
            view.resize(320, 180);
            // The sink is connected before setSource and play, so the view receives frames from
            // the first decode onward.
            view.setVideoSink(player.videoSink());
            view.show();
            player.setSource(url);
            player.play();
        }
    };

private slots:
    void initTestCase()
    {
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.errorText()));
        QVERIFY(m_dir.isValid());
        const QString mp4 = m_dir.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(PipelineTestMedia::makeVideo(mp4, 160, 90, 25, true, 10));
        const QString mov = m_dir.filePath(QStringLiteral("clip.mov"));
        QVERIFY(PipelineTestMedia::makeVideo(mov, 192, 108, 1, true, 10));
        const QString hls = m_dir.filePath(QStringLiteral("hls"));
        QVERIFY(QDir().mkpath(hls));
        // Cuts the MP4 into HLS files in the folder; any nonzero FFmpeg exit stops setup here.
        QCOMPARE(PipelineTestMedia::run(QStringLiteral("ffmpeg"), PcMediaDerivatives::hlsArguments(mp4, hls)), 0);
        QVERIFY(PipelineTestMedia::writeFile(QDir(hls).filePath(QStringLiteral("master.m3u8")),
                                             PcMediaDerivatives::masterPlaylistText()));

        const QString base = QStringLiteral("tavlo/f1/");
        m_item.id = QStringLiteral("clip");
        // Keys contain spaces and non-ASCII characters, so playback only succeeds if the URL built
        // from them encodes them correctly.
        m_item.storage_key = base + QStringLiteral("raw/2024-05-01/여름 바다_1.mp4");
        m_item.cloud_raw_key = m_item.storage_key;
        m_item.original_raw_key = base + QStringLiteral("original_raw/2024-05-01/여름 바다.mov");
        m_item.original_raw_uploaded = true;
        m_item.hls_master_key = base + QStringLiteral("hls/2024-05-01/여름 바다_1/master.m3u8");
        LocalCloudTestData::putObject(m_cloud.workerUrl(), m_item.cloud_raw_key, readFile(mp4));
        LocalCloudTestData::putObject(m_cloud.workerUrl(), m_item.original_raw_key, readFile(mov));
        // section(…, 0, -2) drops the last path part, so a/b/master.m3u8 becomes a/b.
        const QString hlsFolder = m_item.hls_master_key.section(QLatin1Char('/'), 0, -2);
        // Uploads the master playlist and every segment into one folder, so the playlist's
        // relative references resolve inside the worker.
        for (const QString &name : QDir(hls).entryList(QDir::Files))
            LocalCloudTestData::putObject(m_cloud.workerUrl(), hlsFolder + QLatin1Char('/') + name,
                                          readFile(QDir(hls).filePath(name)));

        // The copy keeps the uploaded storage and original keys but points its compressed and HLS
        // keys at objects that were never stored.
        m_missing = m_item;
        m_missing.id = QStringLiteral("missing");
        m_missing.cloud_raw_key = base + QStringLiteral("raw/2024-05-01/gone.mp4");
        m_missing.hls_master_key = base + QStringLiteral("hls/2024-05-01/gone/master.m3u8");
    }

    void playsWhatTheFilterAsksFor_data()
    {
        QTest::addColumn<CloudFilter>("filter");
        QTest::addColumn<QSize>("size");
        QTest::newRow("compressed MP4 under all") << CloudFilter::all << QSize(160, 90);
        QTest::newRow("HLS master under feedFile") << CloudFilter::feedFile << QSize(160, 90);
        // The .mov is a different size from the MP4, so the frame size shows which object was
        // actually played.
        QTest::newRow("original .mov under originalRaw") << CloudFilter::originalRaw << QSize(192, 108);
    }

    void playsWhatTheFilterAsksFor()
    {
        QFETCH(CloudFilter, filter);
        QFETCH(QSize, size);
        Playing playing(urlFor(m_item, filter));
        // Stops waiting at the first failure as well, so a broken source fails quickly instead of
        // using the whole timeout.
        QTRY_VERIFY_WITH_TIMEOUT(playing.view.frameCount() >= 5 || !playing.failures.isEmpty(), kLoadTimeout);
        QVERIFY2(playing.failures.isEmpty(), qPrintable(playing.player.errorString()));
        QCOMPARE(playing.view.currentImage().size(), size);
        // The player should have an audio output exactly when the machine reports at least one.
        QCOMPARE(playing.player.hasAudioOutput(), !QMediaDevices::audioOutputs().isEmpty());
        // A real picture (testsrc2 is colourful), not the black letterbox.
        const QImage shot = playing.view.grab().toImage();
        QVERIFY(shot.pixelColor(shot.width() / 2, shot.height() / 2) != QColor(Qt::black));
    }

    // The dialog's ±10 s buttons on a 25 s clip: the picture shown afterwards is within a second.
    void seeksTenSecondsEachWay()
    {
        Playing playing(urlFor(m_item, CloudFilter::all));
        QTRY_VERIFY_WITH_TIMEOUT(playing.view.frameCount() >= 3 || !playing.failures.isEmpty(), kLoadTimeout);
        QVERIFY2(playing.failures.isEmpty(), qPrintable(playing.player.errorString()));
        // Waits for the full length to be known, so seekTargetMs clamps against the real duration
        // and not a partial one.
        QTRY_VERIFY_WITH_TIMEOUT(playing.player.duration() > 24000, kLoadTimeout);
        // Pausing holds the position steady while each expected target is computed from it.
        playing.player.pause();

        const auto seekAndCheck = [&](int seconds, qint64 expectedMs) {
            const qint64 target = CloudPreviewRules::seekTargetMs(playing.player.position(), seconds,
                                                                  playing.player.duration());
            // Example: a start at 1200 ms expects 11200, and the computed target may differ by up
            // to 1000.
            QVERIFY2(qAbs(target - expectedMs) <= 1000, qPrintable(QString::number(target)));
            playing.player.setPosition(target);
            playing.player.play();
            const int before = playing.view.frameCount();
            // The first frames after a seek may still be decoded before it; wait for one near it.
            QTRY_VERIFY_WITH_TIMEOUT(playing.view.frameCount() > before
                                         && qAbs(playing.view.lastFrameTime() / 1000 - target) <= 1000,
                                     kLoadTimeout);
            // The position check comes after a matching frame has been drawn, so it tests what was
            // shown, not just the request.
            QVERIFY2(qAbs(playing.player.position() - target) <= 1000, qPrintable(QString::number(playing.player.position())));
            playing.player.pause();
        };
        const qint64 start = playing.player.position();
        seekAndCheck(10, start + 10000);
        // A failed QVERIFY inside the lambda only returns from the lambda, so the test checks for
        // failure itself and stops.
        if (QTest::currentTestFailed())
            return;
        const qint64 after = playing.player.position();
        // qMax clamps at zero: 11200 gives 1200, while 8000 would give 0.
        seekAndCheck(-10, qMax<qint64>(0, after - 10000));
        if (QTest::currentTestFailed())
            return;
        // Back from the start lands at 0; forward near the end stops at the end.
        playing.player.setPosition(2000);
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(playing.player.position() - 2000) <= 1000, kLoadTimeout);
        QCOMPARE(CloudPreviewRules::seekTargetMs(playing.player.position(), -10, playing.player.duration()), 0);
        // From 24000 ms, going forward 10 s would pass 25 s, so the target is capped at the
        // duration.
        QCOMPARE(CloudPreviewRules::seekTargetMs(24000, 10, playing.player.duration()), playing.player.duration());
    }

    void missingObjectGivesThePlayersError_data()
    {
        QTest::addColumn<CloudFilter>("filter");
        QTest::newRow("compressed copy") << CloudFilter::cloudRaw;
        QTest::newRow("HLS master") << CloudFilter::feedFile;
    }

    void missingObjectGivesThePlayersError()
    {
        QFETCH(CloudFilter, filter);
        Playing playing(urlFor(m_missing, filter));
        // Waits only for a failure; a missing object must never produce a picture.
        QTRY_VERIFY_WITH_TIMEOUT(!playing.failures.isEmpty(), kLoadTimeout);
        QCOMPARE(playing.view.frameCount(), 0);
        // The first recorded emission's first argument is the player's error text.
        const QString error = playing.failures.first().first().toString();
        QVERIFY(!error.trimmed().isEmpty());
        // The shown message is the fixed prefix followed by the player's error text, unchanged.
        QCOMPARE(CloudPlaybackSelection::playbackErrorMessage(error), QStringLiteral("재생하지 못했어요: ") + error);
        QVERIFY(playing.player.hasFailed());
    }
};

QTEST_MAIN(TestCloudPreviewPlayback)
#include "test_cloud_preview_playback.moc"
