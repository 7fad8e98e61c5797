/*
 * Dispatches the `library` maintenance sub-commands. Each one checks its options, then calls
 * loadLibrary, which signs in, runs one full sync and builds a CloudMaintenanceController whose
 * stepLine output goes to out. check verifies the stored files against the rows and can list
 * orphans and remove ghost rows. delete-compressed and delete-originals run the bulk deletions.
 * process selects pending items and hands them to a PcCompressionQueue, waiting until its run
 * ends. The controller's confirmation questions are answered by an AskHandler built from --dry-run
 * or --yes.
 */
#include "host_library_maintenance_commands.h"

#include "host_session.h"

#include "backend/backend_client.h"
#include "cloud/cloud_format.h"
#include "cloud/cloud_maintenance_controller.h"
#include "cloud/cloud_pending_transfer.h"
#include "cloud/cloud_tab_controller.h"
#include "core/pc_config.h"
#include "workspace/pc_compression_queue.h"
#include "workspace/pc_pending_process_bus.h"

#include <QCoroSignal>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

const char *const kUsage =
    "usage: tavlo_pc_uploader library check [--orphans] [--clean-ghosts (--dry-run|--yes)]\n"
    "       tavlo_pc_uploader library delete-compressed (--dry-run|--yes)\n"
    "       tavlo_pc_uploader library delete-originals (--dry-run|--yes)\n"
    "       tavlo_pc_uploader library process [--dry-run] [ID...]\n";

const QStringList &subCommands()
{
    // A function-local static, so handles() can test membership without rebuilding the list.
    static const QStringList names = {QStringLiteral("check"), QStringLiteral("delete-compressed"),
                                      QStringLiteral("delete-originals"), QStringLiteral("process")};
    return names;
}

void printLine(QTextStream &out, const QString &line)
{
    out << line << "\n";
    // Each line is flushed at once so progress shows during long steps.
    out.flush();
}

// The signed-in family's library after one fresh reload of the table.
struct LoadedLibrary
{
    // Declared before maintenance, so it is destroyed after the maintenance controller that was
    // built on a reference to it.
    std::unique_ptr<CloudTabController> library;
    std::unique_ptr<CloudMaintenanceController> maintenance;
};

QCoro::Task<std::optional<LoadedLibrary>> loadLibrary(HostSession &session, const PcConfig &config, QTextStream &out,
                                                      QTextStream &err)
{
    auto open = session.restoreSignIn(err);
    const std::optional<PcLoginResult> result = co_await std::move(open);
    if (!result)
        co_return std::nullopt;
    if (result->familyId.trimmed().isEmpty()) {
        err << "error: the signed-in account is a processing-server account without a family library\n";
        co_return std::nullopt;
    }
    LoadedLibrary loaded;
    loaded.library = std::make_unique<CloudTabController>(*session.client, result->familyId, config.workerUrl);
    // The sync must succeed before the maintenance controller is built, because that controller
    // works on the loaded table.
    co_await loaded.library->_fullSync(false);
    if (!loaded.library->errorText().isEmpty()) {
        err << "error: reload failed: " << loaded.library->errorText() << "\n";
        co_return std::nullopt;
    }
    out << "items: " << loaded.library->items().size() << "\n";
    out.flush();
    loaded.maintenance = std::make_unique<CloudMaintenanceController>(*loaded.library, *session.client);
    // The maintenance controller is the connection context, so the connection ends when it is
    // destroyed.
    QObject::connect(loaded.maintenance.get(), &CloudMaintenanceController::stepLine, loaded.maintenance.get(),
                     [&out](const QString &line) { printLine(out, line); });
    co_return std::move(loaded);
}

// --dry-run or --yes, exactly one; nothing (and the usage) otherwise.
std::optional<bool> confirmMode(const HostCommandLine &line, QTextStream &err)
{
    const bool dryRun = line.options.contains(QStringLiteral("dry-run"));
    const bool yes = line.options.contains(QStringLiteral("yes"));
    // Both flags give the exclusion message and neither gives the hint. The result is true for
    // --yes (go ahead) and false for --dry-run.
    if (dryRun == yes) {
        err << (dryRun ? "--dry-run and --yes exclude each other\n" : "give --dry-run to see what would go, or --yes\n");
        return std::nullopt;
    }
    return yes;
}

// Answers every question with its last button (the one that goes ahead) or with "취소".
CloudMaintenanceController::AskHandler answering(bool goAhead)
{
    return [goAhead](const QString &, const QString &, const QStringList &buttons) {
        // When going ahead, the last button is taken. An empty button list gets the same fixed
        // string as a refusal.
        return goAhead && !buttons.isEmpty() ? buttons.last() : QStringLiteral("취소");
    };
}

QCoro::Task<int> check(const HostCommandLine &line, const PcConfig &config, QTextStream &out, QTextStream &err)
{
    // --dry-run and --yes are allowed only together with --clean-ghosts.
    const bool cleanGhosts = line.options.contains(QStringLiteral("clean-ghosts"));
    std::optional<bool> goAhead;
    if (cleanGhosts) {
        goAhead = confirmMode(line, err);
        if (!goAhead) {
            err << kUsage;
            co_return HostLibraryMaintenanceCommands::kExitUsage;
        }
    } else if (line.options.contains(QStringLiteral("dry-run")) || line.options.contains(QStringLiteral("yes"))) {
        err << "--dry-run and --yes belong to --clean-ghosts\n" << kUsage;
        co_return HostLibraryMaintenanceCommands::kExitUsage;
    }
    // positional[0] is "check"; anything after it is a usage error.
    if (line.positional.size() > 1) {
        err << kUsage;
        co_return HostLibraryMaintenanceCommands::kExitUsage;
    }

    HostSession session(config);
    auto loading = loadLibrary(session, config, out, err);
    std::optional<LoadedLibrary> loaded = co_await std::move(loading);
    if (!loaded)
        co_return HostLibraryMaintenanceCommands::kExitFailure;
    CloudMaintenanceController &maintenance = *loaded->maintenance;

    const bool orphans = line.options.contains(QStringLiteral("orphans"));
    // Orphans are gathered only when --orphans asks for them.
    const CloudMaintenanceController::CheckReport report = co_await maintenance._checkR2WarehouseReality(orphans);
    if (!report.ok) {
        err << "error: " << report.toast << "\n";
        co_return HostLibraryMaintenanceCommands::kExitFailure;
    }
    printLine(out, report.toast);
    printLine(out, QStringLiteral("corrected: compressed %1 rows, original %2 rows")
                       .arg(report.correctedCompressed)
                       .arg(report.correctedOriginal));
    if (orphans) {
        QStringList keys = report.orphans.keys();
        // Sorting gives a stable order, and the total bytes are summed in the same pass.
        std::sort(keys.begin(), keys.end());
        qint64 bytes = 0;
        for (const QString &key : std::as_const(keys)) {
            bytes += report.orphans.value(key);
            out << "orphan: " << key << "\t" << report.orphans.value(key) << "\n";
        }
        printLine(out, QStringLiteral("orphans: %1 objects, %2 bytes (%3)")
                           .arg(keys.size())
                           .arg(bytes)
                           .arg(CloudFormat::_formatBytes(bytes)));
    }
    if (!cleanGhosts)
        co_return HostLibraryMaintenanceCommands::kExitOk;

    // The handler must be set before the deletion asks. In a dry run it refuses every question, so
    // the ghosts are only listed.
    maintenance.setAskHandler(answering(*goAhead));
    const CloudMaintenanceController::GhostReport ghosts = co_await maintenance._deleteWarehouseGhostRows();
    for (const CloudMaintenanceController::GhostRow &ghost : ghosts.ghosts)
        out << "ghost: " << ghost.id << "\t" << ghost.displayName << "\n";
    if (!ghosts.classification.isEmpty())
        printLine(out, ghosts.classification);
    if (!ghosts.error.isEmpty()) {
        err << "error: " << ghosts.toast << "\n";
        // The partial count is shown only when something was actually deleted before the error.
        if (ghosts.deleted > 0)
            err << "deleted " << ghosts.deleted << " of " << ghosts.ghosts.size() << " before the failure\n";
        co_return HostLibraryMaintenanceCommands::kExitFailure;
    }
    // A dry run that found ghosts says nothing was deleted instead of showing the controller's
    // toast.
    if (!*goAhead && !ghosts.ghosts.isEmpty())
        printLine(out, QStringLiteral("dry run: nothing deleted"));
    else if (!ghosts.toast.isEmpty())
        printLine(out, ghosts.toast);
    co_return HostLibraryMaintenanceCommands::kExitOk;
}

QCoro::Task<int> deleteStored(const HostCommandLine &line, const PcConfig &config, bool originals, QTextStream &out,
                              QTextStream &err)
{
    const std::optional<bool> goAhead = confirmMode(line, err);
    // Confirmation is checked first, then any argument beyond the sub-command name is refused.
    if (!goAhead || line.positional.size() > 1) {
        err << kUsage;
        co_return HostLibraryMaintenanceCommands::kExitUsage;
    }
    HostSession session(config);
    auto loading = loadLibrary(session, config, out, err);
    std::optional<LoadedLibrary> loaded = co_await std::move(loading);
    if (!loaded)
        co_return HostLibraryMaintenanceCommands::kExitFailure;
    CloudMaintenanceController &maintenance = *loaded->maintenance;
    maintenance.setAskHandler(answering(*goAhead));

    // Both deletions return a DeletionReport with deleted and targets counts, for example "deleted
    // 3 of 10" on failure.
    auto deleting = originals ? maintenance._deleteAllBackedUpOriginalRawFiles() : maintenance._deleteAllCloudRawFiles();
    const CloudMaintenanceController::DeletionReport report = co_await std::move(deleting);
    if (!report.error.isEmpty()) {
        err << "error: " << report.toast << "\n";
        err << "deleted " << report.deleted << " of " << report.targets << " before the failure\n";
        co_return HostLibraryMaintenanceCommands::kExitFailure;
    }
    if (!*goAhead && report.targets > 0)
        printLine(out, QStringLiteral("dry run: nothing deleted"));
    else if (!report.toast.isEmpty())
        printLine(out, report.toast);
    co_return HostLibraryMaintenanceCommands::kExitOk;
}

QCoro::Task<int> process(const HostCommandLine &line, const PcConfig &config, QTextStream &out, QTextStream &err)
{
    const bool dryRun = line.options.contains(QStringLiteral("dry-run"));
    // Ids are every positional argument after "process". --dry-run needs no --yes here, since
    // process deletes nothing.
    const QStringList ids = line.positional.mid(1);
    HostSession session(config);
    auto loading = loadLibrary(session, config, out, err);
    std::optional<LoadedLibrary> loaded = co_await std::move(loading);
    if (!loaded)
        co_return HostLibraryMaintenanceCommands::kExitFailure;
    CloudTabController &library = *loaded->library;

    // The given ids become the selection, as taps on their cards would.
    QHash<QString, CloudMediaItem> pendingById;
    for (const CloudMediaItem &item : library.items()) {
        if (item.isPcPending() && !item.id.trimmed().isEmpty())
            pendingById.insert(item.id.trimmed(), item);
    }
    for (const QString &id : ids) {
        const auto found = pendingById.constFind(id.trimmed());
        if (found == pendingById.cend()) {
            out << "skipped: " << id << " (not a pending item of the library)\n";
            continue;
        }
        // Checking the selection first means an id given twice is not toggled back off.
        if (!library.pendingSelection().contains(id.trimmed()))
            library._togglePcPendingSelection(*found);
    }
    // Ids that were given but all skipped end the command. With no ids the selection is left as
    // loaded.
    if (!ids.isEmpty() && library.pendingSelection().isEmpty()) {
        err << "error: none of the given ids is a pending item\n";
        co_return HostLibraryMaintenanceCommands::kExitFailure;
    }

    CloudPendingTransfer transfer(library, *session.client);
    const QList<CloudMediaItem> targets = transfer.targets();
    printLine(out, QStringLiteral("targets: %1").arg(targets.size()));
    for (int i = 0; i < targets.size(); ++i) {
        out << "pending: " << targets.at(i).id << "\t" << targets.at(i).displayName() << "\t"
            << CloudPendingTransfer::localFileName(i + 1, targets.at(i)) << "\n";
    }
    out.flush();
    // A dry run stops after the listing. An empty target list also ends here with kExitOk.
    if (dryRun || targets.isEmpty()) {
        if (targets.isEmpty())
            printLine(out, QStringLiteral("PC에서 처리할 대기 원본이 없어요."));
        co_return HostLibraryMaintenanceCommands::kExitOk;
    }

    // The workspace's queue takes the hand-over from the bus, as in the window and in `serve`.
    PcCompressionQueue queue(*session.client, config.workerUrl, library.familyId());
    queue.setAutoConsume(true);
    // Job results are labelled with display names by trimmed id. An unknown id falls back to the
    // result file's name.
    QHash<QString, QString> names;
    for (const CloudMediaItem &item : targets)
        names.insert(item.id.trimmed(), item.displayName());
    QString lastStage;
    QObject::connect(&PcPendingProcessBus::instance(), &PcPendingProcessBus::taskOverlayChanges, &queue,
                     [&](const PcTaskOverlayState &state) {
                         if (!state.visible)
                             return;
                         // A stage is the overlay title plus the first line of its message. A
                         // repeated stage is printed once.
                         const QString stage = state.title + QStringLiteral(" · ") + state.message.section(QLatin1Char('\n'), 0, 0);
                         if (stage == lastStage)
                             return;
                         lastStage = stage;
                         printLine(out, QStringLiteral("stage: ") + stage);
                     });
    // Any failed job turns the exit code into kExitSomeFailed.
    int failedJobs = 0;
    QObject::connect(&queue, &PcCompressionQueue::jobFinished, &queue, [&](const PcCompressionJobResult &result) {
        const QString id = result.pendingRowId;
        const QString name = names.value(id, QFileInfo(result.file).fileName());
        if (result.ok) {
            printLine(out, QStringLiteral("done: ") + id + QLatin1Char(' ') + name);
        } else {
            ++failedJobs;
            printLine(out, QStringLiteral("failed: ") + id + QLatin1Char(' ') + name + QStringLiteral(": ") + result.reason());
        }
    });

    // Both handlers are connected before the hand-over starts, so no stage or job result is
    // missed.
    auto handing = transfer._downloadSelectedPcPendingAndProcess();
    const CloudPendingTransfer::Report report = co_await std::move(handing);
    if (!report.ok) {
        err << "error: " << report.toast << "\n";
        co_return HostLibraryMaintenanceCommands::kExitFailure;
    }
    printLine(out, report.toast);
    // The handed-over jobs keep running after the transfer reports, so the command waits for the
    // queue's run to finish.
    auto finished = qCoro(&queue, &PcCompressionQueue::runFinished);
    co_await std::move(finished);
    co_return failedJobs > 0 ? HostLibraryMaintenanceCommands::kExitSomeFailed : HostLibraryMaintenanceCommands::kExitOk;
}

QCoro::Task<int> dispatch(const HostCommandLine &line, const PcConfig &config, QTextStream &out, QTextStream &err)
{
    // An empty value when there is no positional argument. Anything not matched goes to process,
    // and handles() only passes the four known names.
    const QString sub = line.positional.value(0);
    if (sub == QLatin1String("check"))
        return check(line, config, out, err);
    if (sub == QLatin1String("delete-compressed"))
        return deleteStored(line, config, false, out, err);
    if (sub == QLatin1String("delete-originals"))
        return deleteStored(line, config, true, out, err);
    return process(line, config, out, err);
}

} // namespace

bool HostLibraryMaintenanceCommands::handles(const HostCommandLine &line)
{
    // Unlike HostLibraryCommand::handles, this also needs a known sub-command as the first
    // positional argument.
    return line.command == QLatin1String("library") && !line.positional.isEmpty()
           && subCommands().contains(line.positional.first());
}

QStringList HostLibraryMaintenanceCommands::flagNames()
{
    return {QStringLiteral("orphans"), QStringLiteral("clean-ghosts"), QStringLiteral("dry-run"), QStringLiteral("yes")};
}

const char *HostLibraryMaintenanceCommands::usage()
{
    return kUsage;
}

QCoro::Task<int> HostLibraryMaintenanceCommands::run(HostCommandLine line, PcConfig config, QTextStream &out,
                                                     QTextStream &err)
{
    // The lambda builds the task only when runReportingErrors calls it.
    auto command = [&]() -> QCoro::Task<int> { return dispatch(line, config, out, err); };
    co_return co_await HostSession::runReportingErrors(command, out, err);
}
