/*
 * Checks TavloMediaPlayer against real media that initTestCase builds once with FFmpeg in a
 * temporary folder: an MP4, an HLS folder with a master playlist, a copy of the MP4 under a path
 * with spaces, Hangul, '#' and '%', a six-second AAC tone and a corrupt file. Each case makes its
 * own player, often hands its video sink to a TavloVideoFrameView, and then waits up to
 * kLoadTimeout for frames, for position to advance or for the failed signal. Rows run either on
 * the system audio device or forced silent, so the same checks also hold on machines without sound
 * hardware.
 */
#include "pipeline/pc_media_derivatives.h"
#include "ui/tavlo_media_player.h"
#include "ui/tavlo_theme.h"
#include "ui/tavlo_video_frame_view.h"

#include "gui_test_support.h"
#include "pipeline_test_media.h"

#include <QApplication>
#include <QDir>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <memory>

// Every preview plays through TavloMediaPlayer; these cases hold on a machine without a display or
// an audio device (offscreen, and with the player forced silent).
class TestTavloMediaPlayer : public QObject
{
    Q_OBJECT

private:
    // Holds every generated file, and QTemporaryDir deletes the folder with the test object, so
    // the paths below are valid only while it lives.
    QTemporaryDir m_dir;
    QString m_mp4;
    QString m_spacedMp4; // a folder and name with spaces and Hangul
    QString m_hlsMaster;
    QString m_music;
    QString m_corrupt;

    // Milliseconds (20 s) that each QTRY wait and each signal wait may take before the case fails.
    static constexpr int kLoadTimeout = 20000;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_mp4 = m_dir.filePath(QStringLiteral("clip.mp4"));
        // playsFrames later compares the shown picture against this 320×240 size.
        QVERIFY(PipelineTestMedia::makeVideo(m_mp4, 320, 240, 10, true));

        // The HLS folder as the storage pipeline makes it: index.m3u8, 2-second segments, master.m3u8.
        const QString hls = m_dir.filePath(QStringLiteral("hls"));
        QVERIFY(QDir().mkpath(hls));
        // Uses the pipeline's own HLS arguments, so playback is tested on the same segment layout
        // production writes; a failing check in initTestCase stops every case from running.
        QCOMPARE(PipelineTestMedia::run(QStringLiteral("ffmpeg"), PcMediaDerivatives::hlsArguments(m_mp4, hls)), 0);
        m_hlsMaster = QDir(hls).filePath(QStringLiteral("master.m3u8"));
        // The folder adds a space, Hangul and '#', and the file name adds '%'; the "spaced" row
        // checks that these survive QUrl::fromLocalFile as part of the path rather than as a
        // fragment or a percent escape.
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("여름 휴가 #1"))));
        m_spacedMp4 = m_dir.filePath(QStringLiteral("여름 휴가 #1/바다 50%.mp4"));
        QVERIFY(QFile::copy(m_mp4, m_spacedMp4));
        // Written after ffmpeg has run; the next check confirms ffmpeg wrote index.m3u8 beside it.
        QVERIFY(PipelineTestMedia::writeFile(m_hlsMaster, PcMediaDerivatives::masterPlaylistText()));
        QVERIFY(QFileInfo::exists(QDir(hls).filePath(QStringLiteral("index.m3u8"))));

        m_music = m_dir.filePath(QStringLiteral("music.m4a"));
        // Six seconds of a 440 Hz sine encoded as AAC, with no video stream; musicOnlyAdvances
        // expects duration()/1000 to come out as 6.
        QCOMPARE(PipelineTestMedia::run(QStringLiteral("ffmpeg"),
                                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("sine=frequency=440:sample_rate=44100:duration=6"),
                                         QStringLiteral("-c:a"), QStringLiteral("aac"), m_music}),
                 0);

        m_corrupt = m_dir.filePath(QStringLiteral("corrupt.mp4"));
        // failureIsReported expects the player to emit failed for this file instead of loading it.
        QVERIFY(PipelineTestMedia::writeFile(m_corrupt, PipelineTestMedia::corruptBytes()));
    }

    // "which" picks the source (mp4, HLS master or the spaced copy) and "silent" picks
    // Audio::Silent over Audio::System; the spaced path is only run silent.
    void playsFrames_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("silent");
        QTest::newRow("mp4") << QStringLiteral("mp4") << false;
        QTest::newRow("mp4 silent") << QStringLiteral("mp4") << true;
        QTest::newRow("hls master") << QStringLiteral("hls") << false;
        QTest::newRow("hls master silent") << QStringLiteral("hls") << true;
        QTest::newRow("spaces, hangul, # and %") << QStringLiteral("spaced") << true;
    }

    void playsFrames()
    {
        QFETCH(QString, which);
        QFETCH(bool, silent);
        TavloMediaPlayer player(nullptr, silent ? TavloMediaPlayer::Audio::Silent : TavloMediaPlayer::Audio::System);
        TavloVideoFrameView view;
        view.resize(400, 300);
        view.setVideoSink(player.videoSink());
        view.show();
        // The spy is attached before setSource, so a failure reported early is not missed.
        QSignalSpy failures(&player, &TavloMediaPlayer::failed);

        const QString file = which == QLatin1String("hls") ? m_hlsMaster : (which == QLatin1String("spaced") ? m_spacedMp4 : m_mp4);
        player.setSource(QUrl::fromLocalFile(file));
        player.play();
        // The wait ends on five frames or on any failure, and the next check turns a failure into
        // errorString() instead of a bare timeout.
        QTRY_VERIFY_WITH_TIMEOUT(view.frameCount() >= 5 || !failures.isEmpty(), kLoadTimeout);
        QVERIFY2(failures.isEmpty(), qPrintable(player.errorString()));
        // The image keeps the clip's own size, not the 400×300 widget's.
        QCOMPARE(view.currentImage().size(), QSize(320, 240));
        // Frames alone could come from one early burst; a position past 200 ms shows the playback
        // clock is really moving.
        QTRY_VERIFY_WITH_TIMEOUT(player.position() > 200, kLoadTimeout);
        // A silent player never has an output; a system player has one exactly when at least one
        // audio output device is listed, so the row also passes on a machine with none.
        if (silent)
            QVERIFY(!player.hasAudioOutput());
        else
            QCOMPARE(player.hasAudioOutput(), !QMediaDevices::audioOutputs().isEmpty());

        // The painted view shows the picture: testsrc2 is colourful, not the black letterbox.
        const QImage shot = view.grab().toImage();
        // The centre pixel lies inside the picture rather than in a letterbox bar.
        const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        const QRect area = view.videoRect();
        // Clip and view are both 4:3 (320/240 and 400/300), so the video rectangle fills the whole
        // widget.
        QVERIFY(area.width() == 400 && area.height() == 300);
        QVERIFY2(middle != QColor(Qt::black), qPrintable(middle.name()));
    }

    void seekBeforeLoadLands_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("mp4") << QStringLiteral("mp4");
        QTest::newRow("hls master") << QStringLiteral("hls");
    }

    // The position is asked for before the media has loaded: playback must start there, never
    // run on from the beginning.
    void seekBeforeLoadLands()
    {
        QFETCH(QString, which);
        TavloMediaPlayer player(nullptr, TavloMediaPlayer::Audio::Silent);
        // Start times of valid frames in microseconds; the player is the connection's context, so
        // the lambda stops being called when the player goes away.
        QList<qint64> frameTimes;
        connect(player.videoSink(), &QVideoSink::videoFrameChanged, &player, [&](const QVideoFrame &frame) {
            if (frame.isValid())
                frameTimes.append(frame.startTime());
        });
        player.setSource(QUrl::fromLocalFile(which == QLatin1String("hls") ? m_hlsMaster : m_mp4));
        // The seek to 8000 ms is asked for before loading has finished, so the player must hold it
        // as pendingSeek and apply it later.
        player.setPosition(8000);
        QVERIFY(!player.isLoaded());
        QCOMPARE(player.pendingSeek(), 8000);
        player.play();

        // Returns the first recorded start time past 0.5 s (500000 µs), or -1, so that the first
        // few frames do not decide where playback settled.
        const auto firstMoving = [&]() -> qint64 {
            for (const qint64 time : frameTimes) {
                if (time > 500000)
                    return time;
            }
            return -1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(firstMoving() >= 0, kLoadTimeout);
        // The HLS row is marked as an expected failure at the next check; Abort ends that row
        // there, so the position and pendingSeek checks below only run for mp4.
        if (which == QLatin1String("hls"))
            QEXPECT_FAIL("hls master", "Qt 6.4 reports no length for HLS, so the held seek never applies", Abort);
        // 7500000 µs is 7.5 s: the first frame past half a second must already be near the 8 s
        // target, which shows playback did not carry on from zero.
        QVERIFY2(firstMoving() >= 7500000, qPrintable(QString::number(firstMoving())));
        QTRY_VERIFY_WITH_TIMEOUT(player.position() >= 7500, kLoadTimeout);
        // -1 means no seek is held any more once it has been applied.
        QCOMPARE(player.pendingSeek(), -1);
    }

    void musicOnlyAdvances_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("system audio") << false;
        QTest::newRow("no audio output") << true;
    }

    void musicOnlyAdvances()
    {
        QFETCH(bool, silent);
        TavloMediaPlayer player(nullptr, silent ? TavloMediaPlayer::Audio::Silent : TavloMediaPlayer::Audio::System);
        QSignalSpy failures(&player, &TavloMediaPlayer::failed);
        player.setSource(QUrl::fromLocalFile(m_music));
        player.play();
        // Passing 700 ms on a file with only audio shows the clock advances without any video
        // frames.
        QTRY_VERIFY_WITH_TIMEOUT(player.position() > 700 || !failures.isEmpty(), kLoadTimeout);
        QVERIFY2(failures.isEmpty(), qPrintable(player.errorString()));
        // Any duration from 6000 to 6999 ms divides down to 6.
        QTRY_COMPARE_WITH_TIMEOUT(player.duration() / 1000, qint64(6), kLoadTimeout);
        // Without an output device nothing else paces sound, so the helper's clock does.
        QCOMPARE(player.isClockDriven(), !player.hasAudioOutput());
        QVERIFY(player.isPlaying());
        player.pause();
        QVERIFY(!player.isPlaying());
        // Set while paused, the new position must read back at once; dividing by 100 accepts
        // anything from 5500 to 5599.
        player.setPosition(5500);
        QCOMPARE(player.position() / 100, qint64(55));
        // The spy is created before play(), so a finished signal sent during the remaining half
        // second is caught.
        QSignalSpy ends(&player, &TavloMediaPlayer::finished);
        player.play();
        QVERIFY(ends.wait(kLoadTimeout));
        // At the end the position equals the duration exactly, not a value just short of it.
        QCOMPARE(player.position(), player.duration());
    }

    // Releasing and dropping players while they play, without an audio output, ends cleanly and
    // leaves the helper usable.
    void releaseAndReuseWhilePlaying()
    {
        // Held in a unique_ptr so that reset() below can destroy the player while it is still
        // playing.
        auto player = std::make_unique<TavloMediaPlayer>(nullptr, TavloMediaPlayer::Audio::Silent);
        TavloVideoFrameView view;
        view.setVideoSink(player->videoSink());
        player->setSource(QUrl::fromLocalFile(m_mp4));
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(view.frameCount() >= 2, kLoadTimeout);
        // After release() the underlying player() is null, yet the same wrapper accepts a new
        // source and plays again below.
        player->release();
        QVERIFY(!player->player());
        QVERIFY(!player->isPlaying());
        QVERIFY(view.hasFrame()); // the last picture stays until the view is cleared

        // Counting from here makes the wait need two new frames from the HLS source, not the
        // frames already shown.
        const int before = view.frameCount();
        player->setSource(QUrl::fromLocalFile(m_hlsMaster));
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(view.frameCount() >= before + 2, kLoadTimeout);
        // Destroys the player while HLS still plays; the case passes if this does not crash and
        // clear() then empties the view.
        player.reset(); // destroyed while playing
        view.clear();
        QVERIFY(!view.hasFrame());
    }

    // Switching straight from one playing local file to another, as a preview stepping through clips does.
    void replaceSourceWhilePlaying()
    {
        TavloMediaPlayer player(nullptr, TavloMediaPlayer::Audio::Silent);
        TavloVideoFrameView view;
        view.setVideoSink(player.videoSink());
        QSignalSpy failures(&player, &TavloMediaPlayer::failed);
        // mp4, the spaced copy, then mp4 again, so the last step reloads a file the player had
        // already played; each step waits for two frames beyond the count before the switch.
        for (const QString &file : {m_mp4, m_spacedMp4, m_mp4}) {
            const int before = view.frameCount();
            player.setSource(QUrl::fromLocalFile(file));
            player.play();
            QTRY_VERIFY_WITH_TIMEOUT(view.frameCount() >= before + 2 || !failures.isEmpty(), kLoadTimeout);
            QVERIFY2(failures.isEmpty(), qPrintable(player.errorString()));
        }
    }

    void failureIsReported_data()
    {
        QTest::addColumn<QString>("file");
        // corrupt.mp4 exists in m_dir with bad contents, while missing.mp4 is never created.
        QTest::newRow("corrupt") << QStringLiteral("corrupt.mp4");
        QTest::newRow("missing") << QStringLiteral("missing.mp4");
    }

    void failureIsReported()
    {
        QFETCH(QString, file);
        TavloMediaPlayer player(nullptr, TavloMediaPlayer::Audio::Silent);
        QSignalSpy failures(&player, &TavloMediaPlayer::failed);
        player.setSource(QUrl::fromLocalFile(m_dir.filePath(file)));
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(!failures.isEmpty(), kLoadTimeout);
        // A failure must leave a readable message and put the player in a failed, unloaded,
        // stopped state, both for bad bytes and for an absent file.
        QVERIFY(!player.errorString().isEmpty());
        QVERIFY(!player.isLoaded());
        QVERIFY(player.hasFailed());
        QVERIFY(!player.isPlaying());
    }
};

int main(int argc, char **argv)
{
    // A QApplication rather than a core application, because the cases create, show and grab
    // widgets.
    QApplication app(argc, argv);
    // The theme is applied before qExec, so every view the cases build already exists under it.
    TavloTheme::apply(app);
    TestTavloMediaPlayer test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_tavlo_media_player.moc"
