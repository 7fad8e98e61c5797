// The cloud library's loading, measured in one process: the ledger cache read into items against
// reading the same file with QJsonDocument, and a full reload of the family (page requests, sort,
// cache save) with the longest event-loop stall while it runs. Prints "name value" lines.
//
//   cloud_library_bench parse-qjson FILE      read + QJsonDocument::fromJson (the baseline)
//   cloud_library_bench parse-cache FILE      read into items, sorted, grouped into entries
//   cloud_library_bench reload BACKEND_URL ANON_KEY EMAIL FAMILY_ID CACHE_ROOT   (password on stdin)
//                                             boot from the cache in CACHE_ROOT, then one full reload
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "cloud/cloud_ledger_cache.h"
#include "cloud/cloud_media_entry.h"
#include "cloud/cloud_tab_controller.h"
#include "core/pc_error.h"
#include "event_loop_stall_meter.h"
#include "pc_memory_secure_store.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

double secondsOf(const QElapsedTimer &clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

int parseQJson(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const qsizetype items = document.object().value(QStringLiteral("items")).toArray().size();
    std::printf("seconds %.4f\nitems %lld\n", secondsOf(clock), static_cast<long long>(items));
    return document.isObject() ? 0 : 1;
}

int parseCache(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    std::optional<QList<CloudMediaItem>> items = CloudLedgerCache::read(path);
    if (!items)
        return 1;
    const double read = secondsOf(clock);
    CloudMediaItem::_sortNewestFirst(*items);
    const QList<CloudMediaEntry> entries = CloudMediaEntry::_collapseMediaEntries(*items);
    std::printf("seconds %.4f\nread_seconds %.4f\nitems %lld\nentries %lld\n", secondsOf(clock), read,
                static_cast<long long>(items->size()), static_cast<long long>(entries.size()));

    // The staged reader the library boots with: check and order the file, build the first
    // screenfuls, then the rest on two threads.
    clock.restart();
    const std::optional<CloudLedgerCache::Scan> scan = CloudLedgerCache::scan(path);
    if (!scan)
        return 1;
    const double scanned = secondsOf(clock);
    const std::optional<QList<CloudMediaItem>> first = scan->build(0, 600);
    const double firstBuilt = secondsOf(clock);
    const std::optional<QList<CloudMediaItem>> rest = scan->build(600, scan->size(), 2);
    const double restBuilt = secondsOf(clock);
    if (!first || !rest || *first + *rest != *items)
        return 1;
    std::printf("scan_seconds %.4f\nfirst_screens_seconds %.4f\nstaged_seconds %.4f\n", scanned, firstBuilt, restBuilt);
    return 0;
}

QCoro::Task<int> reload(QStringList args)
{
    const QString password = QTextStream(stdin).readLine();
    BackendClient client(args.at(0), args.at(1), std::make_shared<PcMemorySecureStore>());
    auto signingIn = client.auth().signInWithPassword(args.at(2), password);
    co_await std::move(signingIn);
    CloudTabController::Options options;
    options.appSupportDir = args.at(4);
    CloudTabController controller(client, args.at(3), QString(), options);

    EventLoopStallMeter stalls(2);
    // CLOUD_LIBRARY_BENCH_STALLS=MS prints every stall longer than that, to see where they happen.
    if (qEnvironmentVariableIsSet("CLOUD_LIBRARY_BENCH_STALLS"))
        stalls.traceStallsAbove(qEnvironmentVariable("CLOUD_LIBRARY_BENCH_STALLS").toDouble());
    stalls.start();
    QElapsedTimer clock;
    clock.start();
    const bool restored = co_await controller._restoreLocalCache();
    const double restoreSeconds = secondsOf(clock);
    const qsizetype restoredItems = controller.items().size();
    stalls.stop();
    const double restoreStall = stalls.longestLatenessMs();
    const double restoreBusy = stalls.longestBusyMs();

    stalls.start();
    clock.restart();
    co_await controller._fullSync(false);
    const double reloadSeconds = secondsOf(clock);
    stalls.stop();
    const double reloadStall = stalls.longestLatenessMs();
    const double reloadBusy = stalls.longestBusyMs();
    if (!controller.errorText().isEmpty()) {
        std::fprintf(stderr, "reload failed: %s\n", qPrintable(controller.errorText()));
        co_return 1;
    }
    std::printf("restored %d\nrestore_seconds %.4f\nrestore_items %lld\nrestore_stall_ms %.1f\nrestore_busy_ms %.1f\n",
                restored ? 1 : 0, restoreSeconds, static_cast<long long>(restoredItems), restoreStall, restoreBusy);
    std::printf("reload_seconds %.4f\nreload_items %lld\nreload_entries %lld\nreload_stall_ms %.1f\nreload_busy_ms %.1f\n",
                reloadSeconds, static_cast<long long>(controller.items().size()),
                static_cast<long long>(controller._visibleEntries().size()), reloadStall, reloadBusy);
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == QLatin1String("parse-qjson") && args.size() == 2)
        return parseQJson(args.at(1));
    if (mode == QLatin1String("parse-cache") && args.size() == 2)
        return parseCache(args.at(1));
    if (mode == QLatin1String("reload") && args.size() == 6) {
        int code = 1;
        try {
            code = QCoro::waitFor(reload(args.mid(1)));
        } catch (const std::exception &error) {
            std::fprintf(stderr, "failed: %s\n", error.what());
        }
        return code;
    }
    std::fprintf(stderr, "usage: cloud_library_bench parse-qjson FILE | parse-cache FILE |\n"
                         "       reload BACKEND_URL ANON_KEY EMAIL FAMILY_ID CACHE_ROOT (password on stdin)\n");
    return 2;
}
