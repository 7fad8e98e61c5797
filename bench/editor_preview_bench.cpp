// Composing the editor's live preview: 300 frames of a 9:16 project (a 1080 x 1920 source picture
// from the visual player, project adjustments, an in effect and three texts) against drawing the
// same source frames scaled into the same preview size and nothing else, in the same run.
// Prints both times and their ratio (target <= 2).
#include "editor/editor_preview_composer.h"
#include "editor/editor_project.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr int kFrames = 300;
constexpr int kSources = 8;
constexpr int kRounds = 3;
const QSize kPreview(540, 960);

// Wall and processor time of one timed part. Nothing else runs in this process (Qt's painting may
// use its pool threads, on both sides), so the processor time ratio holds on a machine busy with
// other work, where the wall time ratio wanders with the scheduler.
struct Cost
{
    double wallMs = 1e300;
    double cpuMs = 1e300;
};

double processCpuMs()
{
#if defined(CLOCK_PROCESS_CPUTIME_ID)
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
#else
    return static_cast<double>(std::clock()) * 1e3 / CLOCKS_PER_SEC;
#endif
}

// Runs `part` and keeps, for each measure, the fastest seen.
template <typename Part> void timeInto(Cost &best, Part &&part)
{
    QElapsedTimer timer;
    const double cpuStart = processCpuMs();
    timer.start();
    part();
    best.wallMs = std::min(best.wallMs, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    best.cpuMs = std::min(best.cpuMs, processCpuMs() - cpuStart);
}

QList<QImage> sourceFrames()
{
    QList<QImage> frames;
    for (int i = 0; i < kSources; ++i) {
        QImage image(QSize(1080, 1920), QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, 1080, 1920);
        g.setColorAt(0, QColor::fromHsv((i * 40) % 360, 180, 220));
        g.setColorAt(1, QColor::fromHsv((i * 40 + 120) % 360, 200, 120));
        p.fillRect(image.rect(), g);
        p.setPen(Qt::white);
        for (int y = 0; y < 1920; y += 64)
            p.drawLine(0, y + i * 4, 1080, 1920 - y);
        frames.append(image);
    }
    return frames;
}

EditorProject benchProject()
{
    EditorProject project;
    project.ratio = ProjectRatio::shorts916;
    project.brightness = 12;
    project.saturation = 30;
    project.contrast = 15;
    project.warmth = 40;
    project.opacity = 95;
    VisualClip video;
    video.file = QStringLiteral("bench.mp4");
    video.type = VisualType::video;
    video.trimEndMs = 10000;
    video.sourceDurationMs = 10000;
    video.transitionIn = ClipTransition::zoomIn;
    video.transitionInMs = 2000;
    video.transitionOut = ClipTransition::colorPulse;
    video.transitionOutMs = 2000;
    project.visualClips = {video};
    project.textTrackCount = 3;
    project.textTrackMuted = {false, false, false};
    const QStringList lines{QStringLiteral("반짝이는 밤하늘 아래"), QStringLiteral("우리 함께 춤을 춰요"),
                            QStringLiteral("VEMKI 뮤직비디오")};
    const QList<TextAnimation> animations{TextAnimation::fade, TextAnimation::slideUp, TextAnimation::zoom};
    for (int i = 0; i < 3; ++i) {
        TextClip text = project._newTextClip(lines.at(i), 0, 10000, i);
        text.animation = animations.at(i);
        text.y = -0.6 + 0.6 * i;
        project.textClips.append(text);
    }
    return project;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QList<QImage> sources = sourceFrames();
    const EditorProject project = benchProject();
    QImage target(kPreview, QImage::Format_ARGB32_Premultiplied);

    // Baseline: each source frame scaled into the preview, plain.
    auto plain = [&] {
        for (int i = 0; i < kFrames; ++i) {
            target.fill(Qt::black);
            QPainter p(&target);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(EditorPreviewComposer::fitContained(sources.at(i % kSources).size(), QRectF(target.rect())),
                        sources.at(i % kSources));
        }
    };

    // The composition, then the same without its parts one by one (for finding the cost).
    auto compose = [&](const EditorProject &shown) {
        EditorPreviewComposer composer;
        for (int i = 0; i < kFrames; ++i) {
            EditorPreviewComposer::Moment moment;
            moment.positionMs = i * 10000.0 / kFrames;
            moment.loadedVisual = 0;
            moment.videoFrame = sources.at(i % kSources);
            target.fill(Qt::black);
            QPainter p(&target);
            composer.paintFrameContent(p, QRectF(target.rect()), shown, moment);
        }
    };
    // Rounds taken in turn, the fastest of each kept: the machine may be busy with other work.
    Cost plainCost;
    Cost composedCost;
    for (int round = 0; round < kRounds; ++round) {
        timeInto(plainCost, plain);
        timeInto(composedCost, [&] { compose(project); });
    }
    const auto fastest = [&](const EditorProject &shown) {
        Cost best;
        for (int round = 0; round < kRounds; ++round)
            timeInto(best, [&] { compose(shown); });
        return best;
    };
    EditorProject bare = project;
    bare.textClips.clear();
    const Cost noText = fastest(bare);
    bare.brightness = bare.saturation = bare.contrast = bare.warmth = 0;
    bare.opacity = 100;
    const Cost noAdjust = fastest(bare);
    bare.visualClips[0].transitionIn = bare.visualClips[0].transitionOut = ClipTransition::none;
    const Cost bareCost = fastest(bare);

    std::printf("frames %d at %dx%d from 1080x1920, fastest of %d rounds (wall ms, process processor ms)\n", kFrames,
                kPreview.width(), kPreview.height(), kRounds);
    std::printf("plain scaled                        %8.1f %8.1f  (%.2f ms/frame)\n", plainCost.wallMs, plainCost.cpuMs,
                plainCost.wallMs / kFrames);
    std::printf("composed                            %8.1f %8.1f  (%.2f ms/frame)\n", composedCost.wallMs,
                composedCost.cpuMs, composedCost.wallMs / kFrames);
    std::printf("  without texts                     %8.1f %8.1f\n", noText.wallMs, noText.cpuMs);
    std::printf("  without texts and adjustments     %8.1f %8.1f\n", noAdjust.wallMs, noAdjust.cpuMs);
    std::printf("  without texts, adjustments, effect %7.1f %8.1f\n", bareCost.wallMs, bareCost.cpuMs);
    std::printf("ratio composed/plain %.2f wall, %.2f processor (target <= 2)\n", composedCost.wallMs / plainCost.wallMs,
                composedCost.cpuMs / plainCost.cpuMs);
    return 0;
}
