// The cloud preview against baselines measured in the same run, on one local cloud's storage worker:
//   first frame:  opening the preview on a video (what a card tap runs) until its first frame is
//                 painted, against a bare QMediaPlayer + QVideoSink on the same address until its
//                 first frame arrives; for the compressed MP4 and for the HLS master;
//   open:         opening the preview over 20,000 entries until its first paint, against 10 entries;
//   memory:       RSS after 200 entry switches (videos and photos) against RSS after 10.
// Media are made with FFmpeg and stored through the worker by this program.
// Usage: cloud_preview_bench --worker URL [--runs N] [--first-frame-only]
//        (QT_QPA_PLATFORM=offscreen without a display; TAVLO_PREVIEW_BENCH_MARKS=1 prints each step)
#include "cloud/cloud_media_entry.h"
#include "cloud/cloud_preview_dialog.h"
#include "cloud/cloud_preview_video_pane.h"
#include "cloud/cloud_tab_controller.h"
#include "pipeline/pc_media_derivatives.h"
#include "pipeline/pc_upload_api.h"
#include "ui/tavlo_media_player.h"
#include "ui/tavlo_video_frame_view.h"

#include "pipeline_test_media.h"
#include "test_await.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

// Reads the resident set size in KiB from the VmRSS line of /proc/self/status. It returns -1 when
// that file cannot be opened or has no such line, so memory figures need a Linux-style procfs.
qint64 rssKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // mid(6) drops the "VmRSS:" label, and the first space-separated field after trimming is the
    // number. For "VmRSS:   123456 kB" that gives 123456, and the unit falls away.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Runs the event loop until `done` or `timeoutMs`; false on the timeout.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        // Handles pending events for at most 5 ms per pass and does not block waiting for new
        // ones, so `done` and the timeout are rechecked often. Callers pass an always-false `done`
        // just to run events for a set time.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Takes the list by value, so sorting leaves the caller's list alone. For an even count it returns
// the upper middle value (4 values give index 2), and 0 for an empty list.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Notes the first paint of a widget that happens after `ready` holds.
class PaintWatch : public QObject
{
public:
    PaintWatch(QWidget *widget, std::function<bool()> ready)
        : m_ready(std::move(ready))
    {
        widget->installEventFilter(this);
    }
    // Latches true on the first paint that arrives while the predicate holds, and never resets.
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !painted && m_ready())
            painted = true;
        // Returning false passes every event on, so watching never changes what the widget does.
        return false;
    }

private:
    std::function<bool()> m_ready;
};

// With TAVLO_PREVIEW_BENCH_MARKS set, each first-frame run prints where its time went: milliseconds
// since the tap for each step, the frame's arrival in the sink taken on the thread that delivers it.
class Marks
{
public:
    // Holds a reference to the caller's clock, so a Marks must not outlive it; every mark is
    // milliseconds since that clock started.
    explicit Marks(const QElapsedTimer &clock)
        : m_clock(clock)
        , m_enabled(qEnvironmentVariableIsSet("TAVLO_PREVIEW_BENCH_MARKS"))
    {
    }

    void note(const char *name) { m_marks.append({name, m_clock.nsecsElapsed() / 1e6}); }
    // Keeps only the first time for a name, so signals that fire again (each load, each shown
    // frame) add one mark.
    void noteOnce(const char *name)
    {
        for (const auto &mark : std::as_const(m_marks)) {
            if (mark.first == name)
                return;
        }
        note(name);
    }
    // The direct connection runs the lambda on whichever thread emits the frame. That is why the
    // sink time goes into an atomic rather than the mark list.
    void watchSink(QVideoSink *sink)
    {
        QObject::connect(
            sink, &QVideoSink::videoFrameChanged, sink,
            [this](const QVideoFrame &frame) {
                // The exchange succeeds only while the stored value is still -1, so the first
                // valid frame's time is kept and later frames never overwrite it.
                double expected = -1;
                if (frame.isValid())
                    m_sinkFrame.compare_exchange_strong(expected, m_clock.nsecsElapsed() / 1e6);
            },
            Qt::DirectConnection);
    }
    // Marks when the player is first seen, then follows both its sink and its loaded signal.
    void watchPlayer(TavloMediaPlayer *player)
    {
        note("player exists");
        watchSink(player->videoSink());
        QObject::connect(player, &TavloMediaPlayer::loaded, player, [this] { noteOnce("loaded"); });
    }
    void print(const char *side)
    {
        if (!m_enabled)
            return;
        if (m_sinkFrame >= 0)
            m_marks.append({"frame in sink", m_sinkFrame.load()});
        // The sink time is merged in and everything is sorted by time, so the printed line reads
        // in the order the steps happened.
        std::sort(m_marks.begin(), m_marks.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
        std::printf("  %-4s", side);
        for (const auto &mark : std::as_const(m_marks))
            std::printf("  %s %.1f", mark.first.constData(), mark.second);
        std::printf("\n");
    }

private:
    const QElapsedTimer &m_clock;
    bool m_enabled;
    QList<std::pair<QByteArray, double>> m_marks;
    // -1 until a frame arrives; print() leaves it out while it is still negative.
    std::atomic<double> m_sinkFrame{-1};
};

// With TAVLO_PREVIEW_BENCH_EVENTS set, the outermost events that took a millisecond or more are
// printed with their receiver, so a slow step shows what it was doing.
double threadCpuMs()
{
    // CPU time used by the calling thread, in ms; tv_sec 2 with tv_nsec 500000000 gives 2500.0.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    // Set by a measuring method for the span of one measurement and reset to null after, so events
    // outside it are not timed.
    const QElapsedTimer *clock = nullptr;

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Without a clock, or once nested deliveries are four levels deep, the event passes
        // through untimed. m_depth counts the nesting of timed deliveries.
        if (!clock || m_depth > 3)
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer took;
        took.start();
        const double at = clock->nsecsElapsed() / 1e6;
        const int type = event->type();
        const QByteArray name = QByteArray(receiver->metaObject()->className()) + ' ' + receiver->objectName().toUtf8();
        const double cpuBefore = threadCpuMs();
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        const double ms = took.nsecsElapsed() / 1e6;
        // Each line prints after its delivery returns, so nested events appear above the event
        // that contains them. The nested lines are indented two spaces per level still open.
        if (ms >= 0.4)
            std::printf("    %*sevent %d to %s at %.1f took %.1f ms (%.1f ms on the CPU)\n", m_depth * 2, "", type,
                        name.constData(), at, ms, threadCpuMs() - cpuBefore);
        return result;
    }

private:
    int m_depth = 0;
};

// Set in main only when TAVLO_PREVIEW_BENCH_EVENTS is set; every use checks it for null first.
TimedApplication *timedApp = nullptr;

class Bench
{
public:
    explicit Bench(QString worker)
        : m_worker(std::move(worker))
    {
    }

    // Uses the same key-to-address mapping the dialog is given, so the bare player reads exactly
    // what the preview reads.
    QString url(const QString &key) const { return CloudTabController::mediaUrlForKey(m_worker, key); }

    // Makes a video, its HLS ladder and a photo in a temporary directory, then stores them through
    // the worker. It must succeed before any measurement, since the entries point at the keys it
    // sets. It returns false when the directory is unusable or any media step fails.
    bool prepare()
    {
        if (!m_dir.isValid())
            return false;
        const QString mp4 = m_dir.filePath(QStringLiteral("clip.mp4"));
        if (!PipelineTestMedia::makeVideo(mp4, 1280, 720, 12, true))
            return false;
        const QString hls = m_dir.filePath(QStringLiteral("hls"));
        QDir().mkpath(hls);
        // The HLS files come from ffmpeg run with the app's own derivative arguments, and the
        // master playlist is written from the app's own text. A nonzero exit or a failed write
        // stops preparation.
        if (PipelineTestMedia::run(QStringLiteral("ffmpeg"), PcMediaDerivatives::hlsArguments(mp4, hls)) != 0 ||
            !PipelineTestMedia::writeFile(QDir(hls).filePath(QStringLiteral("master.m3u8")),
                                          PcMediaDerivatives::masterPlaylistText()))
            return false;
        const QString photo = m_dir.filePath(QStringLiteral("photo.jpg"));
        if (!PipelineTestMedia::makePhoto(photo, 2400, 1600))
            return false;
        // main passes these same literal keys to bareFirstFrame, so both must stay identical.
        m_mp4Key = QStringLiteral("bench/compressed/clip.mp4");
        m_hlsKey = QStringLiteral("bench/hls/clip/master.m3u8");
        m_photoKey = QStringLiteral("bench/photos/photo.jpg");
        PcUploadApi api(m_worker);
        TestAwait::await(api.uploadFile(mp4, m_mp4Key));
        TestAwait::await(api.uploadFile(photo, m_photoKey));
        // Each file in the HLS folder, the master included, is stored under one prefix with its
        // file name unchanged, mirroring the folder on disk.
        for (const QFileInfo &file : QDir(hls).entryInfoList(QDir::Files))
            TestAwait::await(api.uploadFile(file.filePath(), QStringLiteral("bench/hls/clip/") + file.fileName()));
        // Called only after every upload has been awaited.
        api.dispose();
        return true;
    }

    // The id and storage key differ per index, but the raw and HLS keys all point at the one
    // stored clip. So every video entry plays the same media.
    CloudMediaEntry videoEntry(int i) const
    {
        QJsonObject row{{QStringLiteral("id"), QStringLiteral("video-%1").arg(i)},
                        {QStringLiteral("storage_key"), QStringLiteral("bench/video-%1.mp4").arg(i)},
                        {QStringLiteral("media_type"), QStringLiteral("video")},
                        {QStringLiteral("cloud_raw_key"), m_mp4Key},
                        {QStringLiteral("hls_master_key"), m_hlsKey},
                        {QStringLiteral("taken_at"), QStringLiteral("2024-05-01T10:00:00Z")}};
        return CloudMediaEntry{{CloudMediaItem::fromMap(row)}};
    }

    // All photo entries share the one stored photo as their thumbnail.
    CloudMediaEntry photoEntry(int i) const
    {
        QJsonObject row{{QStringLiteral("id"), QStringLiteral("photo-%1").arg(i)},
                        {QStringLiteral("storage_key"), QStringLiteral("bench/photo-%1.jpg").arg(i)},
                        {QStringLiteral("media_type"), QStringLiteral("photo")},
                        {QStringLiteral("thumb_key"), m_photoKey},
                        {QStringLiteral("taken_at"), QStringLiteral("2024-05-01T09:00:00Z")}};
        return CloudMediaEntry{{CloudMediaItem::fromMap(row)}};
    }

    CloudPreviewDialog *openDialog(QWidget &host, const QList<CloudMediaEntry> &entries, int index, CloudFilter filter)
    {
        const QString worker = m_worker;
        // Silent audio is set for every preview opened here.
        CloudPreviewDialog::Options options;
        options.audio = TavloMediaPlayer::Audio::Silent;
        // The resolver captures its own copy of the worker address. The dialog is parented to
        // `host`, and callers end it with closePreview().
        auto *dialog = new CloudPreviewDialog(
            entries, index, filter, [worker](const QString &key) { return CloudTabController::mediaUrlForKey(worker, key); },
            &host, options);
        dialog->open();
        return dialog;
    }

    // Opening the preview on a video until its first frame is painted; -1 when it never is.
    double previewFirstFrame(QWidget &host, CloudFilter filter)
    {
        QElapsedTimer clock;
        clock.start();
        Marks marks(clock);
        if (timedApp)
            timedApp->clock = &clock;
        // The list starts with the video and opens at index 0, so opening lands on a video with a
        // photo next to it.
        CloudPreviewDialog *dialog = openDialog(host, {videoEntry(0), photoEntry(1)}, 0, filter);
        marks.note("opened");
        // The always-true predicate counts the dialog's first paint of any kind; it only feeds the
        // "dialog painted" mark.
        PaintWatch dialogPaint(dialog, [] { return true; });
        // The player may not exist right after opening, and is only watched when it does.
        if (TavloMediaPlayer *player = dialog->player())
            marks.watchPlayer(player);
        // Waits up to 5 s for the video pane; without one the result stays -1.
        bool ok = spinUntil([&] { return dialog->videoPane() != nullptr; }, 5000);
        double ms = -1;
        if (ok) {
            TavloVideoFrameView *view = dialog->videoPane()->view();
            QObject::connect(view, &TavloVideoFrameView::frameShown, view, [&] { marks.noteOnce("frame shown"); });
            // Only a paint made once the view holds a frame counts, so painting an empty view does
            // not end the run.
            PaintWatch watch(view, [view] { return view->hasFrame(); });
            if (spinUntil([&] {
                    if (dialogPaint.painted)
                        marks.noteOnce("dialog painted");
                    // A non-empty playback message also ends the wait. `watch.painted` is then
                    // false, so the run reports -1.
                    return watch.painted || !dialog->playbackMessage().isEmpty();
                }, 30000) &&
                watch.painted)
                ms = clock.nsecsElapsed() / 1e6;
        }
        marks.note("frame painted");
        marks.print("ours");
        if (timedApp)
            timedApp->clock = nullptr;
        // Closing, flushing deferred deletions and running events for 50 ms removes this dialog
        // and its player before the next run starts.
        dialog->closePreview();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        spinUntil([] { return false; }, 50);
        return ms;
    }

    // A bare QMediaPlayer with a QVideoSink on the same address until its first frame; -1 when none.
    double bareFirstFrame(const QString &key)
    {
        QElapsedTimer clock;
        clock.start();
        Marks marks(clock);
        // Player and sink live on the stack and go away when this returns.
        QMediaPlayer player;
        QVideoSink sink;
        player.setVideoSink(&sink);
        bool framed = false;
        marks.watchSink(&sink);
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame &frame) {
            if (frame.isValid())
                framed = true;
        });
        QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, [&](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::LoadedMedia)
                marks.noteOnce("loaded");
        });
        player.setSource(QUrl(url(key)));
        player.play();
        marks.note("play called");
        // Ends on the first valid frame or on any player error, within 30 s; only a frame counts
        // as success.
        const bool ok = spinUntil([&] { return framed || player.error() != QMediaPlayer::NoError; }, 30000) && framed;
        const double ms = ok ? clock.nsecsElapsed() / 1e6 : -1;
        // Comparing this mark with "frame in sink" shows how long delivery to this thread took.
        marks.note("frame in ui thread");
        marks.print("bare");
        player.stop();
        return ms;
    }

    // Opening the preview over `count` photo entries until the dialog has painted.
    double openTime(QWidget &host, int count)
    {
        // Builds `count` photo entries and opens at the middle one: 10 opens at 5, 20000 at 10000.
        QList<CloudMediaEntry> entries;
        entries.reserve(count);
        for (int i = 0; i < count; ++i)
            entries.append(photoEntry(i));
        QElapsedTimer clock;
        clock.start();
        if (timedApp)
            timedApp->clock = &clock;
        CloudPreviewDialog *dialog = openDialog(host, entries, count / 2, CloudFilter::all);
        if (timedApp)
            std::printf("  open %d: constructed and shown at %.1f ms\n", count, clock.nsecsElapsed() / 1e6);
        PaintWatch watch(dialog, [] { return true; });
        spinUntil([&] { return watch.painted; }, 10000);
        // Read whether or not the paint came, so a timeout shows as a time near 10,000 ms rather
        // than -1.
        const double ms = clock.nsecsElapsed() / 1e6;
        if (timedApp) {
            timedApp->clock = nullptr;
            std::printf("  open %d: painted at %.1f ms\n", count, ms);
        }
        dialog->closePreview();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        spinUntil([] { return false; }, 50);
        return ms;
    }

    // RSS after 10 and after 200 entry switches over alternating videos and photos.
    std::pair<qint64, qint64> switchMemory(QWidget &host)
    {
        QList<CloudMediaEntry> entries;
        // Even indexes are videos and odd ones photos: 40 entries, 20 of each.
        for (int i = 0; i < 40; ++i)
            entries.append(i % 2 == 0 ? videoEntry(i) : photoEntry(i));
        CloudPreviewDialog *dialog = openDialog(host, entries, 0, CloudFilter::all);
        // Lets the first entry settle for 300 ms before switching starts.
        spinUntil([] { return false; }, 300);
        qint64 after10 = 0;
        for (int n = 1; n <= 200; ++n) {
            dialog->_nextMedia();
            // processEvents() never runs deferred deletions; the window's event loop does, so do
            // it here too, or every retired player would still count.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Let the new entry show: a video's first frame or a photo's image.
            const bool video = dialog->currentEntry().cover().isVideo();
            // Records the frame count before waiting, so the wait ends when a new frame arrives.
            // For a photo the predicate is false, so events simply run for 150 ms.
            const int frames = video && dialog->videoPane() ? dialog->videoPane()->view()->frameCount() : 0;
            spinUntil([&] { return video ? dialog->videoPane()->view()->frameCount() > frames : false; }, video ? 3000 : 150);
            // The early sample is taken after the tenth switch has had its wait. The late one
            // comes after 300 ms of extra settling.
            if (n == 10)
                after10 = rssKib();
        }
        spinUntil([] { return false; }, 300);
        const qint64 after200 = rssKib();
        dialog->closePreview();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        spinUntil([] { return false; }, 50);
        return {after10, after200};
    }

private:
    QString m_worker;
    QTemporaryDir m_dir;
    QString m_mp4Key;
    QString m_hlsKey;
    QString m_photoKey;
};

} // namespace

int main(int argc, char **argv)
{
    TimedApplication app(argc, argv);
    // Event timing is on only when TAVLO_PREVIEW_BENCH_EVENTS is set.
    timedApp = qEnvironmentVariableIsSet("TAVLO_PREVIEW_BENCH_EVENTS") ? &app : nullptr;
    const QStringList args = app.arguments();
    const int workerAt = int(args.indexOf(QStringLiteral("--worker")));
    // "--worker" must be present and followed by a value, or the program exits with 2.
    if (workerAt < 0 || workerAt + 1 >= args.size()) {
        std::fprintf(stderr, "usage: cloud_preview_bench --worker URL [--runs N] [--first-frame-only]\n");
        return 2;
    }
    const int runsAt = int(args.indexOf(QStringLiteral("--runs")));
    // Absent or valueless "--runs" gives 5. Any value below 1, including text that is not a number
    // (which toInt reads as 0), gives 1.
    const int runs = runsAt >= 0 && runsAt + 1 < args.size() ? std::max(1, args.at(runsAt + 1).toInt()) : 5;
    Bench bench(args.at(workerAt + 1));
    if (!bench.prepare()) {
        std::fprintf(stderr, "cannot make or store the bench media\n");
        return 1;
    }
    // A shown host window gives each dialog an on-screen parent; without a display this needs
    // QT_QPA_PLATFORM=offscreen.
    QWidget host;
    host.resize(1400, 900);
    host.show();

    int failures = 0;
    // The warm-up runs are discarded. After that the two sides alternate, so drift in the machine
    // or worker touches both alike.
    const auto firstFrame = [&](const char *name, CloudFilter filter, const QString &key) {
        QList<double> ours;
        QList<double> bare;
        // A warm-up of each, then alternating runs.
        bench.previewFirstFrame(host, filter);
        bench.bareFirstFrame(key);
        for (int n = 0; n < runs; ++n) {
            ours.append(bench.previewFirstFrame(host, filter));
            bare.append(bench.bareFirstFrame(key));
        }
        // A single -1 on either side marks the whole comparison failed. The ratio is then skipped.
        if (ours.contains(-1) || bare.contains(-1)) {
            std::printf("first frame %-4s  FAILED (a run showed no frame: ours %s, bare %s)\n", name,
                        ours.contains(-1) ? "missing" : "ok", bare.contains(-1) ? "missing" : "ok");
            ++failures;
            return;
        }
        // Medians of each side; 390 ms against 300 ms gives a ratio of 1.30, right at the target.
        const double a = median(ours);
        const double b = median(bare);
        std::printf("first frame %-4s  preview open to painted frame %.1f ms  bare QMediaPlayer+QVideoSink %.1f ms  "
                    "ratio %.2f (target <= 1.3)\n",
                    name, a, b, a / b);
    };
    // Each filter is paired with the key the bare player reads, the compressed MP4 first and then
    // the HLS master.
    firstFrame("mp4", CloudFilter::cloudRaw, QStringLiteral("bench/compressed/clip.mp4"));
    firstFrame("hls", CloudFilter::feedFile, QStringLiteral("bench/hls/clip/master.m3u8"));
    // In this mode the exit status reflects only the first-frame comparisons.
    if (args.contains(QStringLiteral("--first-frame-only")))
        return failures == 0 ? 0 : 1;

    QList<double> big;
    QList<double> small;
    // One discarded open of each size comes first, then the sizes alternate.
    bench.openTime(host, 10);
    bench.openTime(host, 20000);
    for (int n = 0; n < runs; ++n) {
        small.append(bench.openTime(host, 10));
        big.append(bench.openTime(host, 20000));
    }
    // The ratio is of the medians: 120 ms for 20,000 entries against 100 ms for 10 gives 1.20.
    std::printf("open              20,000 entries %.1f ms  10 entries %.1f ms  ratio %.2f (target <= 1.2)\n", median(big),
                median(small), median(big) / median(small));

    const auto [after10, after200] = bench.switchMemory(host);
    // Growth is (after200 - after10) / 1024 in MiB; 51,200 KiB more prints 50.0.
    std::printf("memory            RSS after 10 switches %lld KiB  after 200 %lld KiB  growth %.1f MiB (target <= 50)\n",
                static_cast<long long>(after10), static_cast<long long>(after200), (after200 - after10) / 1024.0);
    // Only first-frame failures set a nonzero exit. The open and memory figures are printed
    // against their targets but never change the status.
    return failures == 0 ? 0 : 1;
}
