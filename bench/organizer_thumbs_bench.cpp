// The organizer page offscreen, timed (organizer_thumbs_bench.sh drives it and prints the ratios).
//
//   organizer_thumbs_bench page FOLDER [--all] [--scroll] [--paths FILE]
//       opens the page at 1700 x 1000 over FOLDER (registered as the only, active folder) and prints
//       first_screen_ms (every tile in view shows its thumbnail); with --all also all_ms (every item
//       has one) and worst_stall_ms (largest lateness of a 5 ms timer); with --scroll, scrolls the
//       whole grid a screen at a time, letting each screen decode, and prints peak_rss_kib. --paths
//       writes the first screen's videos, one per line. An empty FOLDER string opens the page without
//       folders (the memory baseline).
//   organizer_thumbs_bench warm-baseline FOLDER COUNT TILE_WIDTH TILE_HEIGHT
//       what a warm first screen has to do at least, in this process: list FOLDER with sizes and
//       times, then read the COUNT cached thumbnails of the newest videos with QImageReader at tile size.
//       (No cloud is involved on either side: the page runs without one, so no signature query.)
//
// Application data (registry and thumbnail cache) lives where XDG_DATA_HOME points.
#include "organizer/pc_media_organizer_controller.h"
#include "organizer/pc_media_organizer_page.h"
#include "organizer/pc_organizer_grid_model.h"
#include "organizer/pc_organizer_grid_view.h"
#include "organizer/pc_organizer_registry.h"
#include "organizer/pc_organizer_thumbnail_cache.h"
#include "ui/tavlo_theme.h"

#include "event_loop_stall_meter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

const QString kFamily = QStringLiteral("bench-family");

long peakRssKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Rows whose tiles lie in the viewport now.
QList<int> rowsInView(const PcOrganizerGridView &grid, int rowCount)
{
    QList<int> rows;
    const QRect view = grid.viewport()->rect();
    for (int row = 0; row < rowCount; ++row) {
        const QRect cell = grid.visualRect(grid.model()->index(row, 0));
        if (cell.top() > view.bottom())
            break;
        if (cell.intersects(view))
            rows.append(row);
    }
    return rows;
}

bool screenShown(const PcMediaOrganizerPage &page)
{
    const PcOrganizerGridModel &model = *page.model();
    if (model.rowCount() == 0 || page.controller()->activeScanning())
        return false;
    for (const int row : rowsInView(*page.grid(), model.rowCount())) {
        const QString &thumbnail = model.itemAt(row).thumbnail;
        if (thumbnail.isEmpty() || !page.thumbnailCache()->contains(thumbnail))
            return false;
    }
    return true;
}

int runPage(const QString &folder, bool all, bool scroll, const QString &pathsFile)
{
    const QString registry = PcOrganizerRegistry::defaultDir() + QLatin1Char('/') + PcOrganizerRegistry::fileName(kFamily);
    QStringList folders;
    if (!folder.isEmpty())
        folders << QDir(folder).absolutePath();
    PcOrganizerRegistry::write(registry, {folders, folders.value(0)});

    QWidget shell;
    shell.resize(1700, 1000);
    shell.show();
    QElapsedTimer clock;
    clock.start();
    auto *page = new PcMediaOrganizerPage(nullptr, kFamily, &shell);
    page->pushOver(&shell);

    // Event-loop stalls: how late a 5 ms timer fires.
    EventLoopStallMeter stalls(5);
    // BENCH_TRACE_STALLS_MS=N prints every stall longer than N ms to stderr.
    if (qEnvironmentVariableIntValue("BENCH_TRACE_STALLS_MS") > 0)
        stalls.traceStallsAbove(qEnvironmentVariableIntValue("BENCH_TRACE_STALLS_MS"));
    stalls.start();

    // A run that cannot finish says where it stands instead of hanging the script.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        std::fprintf(stderr, "stuck after %lld ms: %d rows, scanning %d, queue %lld, running %d\n",
                     static_cast<long long>(clock.elapsed()), page->model()->rowCount(),
                     int(page->controller()->activeScanning()), static_cast<long long>(page->controller()->thumbnailQueue().size()),
                     page->controller()->runningThumbnailJobs());
        for (const int row : rowsInView(*page->grid(), page->model()->rowCount())) {
            const QString &thumbnail = page->model()->itemAt(row).thumbnail;
            std::fprintf(stderr, "  row %d thumbnail '%s' decoded %d\n", row, qPrintable(thumbnail),
                         int(page->thumbnailCache()->contains(thumbnail)));
        }
        std::exit(1);
    });
    watchdog.start(qEnvironmentVariableIntValue("BENCH_LIMIT_S") > 0 ? qEnvironmentVariableIntValue("BENCH_LIMIT_S") * 1000 : 3600000);

    QEventLoop loop;
    const auto waitFor = [&](const std::function<bool()> &done) {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        poll.start(2);
        if (!done())
            loop.exec();
    };

    if (folder.isEmpty()) {
        waitFor([&] { return page->booted(); });
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
        std::printf("peak_rss_kib %ld\n", peakRssKib());
        return 0;
    }

    // Where the first screen's time goes: the page booted (first frame out), the folder read.
    qint64 bootedMs = -1;
    qint64 scannedMs = -1;
    waitFor([&] {
        if (bootedMs < 0 && page->booted())
            bootedMs = clock.elapsed();
        if (scannedMs < 0 && page->controller()->isScanned(page->controller()->activeFolder()))
            scannedMs = clock.elapsed();
        return screenShown(*page);
    });
    std::printf("first_screen_ms %lld\n", static_cast<long long>(clock.elapsed()));
    std::printf("booted_ms %lld scanned_ms %lld\n", static_cast<long long>(bootedMs), static_cast<long long>(scannedMs));
    std::printf("items %d\n", page->model()->rowCount());
    std::printf("tiles_in_view %lld tile %d %d\n", static_cast<long long>(rowsInView(*page->grid(), page->model()->rowCount()).size()),
                page->grid()->tileSize().width(), page->grid()->tileSize().height());
    if (!pathsFile.isEmpty()) {
        QFile out(pathsFile);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QTextStream stream(&out);
            for (const int row : rowsInView(*page->grid(), page->model()->rowCount()))
                stream << page->model()->itemAt(row).file << '\n';
        }
    }
    if (all) {
        PcMediaOrganizerController *controller = page->controller();
        waitFor([&] {
            if (controller->runningThumbnailJobs() > 0 || !controller->thumbnailQueue().isEmpty())
                return false;
            for (const PcOrganizerItem &item : controller->items()) {
                if (item.thumbnail.isEmpty())
                    return false;
            }
            return true;
        });
        std::printf("all_ms %lld\n", static_cast<long long>(clock.elapsed()));
        std::printf("worst_stall_ms %lld\n", static_cast<long long>(stalls.longestLatenessMs()));
        // The UI thread's own CPU time in its busiest gap: what remains of a stall without waiting for a core.
        std::printf("worst_busy_ms %.1f\n", stalls.longestBusyMs());
        std::printf("peak_ffmpeg %d\n", controller->peakThumbnailJobs());
    }
    if (scroll) {
        QScrollBar *bar = page->grid()->verticalScrollBar();
        while (true) {
            waitFor([&] { return screenShown(*page); });
            if (bar->value() >= bar->maximum())
                break;
            bar->setValue(bar->value() + bar->pageStep());
        }
        std::printf("decoded %d cached_mib %.1f\n", page->thumbnailCache()->decodeCount(),
                    page->thumbnailCache()->cachedBytes() / 1048576.0);
        std::printf("peak_rss_kib %ld\n", peakRssKib());
    }
    page->closeWithoutResult();
    return 0;
}

int runWarmBaseline(const QString &folder, int count, const QSize &tile)
{
    const PcMediaOrganizerController names(nullptr, kFamily);
    QElapsedTimer clock;
    clock.start();
    QFileInfoList videos;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks)) {
        if (PcMediaOrganizerController::isVideoFile(entry.fileName()) && entry.size() > 0)
            videos.append(entry);
    }
    std::sort(videos.begin(), videos.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() > b.lastModified(); });
    int decoded = 0;
    for (int i = 0; i < std::min<int>(count, int(videos.size())); ++i) {
        PcOrganizerItem item;
        item.file = videos.at(i).absoluteFilePath();
        item.size = videos.at(i).size();
        item.modified = videos.at(i).lastModified();
        if (!PcOrganizerThumbnailCache::decode(names.thumbnailPathFor(item), tile).isNull())
            ++decoded;
    }
    std::printf("warm_baseline_ms %lld\n", static_cast<long long>(clock.elapsed()));
    std::printf("decoded %d\n", decoded);
    return decoded > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TAVLO"));
    QCoreApplication::setApplicationName(QStringLiteral("TAVLO PC Uploader"));
    TavloTheme::apply(app);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QLatin1String("page")) {
        const int pathsAt = int(args.indexOf(QStringLiteral("--paths")));
        return runPage(args.at(2), args.contains(QStringLiteral("--all")), args.contains(QStringLiteral("--scroll")),
                       pathsAt > 0 ? args.value(pathsAt + 1) : QString());
    }
    if (args.size() == 6 && args.at(1) == QLatin1String("warm-baseline"))
        return runWarmBaseline(args.at(2), args.at(3).toInt(), QSize(args.at(4).toInt(), args.at(5).toInt()));
    std::fprintf(stderr, "usage: organizer_thumbs_bench page FOLDER [--all] [--scroll] [--paths FILE]\n"
                         "       organizer_thumbs_bench warm-baseline FOLDER COUNT TILE_WIDTH TILE_HEIGHT\n");
    return 2;
}
