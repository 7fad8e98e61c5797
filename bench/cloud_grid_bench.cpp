// The library grid on a large family, offscreen at 1600 x 1000 with five columns, against baselines
// measured in the same run:
//   cache -> first painted grid        vs reading the cache file + QJsonDocument::fromJson
//   peak RSS growth of that process    vs a process doing only that parse (this program, --parse-only)
//   p95 frame over 300 wheel steps     vs a QListView in icon mode drawing the same pixmaps
// and, without a baseline, the longest event-loop stall during boot and reload and the RSS after
// scrolling the whole grid with cold thumbnails.
// Usage: cloud_grid_bench --config client.json --email ADDRESS --family-id ID --cache FILE [--steps N]
//        [--thumbnail-mib MIB] (the password on the first line of stdin; the account must be a
//        member of the family)
//        cloud_grid_bench --parse-only FILE
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "cloud/cloud_grid_model.h"
#include "cloud/cloud_grid_view.h"
#include "cloud/cloud_ledger_cache.h"
#include "cloud/cloud_tab.h"
#include "cloud/cloud_tab_controller.h"
#include "cloud/cloud_thumbnail_cache.h"
#include "core/pc_error.h"
#include "ui/tavlo_theme.h"

#include "event_loop_stall_meter.h"
#include "pc_memory_secure_store.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr QSize kWindow(1600, 1000);

// "VmRSS" or "VmHWM" of this process in KiB.
qint64 statusKib(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Lowers the peak mark to the current size, so a later VmHWM is the peak of what follows.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// RSS and the C heap at one moment of the run: where memory went between two phases.
struct MemorySample
{
    const char *phase = "";
    qint64 rssKib = 0;
    // Bytes the program holds in small allocations, free bytes the heap keeps mapped, and bytes of
    // large allocations mapped on their own.
    qint64 heapUsedKib = -1;
    qint64 heapFreeKib = -1;
    qint64 mappedKib = -1;

    static MemorySample take(const char *phase)
    {
        MemorySample sample;
        sample.phase = phase;
        sample.rssKib = statusKib("VmRSS");
#if defined(__GLIBC__)
        const struct mallinfo2 info = mallinfo2();
        sample.heapUsedKib = qint64(info.uordblks / 1024);
        sample.heapFreeKib = qint64(info.fordblks / 1024);
        sample.mappedKib = qint64(info.hblkhd / 1024);
#endif
        return sample;
    }
};

void printMemory(const QList<MemorySample> &samples)
{
    for (const MemorySample &sample : samples) {
        std::printf("memory %-26s RSS %7.1f MiB  heap in use %7.1f MiB  heap free %6.1f MiB  mapped blocks %6.1f MiB\n",
                    sample.phase, double(sample.rssKib) / 1024, double(sample.heapUsedKib) / 1024,
                    double(sample.heapFreeKib) / 1024, double(sample.mappedKib) / 1024);
    }
}

double ms(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype index = std::min(values.size() - 1, qsizetype(std::ceil(p * double(values.size()))) - 1);
    return values.at(std::max<qsizetype>(0, index));
}

int parseOnly(const QString &path)
{
    resetPeak();
    const qint64 before = statusKib("VmRSS");
    QElapsedTimer clock;
    clock.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const qint64 elapsed = clock.nsecsElapsed();
    if (!document.isObject())
        return 1;
    std::printf("parse_ms %.3f rss_growth_kib %lld\n", ms(elapsed), statusKib("VmHWM") - before);
    return 0;
}

void pumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

// One wheel notch down on `viewport`, then a synchronous repaint: the time of one frame.
double wheelFrame(QWidget *viewport)
{
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QElapsedTimer clock;
    clock.start();
    QCoreApplication::sendEvent(viewport, &wheel);
    const qint64 scrolled = clock.nsecsElapsed();
    viewport->repaint();
    if (qEnvironmentVariableIsSet("CLOUD_GRID_BENCH_FRAMES"))
        std::fprintf(stderr, "frame %s scroll %.2f paint %.2f\n", viewport->parentWidget()->metaObject()->className(),
                     ms(scrolled), ms(clock.nsecsElapsed() - scrolled));
    return ms(clock.nsecsElapsed());
}

QList<double> wheelFrames(QWidget *viewport, int steps)
{
    QList<double> frames;
    for (int i = 0; i < steps; ++i) {
        frames << wheelFrame(viewport);
        QCoreApplication::processEvents();
    }
    return frames;
}

struct ParseBaseline
{
    double ms = 0;
    qint64 rssGrowthKib = 0;
};

ParseBaseline parseBaseline(const QString &program, const QString &cache)
{
    QList<double> times;
    QList<qint64> growths;
    for (int run = 0; run < 3; ++run) {
        QProcess child;
        child.start(program, {QStringLiteral("--parse-only"), cache});
        if (!child.waitForFinished(120000) || child.exitCode() != 0)
            throw PcError(QStringLiteral("the parse-only run failed"));
        const QStringList words = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char(' '));
        times << words.value(1).toDouble();
        growths << words.value(3).toLongLong();
    }
    std::sort(growths.begin(), growths.end());
    return {percentile(times, 0.5), growths.at(1)};
}

void signIn(BackendClient &client, const QString &email, const QString &password)
{
    bool done = false;
    QString failure;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await client.auth().signInWithPassword(email, password);
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        done = true;
    };
    auto task = run();
    pumpUntil([&] { return done; }, 30000);
    if (!done || !failure.isEmpty())
        throw PcError(QStringLiteral("sign-in failed: ") + failure);
}

int bench(const QCommandLineParser &options, const QString &program)
{
    const QString cache = options.value(QStringLiteral("cache"));
    const QString familyId = options.value(QStringLiteral("family-id"));
    const int steps = options.value(QStringLiteral("steps")).toInt();
    QFile configFile(options.value(QStringLiteral("config")));
    if (!configFile.open(QIODevice::ReadOnly))
        throw PcError(QStringLiteral("cannot read the config file"));
    const QJsonObject config = QJsonDocument::fromJson(configFile.readAll()).object();
    std::string password;
    std::getline(std::cin, password);

    // The cache where the library looks for it; read once so both sides find it in the page cache.
    QTemporaryDir support;
    const QString target = CloudLedgerCache::filePath(support.path(), familyId);
    QDir().mkpath(QFileInfo(target).path());
    if (!QFile::copy(cache, target))
        throw PcError(QStringLiteral("cannot copy the cache file"));
    {
        QFile warm(target);
        warm.open(QIODevice::ReadOnly);
        warm.readAll();
    }
    const ParseBaseline baseline = parseBaseline(program, target);

    BackendClient client(config.value(QStringLiteral("backend_url")).toString(),
                         config.value(QStringLiteral("anon_key")).toString(), std::make_shared<PcMemorySecureStore>());
    signIn(client, options.value(QStringLiteral("email")), QString::fromStdString(password));

    // Cache -> first painted grid, with the event loop watched through boot and reload.
    EventLoopStallMeter stalls(4);
    if (qEnvironmentVariableIsSet("CLOUD_GRID_BENCH_STALLS"))
        stalls.traceStallsAbove(30);
    CloudTabController::Options tabOptions;
    tabOptions.appSupportDir = support.path();
    QCoreApplication::processEvents();
    resetPeak();
    QList<MemorySample> memory{MemorySample::take("before the tab")};
    const qint64 rssBefore = memory.first().rssKib;
    QElapsedTimer clock;
    bool painted = false;
    qint64 firstPaintNs = 0;
    qint64 peakAtPaintKib = 0;
    qint64 rssAtPaintKib = 0;
    bool reloaded = false;
    bool reloadOk = false;
    qint64 reloadNs = 0;
    stalls.start();
    clock.start();
    const qint64 thumbnailBytes = options.value(QStringLiteral("thumbnail-mib")).toLongLong() * 1024 * 1024;
    auto *tab = new CloudTab(client, familyId, config.value(QStringLiteral("worker_url")).toString(), [] {}, tabOptions,
                             thumbnailBytes);
    const bool trace = qEnvironmentVariableIsSet("CLOUD_GRID_BENCH_STALLS");
    if (trace)
        std::fprintf(stderr, "tab built at %.1f ms\n", ms(clock.nsecsElapsed()));
    QObject::connect(&tab->controller(), &CloudTabController::restoreFinished, tab, [&](bool restored) {
        memory << MemorySample::take("whole cache list built");
        if (trace)
            std::fprintf(stderr, "restore %s at %.1f ms\n", restored ? "applied" : "refused", ms(clock.nsecsElapsed()));
    });
    CloudGridView *grid = tab->gridView();
    QObject::connect(&tab->controller(), &CloudTabController::reloadFinished, tab, [&](bool ok) {
        reloaded = true;
        reloadOk = ok;
        reloadNs = clock.nsecsElapsed();
        memory << MemorySample::take("reload applied and saved");
    });
    class PaintWatch : public QObject
    {
    public:
        std::function<void()> onPaint;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && onPaint)
                onPaint();
            return false;
        }
    } watch;
    watch.onPaint = [&] {
        if (painted || grid->model()->rowCount() == 0)
            return;
        painted = true;
        // Queued: runs once this paint has finished.
        QTimer::singleShot(0, tab, [&] {
            firstPaintNs = clock.nsecsElapsed();
            peakAtPaintKib = statusKib("VmHWM");
            rssAtPaintKib = statusKib("VmRSS");
            memory << MemorySample::take("first paint");
        });
    };
    grid->viewport()->installEventFilter(&watch);
    tab->resize(kWindow);
    tab->show();
    pumpUntil([&] { return firstPaintNs > 0; }, 120000);
    if (firstPaintNs == 0)
        throw PcError(QStringLiteral("the grid never painted a cached entry"));
    const int entries = grid->model()->rowCount();
    if (qEnvironmentVariableIsSet("CLOUD_GRID_BENCH_STALLS"))
        std::fprintf(stderr, "first paint at %.1f ms\n", ms(firstPaintNs));
    pumpUntil([&] { return reloaded; }, 300000);
    stalls.stop();
    const double stall = stalls.longestGapMs();
    const double busy = stalls.longestBusyMs();
    if (!reloadOk)
        throw PcError(QStringLiteral("the reload failed: ") + tab->controller().errorText());

    if (options.isSet(QStringLiteral("boot-only"))) {
        std::printf("cache -> first painted grid: %.1f ms; read + QJsonDocument::fromJson: %.1f ms; ratio %.2f\n",
                    ms(firstPaintNs), baseline.ms, ms(firstPaintNs) / baseline.ms);
        std::printf("boot + reload: %.0f ms; longest event-loop stall: %.1f ms; longest UI-thread work between two ticks %.1f ms\n",
                    ms(reloadNs), stall, busy);
        delete tab;
        return 0;
    }

    CloudThumbnailCache *thumbnails = tab->thumbnails();
    const auto idle = [&] { return thumbnails->runningCount() == 0; };
    pumpUntil(idle, 30000);
    memory << MemorySample::take("first screen thumbnails");

    // Warm the thumbnails along the path, then measure it.
    QScrollBar *bar = grid->verticalScrollBar();
    for (int i = 0; i < steps; ++i) {
        wheelFrame(grid->viewport());
        pumpUntil(idle, 10000);
    }
    bar->setValue(0);
    pumpUntil(idle, 10000);
    const QList<double> ours = wheelFrames(grid->viewport(), steps);
    memory << MemorySample::take("warm path scrolled");

    // The baseline: a QListView in icon mode over the same cells and pixmaps.
    QStandardItemModel listModel;
    QPixmap missing(CloudThumbnailCache::kDecodeWidth, 390);
    missing.fill(QColor(0xEC, 0xEE, 0xF2));
    const QRectF cell = grid->cellRect(0);
    // Enough rows for the measured path (a few hundred entries) with room to spare.
    const int listCount = std::min(entries, 4000);
    for (int row = 0; row < listCount; ++row) {
        const CloudMediaCard::Facts &facts = grid->model()->facts(row);
        QPixmap pixmap = thumbnails->pixmap(facts.thumbnail.primaryKey());
        auto *item = new QStandardItem(facts.displayName);
        item->setData(pixmap.isNull() ? missing : pixmap, Qt::DecorationRole);
        listModel.appendRow(item);
    }
    QListView list;
    list.setViewMode(QListView::IconMode);
    list.setUniformItemSizes(true);
    list.setMovement(QListView::Static);
    list.setResizeMode(QListView::Adjust);
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.verticalScrollBar()->setSingleStep(40);
    list.setIconSize(cell.size().toSize());
    list.setGridSize((cell.size() + QSizeF(6, 6)).toSize());
    list.setModel(&listModel);
    list.resize(grid->viewport()->size() + QSize(grid->verticalScrollBar()->width(), 0));
    list.show();
    pumpUntil([] { return false; }, 200);
    wheelFrames(list.viewport(), steps);
    list.verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    const QList<double> theirs = wheelFrames(list.viewport(), steps);
    list.hide();
    // The list's pixmaps would outlive the grid's cache evictions below.
    list.setModel(nullptr);
    listModel.clear();
    memory << MemorySample::take("list baseline dropped");

    // The whole grid, page by page, each page's thumbnails loaded before the next.
    bar->setValue(0);
    while (true) {
        pumpUntil(idle, 10000);
        if (bar->value() >= bar->maximum())
            break;
        bar->setValue(bar->value() + bar->pageStep());
        grid->viewport()->repaint();
    }
    memory << MemorySample::take("whole grid scrolled");
    const qint64 rssAfterScroll = memory.last().rssKib;

    const double firstPaint = ms(firstPaintNs);
    const double growth = double(peakAtPaintKib - rssBefore);
    const double p95 = percentile(ours, 0.95);
    const double p95List = percentile(theirs, 0.95);
    const qint64 limitKib = thumbnails->byteLimit() / 1024;
    std::printf("entries %d (items %lld)\n", entries, qint64(tab->controller().items().size()));
    std::printf("cache -> first painted grid: %.1f ms; read + QJsonDocument::fromJson: %.1f ms; ratio %.2f (target <= 1.0)\n",
                firstPaint, baseline.ms, firstPaint / baseline.ms);
    std::printf("peak RSS growth to first paint: %.1f MiB; parse-only process: %.1f MiB; ratio %.2f (target <= 1.5)\n",
                growth / 1024, double(baseline.rssGrowthKib) / 1024, growth / double(std::max<qint64>(1, baseline.rssGrowthKib)));
    std::printf("p95 frame over %d wheel steps, warm: %.2f ms; QListView icon mode: %.2f ms; ratio %.2f (target <= 3)\n",
                steps, p95, p95List, p95 / std::max(0.001, p95List));
    std::printf("boot + reload: %.0f ms; longest event-loop stall: %.1f ms (aim <= 50); longest UI-thread work between two ticks "
                "%.1f ms\n",
                ms(reloadNs), stall, busy);
    std::printf("RSS after scrolling the whole grid cold: %.1f MiB; first paint %.1f MiB + thumbnail cache limit %.0f MiB + "
                "64 MiB = %.1f MiB bound: %s\n",
                double(rssAfterScroll) / 1024, double(rssAtPaintKib) / 1024, double(limitKib) / 1024,
                double(rssAtPaintKib + limitKib + 64 * 1024) / 1024,
                rssAfterScroll <= rssAtPaintKib + limitKib + 64 * 1024 ? "within" : "OVER");
    // The same bound, with what the thumbnail cache really holds in place of its limit.
    const qint64 heldKib = thumbnails->cachedBytes() / 1024;
    std::printf("RSS beyond first paint and the %.1f MiB of thumbnails held: %.1f MiB (64 MiB allowed)\n",
                double(heldKib) / 1024, double(rssAfterScroll - rssAtPaintKib - heldKib) / 1024);
    std::printf("thumbnail fetches: %d, cached %d (%.1f MiB); drawn cards %d (at most %d)\n", thumbnails->fetchesStarted(),
                thumbnails->cachedCount(), double(thumbnails->cachedBytes()) / 1048576, grid->cardCount(),
                grid->cardLimit());
    printMemory(memory);
    delete tab;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--parse-only") {
        QCoreApplication app(argc, argv);
        return parseOnly(QString::fromLocal8Bit(argv[2]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setFont(TavloTheme::baseFont());
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("config"), QStringLiteral("client.json of the local cloud"), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("email"), QStringLiteral("a member of the family"), QStringLiteral("ADDRESS")});
    parser.addOption({QStringLiteral("family-id"), QStringLiteral("the family"), QStringLiteral("ID")});
    parser.addOption({QStringLiteral("cache"), QStringLiteral("the family's ledger cache file"), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("steps"), QStringLiteral("wheel steps"), QStringLiteral("N"), QStringLiteral("300")});
    // Room for the bench's 300 distinct thumbnails (720 x 960, decoded to 520 x 693: 1.4 MB each),
    // so the measured path is warm; with less, the path's thumbnails evict each other and every
    // wheel step waits for fetches.
    parser.addOption({QStringLiteral("thumbnail-mib"), QStringLiteral("thumbnail cache limit"), QStringLiteral("MIB"),
                      QStringLiteral("448")});
    // While iterating on the boot: stop after the first reload (no scrolling figures).
    parser.addOption({QStringLiteral("boot-only"), QStringLiteral("only the first paint and the boot and reload stall")});
    parser.process(app);
    for (const char *required : {"config", "email", "family-id", "cache"}) {
        if (!parser.isSet(QString::fromLatin1(required))) {
            std::fprintf(stderr, "missing --%s\n", required);
            return 2;
        }
    }
    try {
        return bench(parser, app.applicationFilePath());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "cloud_grid_bench: %s\n", error.what());
        return 1;
    }
}
