// The library's storage check and a ghost-cleanup dry run (the question declined), measured in one
// process against a family whose objects are in the local cloud's storage worker. Pacing is off.
// Prints "name value" lines, and the ids the dry run read (one per line) into CANDIDATES_FILE so a
// baseline can send the same row reads.
//
//   cloud_reconcile_bench BACKEND_URL ANON_KEY WORKER_URL EMAIL FAMILY_ID CACHE_ROOT CANDIDATES_FILE
//                                                      (password on stdin)
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "cloud/cloud_maintenance_controller.h"
#include "cloud/cloud_tab_controller.h"
#include "event_loop_stall_meter.h"
#include "pc_memory_secure_store.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

// Elapsed time in seconds at nanosecond resolution.
double secondsOf(const QElapsedTimer &clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// Signs in, loads the library, times the storage check, collects candidate ids, then times the
// ghost dry run. It writes the ids and prints the figures, returning the exit code (1 on any
// failed step).
QCoro::Task<int> reconcile(QStringList args)
{
    // Only the first line of stdin is read as the password.
    const QString password = QTextStream(stdin).readLine();
    // Arguments by position: 0 backend URL, 1 anon key, 2 worker URL, 3 email, 4 family id, 5
    // cache root, 6 candidates file.
    BackendClient client(args.at(0), args.at(1), std::make_shared<PcMemorySecureStore>());
    auto signingIn = client.auth().signInWithPassword(args.at(3), password);
    co_await std::move(signingIn);
    CloudTabController::Options options;
    options.appSupportDir = args.at(5);
    CloudTabController library(client, args.at(4), args.at(2), options);
    co_await library._fullSync(false);
    // A non-empty error text after the sync stops the run before anything is timed.
    if (!library.errorText().isEmpty()) {
        std::fprintf(stderr, "reload failed: %s\n", qPrintable(library.errorText()));
        co_return 1;
    }
    CloudMaintenanceController maintenance(library, client);
    maintenance.setPacing(false);
    // Every question gets the same fixed reply, which is what keeps this a dry run. That is
    // checked after it returns.
    maintenance.setAskHandler([](const QString &, const QString &, const QStringList &) { return QStringLiteral("취소"); });

    // Ticks every 2 ms across both timed steps; its longest lateness is printed as stall_ms.
    EventLoopStallMeter stalls(2);
    stalls.start();
    QElapsedTimer clock;
    clock.start();
    const CloudMaintenanceController::CheckReport check = co_await maintenance._checkR2WarehouseReality();
    const double checkSeconds = secondsOf(clock);
    if (!check.ok) {
        std::fprintf(stderr, "check failed: %s\n", qPrintable(check.error));
        co_return 1;
    }
    QStringList candidates;
    // The ids are gathered after the check has run: items with a non-blank id and neither a cloud
    // raw nor an original raw, trimmed.
    for (const CloudMediaItem &item : library.items()) {
        if (!item.id.trimmed().isEmpty() && !item.hasCloudRaw() && !item.hasOriginalRaw())
            candidates << item.id.trimmed();
    }
    // Restarted so ghost_seconds covers the dry run alone.
    clock.restart();
    const CloudMaintenanceController::GhostReport ghosts = co_await maintenance._deleteWarehouseGhostRows();
    const double ghostSeconds = secondsOf(clock);
    stalls.stop();
    // The dry run must succeed, stay unconfirmed and delete nothing; any other outcome exits 1.
    if (!ghosts.ok || ghosts.confirmed || ghosts.deleted != 0) {
        std::fprintf(stderr, "ghost dry run failed: %s\n", qPrintable(ghosts.error));
        co_return 1;
    }
    QFile out(args.at(6));
    if (!out.open(QIODevice::WriteOnly))
        co_return 1;
    // One id per line with no trailing newline; the file is empty when there are no candidates.
    out.write(candidates.join(QLatin1Char('\n')).toUtf8());
    // Each figure prints as a "name value" line, with times in seconds and stall in milliseconds.
    std::printf("check_seconds %.4f\nghost_seconds %.4f\nitems %lld\ncompressed_objects %d\noriginal_objects %d\n"
                "with_compressed %d\ncorrected_compressed %d\ncorrected_original %d\ncandidates %d\nlisted_keys %d\n"
                "ghosts %lld\nprotected %d\nstall_ms %.1f\n",
                checkSeconds, ghostSeconds, static_cast<long long>(library.items().size()), check.compressedObjects,
                check.originalObjects, check.withCompressed, check.correctedCompressed, check.correctedOriginal,
                ghosts.candidates, ghosts.listedKeys, static_cast<long long>(ghosts.ghosts.size()),
                ghosts.protectedCount, stalls.longestLatenessMs());
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // Exactly seven arguments must follow the program name, or the program exits with 2.
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: cloud_reconcile_bench BACKEND_URL ANON_KEY WORKER_URL EMAIL FAMILY_ID CACHE_ROOT "
                             "CANDIDATES_FILE (password on stdin)\n");
        return 2;
    }
    // Stays 1 when the coroutine throws. waitFor runs the event loop until the coroutine finishes
    // and yields its code.
    int code = 1;
    try {
        code = QCoro::waitFor(reconcile(args));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
    }
    return code;
}
