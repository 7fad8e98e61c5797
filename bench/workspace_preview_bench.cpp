// The upload workspace's colour preview playing a 1080p30 clip at 1700 x 1000 (each frame scaled,
// put through the default sliders' colour matrix off the UI thread and painted) against the same
// clip played into a bare QVideoSink, in the same binary. Prints the frames each run decoded, the
// frames the preview painted, their ratio (target >= 0.9) and the worst UI stall during the
// preview's playback (target <= 50 ms).
#include "ui/tavlo_media_player.h"
#include "workspace/colour_preview_view.h"
#include "workspace/pc_workspace_edit_settings.h"
#include "workspace/uploader_workspace_rules.h"

#include "event_loop_stall_meter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QVariant>
#include <QVideoFrame>
#include <QVideoSink>

#include <cstdio>

namespace {

const QSize kPreview(1700, 1000);

// Plays `path` to its end (or `limitMs`) and answers whether it finished.
bool playToEnd(TavloMediaPlayer &player, const QString &path, int limitMs)
{
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&player, &TavloMediaPlayer::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QObject::connect(&player, &TavloMediaPlayer::failed, &loop, [&](const QString &message) {
        std::fprintf(stderr, "playback failed: %s\n", qPrintable(message));
        loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    player.setSource(QUrl::fromLocalFile(path));
    player.play();
    loop.exec();
    player.release();
    return ended;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2 || !QFileInfo(QString::fromLocal8Bit(argv[1])).isFile()) {
        std::fprintf(stderr, "usage: workspace_preview_bench CLIP.mp4\n");
        return 2;
    }
    const QString clip = QString::fromLocal8Bit(argv[1]);
    const int limitMs = 120000;

    // Baseline: every frame the decoder hands a bare sink.
    int bareFrames = 0;
    QVideoFrame sample;
    {
        TavloMediaPlayer player(nullptr, TavloMediaPlayer::Audio::Silent);
        QObject::connect(player.videoSink(), &QVideoSink::videoFrameChanged, [&](const QVideoFrame &frame) {
            if (frame.isValid()) {
                ++bareFrames;
                if (bareFrames == 30)
                    sample = frame;
            }
        });
        if (!playToEnd(player, clip, limitMs)) {
            std::fprintf(stderr, "the bare sink run did not finish\n");
            return 1;
        }
    }

    // Where one frame's time goes on the worker (the average of 20).
    if (sample.isValid()) {
        QElapsedTimer timer;
        qint64 convert = 0, scale = 0, matrix = 0;
        const PcPreviewMatrix m = UploaderWorkspaceRules::_previewMatrix(PcWorkspaceEditSettings{});
        for (int i = 0; i < 20; ++i) {
            timer.start();
            QImage image = sample.toImage();
            convert += timer.nsecsElapsed();
            timer.start();
            image = ColourPreviewView::renderFrame(sample, kPreview, UploaderWorkspaceRules::identityMatrix());
            scale += timer.nsecsElapsed();
            timer.start();
            ColourPreviewView::applyMatrix(image, m);
            matrix += timer.nsecsElapsed();
        }
        std::printf("one frame (%s): to image %.1f ms, scale %.1f ms, matrix %.1f ms\n",
                    qPrintable(QVariant::fromValue(sample.pixelFormat()).toString()), convert / 20e6, scale / 20e6,
                    matrix / 20e6);
    }

    // The workspace preview with the sliders' start values (brightness 10, saturation 20).
    ColourPreviewView view;
    view.resize(kPreview);
    view.setMatrix(UploaderWorkspaceRules::_previewMatrix(PcWorkspaceEditSettings{}));
    view.show();
    EventLoopStallMeter meter(5);
    int previewDecoded = 0;
    {
        TavloMediaPlayer player(nullptr, TavloMediaPlayer::Audio::Silent);
        view.setVideoSink(player.videoSink());
        meter.start();
        const bool ended = playToEnd(player, clip, limitMs);
        meter.stop();
        previewDecoded = view.framesReceived();
        view.setVideoSink(nullptr);
        if (!ended) {
            std::fprintf(stderr, "the preview run did not finish\n");
            return 1;
        }
    }
    // The last frame in work is painted after playback ended.
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();

    const int painted = view.framesPainted();
    std::printf("bare sink: %d frames decoded\n", bareFrames);
    std::printf("preview %dx%d: %d frames decoded, %d coloured, %d painted, %d dropped\n", kPreview.width(),
                kPreview.height(), previewDecoded, view.framesShown(), painted, view.framesDropped());
    std::printf("painted / decoded (bare sink): %.3f (target >= 0.9)\n",
                bareFrames ? double(painted) / bareFrames : 0.0);
    std::printf("painted / decoded (preview run): %.3f\n", previewDecoded ? double(painted) / previewDecoded : 0.0);
    std::printf("worst UI stall during the preview: %.1f ms (target <= 50)\n", meter.longestGapMs());
    return 0;
}
