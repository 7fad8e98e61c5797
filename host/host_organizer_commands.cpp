/*
 * Implements the `organizer` subcommands with the same controller as the organizer page. `run`
 * wraps `organizer` in HostSession::runReportingErrors. `organizer` first checks the subcommand,
 * its argument count and its options, then restores the saved sign-in and builds a controller for
 * the family with auto scanning off. It loads the folder registry before it branches. `folders`,
 * `add`, `remove` and `clear` act on that registry; `list`, `thumbs` and `upload` scan one folder,
 * then print its items, wait for thumbnail jobs to drain, or hand the new files to uploadNewFiles.
 * Signal results are caught by lambdas connected before the awaited call that raises them.
 */
#include "host_organizer_commands.h"

#include "host_queue_report.h"
#include "host_session.h"

#include "core/pc_config.h"
#include "organizer/pc_media_organizer_controller.h"
#include "workspace/pc_compression_queue.h"
#include "workspace/tavlo_uploader_home_controller.h"
#include "workspace/uploader_workspace_rules.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

using Controller = PcMediaOrganizerController;

// Printed when `list`, `thumbs` or `upload` gets no FOLDER argument and the registry has no active
// folder.
const QString kNoFolder = QStringLiteral(
    "error: no folder given and none registered; register one with `tavlo_pc_uploader organizer add PATH`\n");

// A coroutine so that `organizer` can end with `co_return co_await usage(err)`; it writes the
// usage text and yields kExitUsage (2).
QCoro::Task<int> usage(QTextStream &err)
{
    err << HostOrganizerCommands::usageText();
    co_return HostOrganizerCommands::kExitUsage;
}

// Gives the word in the first column of a `thumbs` output line; the empty string after the switch
// covers a value outside the three enumerators.
QString outcomeWord(Controller::ThumbnailOutcome::Kind kind)
{
    switch (kind) {
    case Controller::ThumbnailOutcome::Kind::made:
        return QStringLiteral("made");
    case Controller::ThumbnailOutcome::Kind::cached:
        return QStringLiteral("cached");
    case Controller::ThumbnailOutcome::Kind::failed:
        return QStringLiteral("failed");
    }
    return QString();
}

// A folder named on the command line, as the registry writes folders.
QString folderArgument(const QString &text)
{
    // Trims first so surrounding blanks never reach the path; a relative name resolves against the
    // working directory, e.g. "videos" run from /home/u becomes /home/u/videos.
    return QFileInfo(text.trimmed()).absoluteFilePath();
}

// Whether the subcommand's positional arguments fit: `min` to `max` after the subcommand (-1: any).
bool argumentCountFits(const HostCommandLine &line, int min, int max)
{
    // Entry 0 is the subcommand itself, so it is not counted; `organizer remove A` has positional
    // {"remove", "A"}, count 1, which fits min 1 and max 1.
    const qsizetype count = line.positional.size() - 1;
    return count >= min && (max < 0 || count <= max);
}

// `organizer upload`: the folder's new videos, as "기본값으로 바로 처리" returns them, handed to the
// upload workspace with processNow; the run is followed like `upload`.
QCoro::Task<int> uploadNewFiles(Controller &controller, const QString &folder, std::optional<ExportPreset> preset,
                                bool dryRun, BackendClient &client, const PcConfig &config, const QString &familyId,
                                QTextStream &out, QTextStream &err)
{
    // Clears the selection first, so only this folder's items that are not yet uploaded end up
    // selected.
    controller._clearSelection();
    for (const PcOrganizerItem &item : controller.items()) {
        if (item.rootFolder == folder && !item.uploaded)
            controller._toggleItem(item.file);
    }
    // _returnSelectedFiles(true) is only called with at least one item selected; an empty
    // selection and an empty result both print "nothing new" and exit 0.
    const std::optional<PcMediaOrganizerResult> result =
        controller.selectionCount() > 0 ? controller._returnSelectedFiles(true) : std::nullopt;
    if (!result) {
        out << "nothing new in " << folder << "\n";
        co_return HostOrganizerCommands::kExitOk;
    }
    // A dry run prints size and path in the order of UploaderWorkspaceRules::sortBySize and
    // returns before any workspace is built.
    if (dryRun) {
        for (const QString &file : UploaderWorkspaceRules::sortBySize(result->files))
            out << "would upload\t" << QFileInfo(file).size() << "\t" << file << "\n";
        co_return HostOrganizerCommands::kExitOk;
    }

    // The workspace owns the queue that the report follows; thumbnails are switched off for this
    // run.
    TavloUploaderHomeController workspace(client, config.workerUrl, familyId);
    workspace.setThumbnailsEnabled(false);
    PcCompressionQueue &queue = workspace.queue();
    HostQueueReport report(queue, out);
    QString runError;
    // A runFailed message is kept; after the run, a non-empty one wins over the per-item outcome
    // and gives exit 1.
    QObject::connect(&queue, &PcCompressionQueue::runFailed, &workspace,
                     [&runError](const QString &message) { runError = message; });
    // The run's end is taken one turn later, once the run has unwound and raised what it raises.
    QTimer ended;
    ended.setSingleShot(true);
    ended.setInterval(0);
    QObject::connect(&queue, &PcCompressionQueue::runFinished, &ended, [&ended] { ended.start(); });
    auto runEnded = qCoro(&ended, &QTimer::timeout);
    // Any answer other than accepted ends with kExitFailure without waiting for a run.
    if (workspace.handOver(result, preset) != TavloUploaderHomeController::HandOver::accepted) {
        err << "error: the workspace did not take the files\n";
        co_return HostOrganizerCommands::kExitFailure;
    }
    // Resumes on the zero-interval timer's timeout, which is started by runFinished.
    co_await std::move(runEnded);
    if (!runError.isEmpty()) {
        // Clears the report's progress line so the error starts at the beginning of an empty line.
        report.progress().clear();
        err << "error: " << runError << "\n";
        co_return HostOrganizerCommands::kExitFailure;
    }
    // printOutcome yields the number of failed items; one or more gives kExitItemsFailed (3).
    const int failed = report.printOutcome();
    co_return failed > 0 ? HostOrganizerCommands::kExitItemsFailed : HostOrganizerCommands::kExitOk;
}

QCoro::Task<int> organizer(const HostCommandLine &line, const PcConfig &config, QTextStream &out, QTextStream &err)
{
    const QString sub = line.positional.value(0);
    // Accepted subcommands with their positional counts: `add` needs one or more paths, `remove`
    // exactly one folder, `list`, `thumbs` and `upload` at most one, the others none.
    const bool fits = (sub == QLatin1String("folders") && argumentCountFits(line, 0, 0)) ||
                      (sub == QLatin1String("add") && argumentCountFits(line, 1, -1)) ||
                      (sub == QLatin1String("remove") && argumentCountFits(line, 1, 1)) ||
                      (sub == QLatin1String("clear") && argumentCountFits(line, 0, 0)) ||
                      (sub == QLatin1String("list") && argumentCountFits(line, 0, 1)) ||
                      (sub == QLatin1String("thumbs") && argumentCountFits(line, 0, 1)) ||
                      (sub == QLatin1String("upload") && argumentCountFits(line, 0, 1));
    const bool uploading = sub == QLatin1String("upload");
    // `--all` is only valid with `list`, and `--dry-run` and `--preset` only with `upload`; any
    // other mix prints usage and exits 2.
    if (!fits || (line.options.contains(QStringLiteral("all")) && sub != QLatin1String("list")) ||
        (!uploading &&
         (line.options.contains(QStringLiteral("dry-run")) || line.options.contains(QStringLiteral("preset")))))
        co_return co_await usage(err);
    std::optional<ExportPreset> preset;
    // The preset is checked before signing in, so an unknown name ends as a usage error (2) with
    // no network work.
    if (uploading && line.options.contains(QStringLiteral("preset"))) {
        preset = HostQueueReport::presetFromOption(line.options.value(QStringLiteral("preset")));
        if (!preset) {
            err << HostQueueReport::unknownPresetText(line.options.value(QStringLiteral("preset")));
            co_return HostOrganizerCommands::kExitUsage;
        }
    }

    HostSession session(config);
    // A missing login ends the command with kExitFailure.
    const std::optional<PcLoginResult> login = co_await session.restoreSignIn(err);
    if (!login)
        co_return HostOrganizerCommands::kExitFailure;

    // Only `upload` needs a family id; the other subcommands go on with an empty one.
    if (uploading && login->familyId.isEmpty()) {
        err << HostQueueReport::noFamilyText();
        co_return HostOrganizerCommands::kExitFailure;
    }

    Controller controller(session.client, login->familyId);
    // Auto scanning is off, so the only scan started here is the explicit _scanFolder below;
    // thumbnails are on only for `thumbs`.
    controller.setAutoScan(false);
    controller.setThumbnailsEnabled(sub == QLatin1String("thumbs"));
    QStringList toasts;
    // Toasts are collected so that `add` can report the controller's last message when nothing was
    // registered.
    QObject::connect(&controller, &Controller::toast, &controller,
                     [&toasts](const QString &text, int) { toasts.append(text); });
    // folders() and activeFolder() below read the registry loaded here, so every branch comes
    // after this await.
    co_await controller.loadRegistry();

    // Prints every registered folder, the active one marked with "* ", the rest indented by two
    // spaces.
    if (sub == QLatin1String("folders")) {
        for (const QString &folder : controller.folders())
            out << (folder == controller.activeFolder() ? "* " : "  ") << folder << "\n";
        co_return HostOrganizerCommands::kExitOk;
    }

    if (sub == QLatin1String("add")) {
        QStringList added;
        QStringList already;
        // foldersRegistered splits the given paths into newly added and already registered; when
        // both lists stay empty, the last toast, or else a fixed fallback message, goes to err
        // with exit 1.
        QObject::connect(&controller, &Controller::foldersRegistered, &controller,
                         [&](const QStringList &isNew, const QStringList &wasThere) {
                             added = isNew;
                             already = wasThere;
                         });
        co_await controller._addDroppedFolders(line.positional.mid(1));
        if (added.isEmpty() && already.isEmpty()) {
            err << (toasts.isEmpty() ? QStringLiteral("등록할 영상 폴더를 찾지 못했어요.") : toasts.last()) << "\n";
            co_return HostOrganizerCommands::kExitFailure;
        }
        for (const QString &folder : std::as_const(added))
            out << "added: " << folder << "\n";
        for (const QString &folder : std::as_const(already))
            out << "already: " << folder << "\n";
        co_return HostOrganizerCommands::kExitOk;
    }

    if (sub == QLatin1String("remove")) {
        // The argument is first matched as written, then as an absolute path; registered "/data/v"
        // given as "v" from /data is not found as written, but folderArgument turns it into
        // "/data/v".
        const QString given = line.positional.at(1).trimmed();
        QString folder = controller.folders().contains(given) ? given : folderArgument(given);
        if (!controller.folders().contains(folder)) {
            err << "error: not a registered folder: " << given << "\n";
            co_return HostOrganizerCommands::kExitFailure;
        }
        co_await controller._removeFolder(folder);
        out << "removed: " << folder << "\n";
        co_return HostOrganizerCommands::kExitOk;
    }

    if (sub == QLatin1String("clear")) {
        // The count is read before clearing so the message can report it afterwards.
        const qsizetype count = controller.folders().size();
        controller._clearRegisteredFolders();
        out << "cleared: " << count << " folders\n";
        co_return HostOrganizerCommands::kExitOk;
    }

    // list, thumbs and upload: one folder, scanned from scratch; nothing is registered.
    const QString folder =
        line.positional.size() > 1 ? folderArgument(line.positional.at(1)) : controller.activeFolder();
    // Empty when no FOLDER was given and no folder is active.
    if (folder.isEmpty()) {
        err << kNoFolder;
        co_return HostOrganizerCommands::kExitFailure;
    }
    bool scanned = false;
    // Only the scanFinished for this exact folder sets `scanned`; if none arrives it stays false
    // and the scan counts as failed.
    QObject::connect(&controller, &Controller::scanFinished, &controller,
                     [&scanned, folder](const QString &path, bool ok) {
                         if (path == folder)
                             scanned = ok;
                     });
    int failed = 0;
    if (sub == QLatin1String("thumbs")) {
        // Each outcome becomes one tab-separated line, with newlines in the detail turned into
        // spaces; it is flushed at once so lines appear while other jobs still run.
        QObject::connect(&controller, &Controller::thumbnailFinished, &controller,
                         [&](const Controller::ThumbnailOutcome &outcome) {
                             if (outcome.kind == Controller::ThumbnailOutcome::Kind::failed)
                                 ++failed;
                             out << outcomeWord(outcome.kind) << "\t" << outcome.path << "\t"
                                 << QString(outcome.detail).replace(QLatin1Char('\n'), QLatin1Char(' ')) << "\n";
                             out.flush();
                         });
    }
    co_await controller._scanFolder(folder, true);
    // Falls back to "scan stopped" when the controller has no scan error text.
    if (!scanned) {
        err << "error: "
            << (controller.lastScanError().isEmpty() ? QStringLiteral("scan stopped") : controller.lastScanError())
            << "\n";
        co_return HostOrganizerCommands::kExitFailure;
    }

    if (sub == QLatin1String("thumbs")) {
        // Rechecks both running jobs and the queue after each thumbnailsIdle, so a wakeup with
        // work left waits again; when already idle it does not wait at all.
        while (controller.runningThumbnailJobs() > 0 || !controller.thumbnailQueue().isEmpty())
            co_await qCoro(&controller, &Controller::thumbnailsIdle);
        co_return failed > 0 ? HostOrganizerCommands::kExitItemsFailed : HostOrganizerCommands::kExitOk;
    }

    if (uploading)
        co_return co_await uploadNewFiles(controller, folder, preset, line.options.contains(QStringLiteral("dry-run")),
                                          *session.client, config, login->familyId, out, err);

    const bool all = line.options.contains(QStringLiteral("all"));
    int fresh = 0;
    int uploaded = 0;
    // Both kinds are counted, but uploaded items are printed only with `--all`; with 3 new and 2
    // uploaded and no `--all`, three rows print, then "3 new, 2 uploaded".
    for (const PcOrganizerItem &item : controller.items()) {
        if (item.rootFolder != folder)
            continue;
        item.uploaded ? ++uploaded : ++fresh;
        if (item.uploaded && !all)
            continue;
        out << (item.uploaded ? "uploaded" : "new") << "\t" << item.size << "\t"
            << Controller::_formatDate(item.modified) << "\t" << item.file << "\n";
    }
    out << fresh << " new, " << uploaded << " uploaded\n";
    co_return HostOrganizerCommands::kExitOk;
}

} // namespace

bool HostOrganizerCommands::handles(const QString &command)
{
    return command == QLatin1String("organizer");
}

// The organizer options returned as flags; `preset` is not among them.
QStringList HostOrganizerCommands::flagNames()
{
    return {QStringLiteral("all"), QStringLiteral("dry-run")};
}

QString HostOrganizerCommands::usageText()
{
    return QStringLiteral("usage: tavlo_pc_uploader organizer folders | add PATH... | remove FOLDER | clear\n"
                          "       tavlo_pc_uploader organizer list [FOLDER] [--all] | thumbs [FOLDER]\n"
                          "       tavlo_pc_uploader organizer upload [FOLDER] [--preset 720p|1080p|\"1080p HQ\"|1440p] "
                          "[--dry-run]\n");
}

QCoro::Task<int> HostOrganizerCommands::run(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err)
{
    // The lambda captures the by-value parameters of `run` by reference; they live in its
    // coroutine frame, which outlasts the awaited command.
    auto command = [&]() -> QCoro::Task<int> { return organizer(line, config, out, err); };
    co_return co_await HostSession::runReportingErrors(command, out, err);
}
