/*
 * Runs the "backup" command. It checks the options and the target folder, restores the saved
 * sign-in, takes a per-family lock unless this is a dry run, then lets BackupController fetch
 * every item of one kind into the folder. Each finished item is counted by outcome and reported at
 * once, as a JSON line or a text line, and a summary follows. A stop request cancels the
 * controller. The exit code tells apart usage errors, a run that could not start, a run with
 * failed or stopped items, and success.
 */
#include "host_backup_command.h"

#include "host_session.h"
#include "host_stop_signal.h"

#include "backup/backup_controller.h"
#include "backup/backup_target.h"
#include "core/pc_config.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

#include <memory>
#include <optional>

namespace {

// The status prefix of a run that could not be prepared; it labels a family-id problem here and
// marks a run that never started when statusText begins with it.
const QString kPreparationFailed = QStringLiteral("백업 준비 실패 · ");

// Tallies filled by the itemFinished handler; they feed the summary and decide between the success
// and failed-items exit codes.
struct Counts
{
    int downloaded = 0;
    int present = 0;
    int wouldDownload = 0;
    int failed = 0;
};

QString outcomeWord(BackupItemResult::Outcome outcome)
{
    switch (outcome) {
    case BackupItemResult::Outcome::downloaded:
        return QStringLiteral("downloaded");
    case BackupItemResult::Outcome::present:
        return QStringLiteral("present");
    case BackupItemResult::Outcome::wouldDownload:
        return QStringLiteral("would download");
    case BackupItemResult::Outcome::failed:
        return QStringLiteral("failed");
    }
    // Reached only for a value outside the four cases, which gives an empty word.
    return QString();
}

QString md5Word(BackupItemResult::Md5Check check)
{
    // Every check other than match reads "size only"; callers ask only when the check is not
    // notChecked.
    return check == BackupItemResult::Md5Check::match ? QStringLiteral("md5 ok") : QStringLiteral("size only");
}

QString jsonLine(const QJsonObject &object)
{
    // Compact output keeps each object on one line, so every report is a single JSON line.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QCoro::Task<int> backup(const HostCommandLine &line, const PcConfig &config, QTextStream &out, QTextStream &err)
{
    const QString to = line.options.value(QStringLiteral("to")).trimmed();
    // A missing or blank --to, or any positional argument, prints the usage and gives the usage
    // code.
    if (to.isEmpty() || !line.positional.isEmpty()) {
        err << "usage: tavlo_pc_uploader backup --to FOLDER [--kind original|compressed] [--dry-run] [--verify-md5] [--json]\n";
        co_return HostBackupCommand::kExitUsage;
    }
    // Without --kind, originals are backed up; an unknown kind word gives the usage code.
    BackupKind kind = BackupKind::original;
    if (line.options.contains(QStringLiteral("kind"))) {
        const std::optional<BackupKind> chosen = BackupKindInfo::fromOption(line.options.value(QStringLiteral("kind")));
        if (!chosen) {
            err << "unknown --kind " << line.options.value(QStringLiteral("kind")) << " (original or compressed)\n";
            co_return HostBackupCommand::kExitUsage;
        }
        kind = *chosen;
    }
    const bool dryRun = line.options.contains(QStringLiteral("dry-run"));
    const bool json = line.options.contains(QStringLiteral("json"));
    const bool verifyMd5 = line.options.contains(QStringLiteral("verify-md5"));
    // Never created here: an unmounted network share must not turn into a folder on the local disk.
    const QFileInfo target(to);
    // A missing path, or a path that names a file, fails with exit code 1 before any sign-in.
    if (!target.isDir()) {
        err << "error: " << to << " is not an existing folder\n";
        co_return HostBackupCommand::kExitFailure;
    }
    const QString folder = target.absoluteFilePath();

    HostSession session(config);
    // restoreSignIn reports its own problems on err, so an empty result only needs the failure
    // code here.
    auto open = session.restoreSignIn(err);
    const std::optional<PcLoginResult> result = co_await std::move(open);
    if (!result)
        co_return HostBackupCommand::kExitFailure;
    // An empty family id means a processing-server account, which has no family tree to back up.
    if (result->familyId.isEmpty()) {
        err << "error: the signed-in account is a processing-server account without a family; sign in with a "
               "family member's account to back up\n";
        co_return HostBackupCommand::kExitFailure;
    }
    const QString familyId = result->familyId;
    // The family id is checked before it is used to build folder names below.
    if (const QString problem = BackupTarget::familyIdProblem(familyId); !problem.isEmpty()) {
        err << "error: " << kPreparationFailed << problem << "\n";
        co_return HostBackupCommand::kExitFailure;
    }

    // One run per family tree: a second one would fetch the same files into the same names.
    std::unique_ptr<QLockFile> lock;
    // A dry run creates no folder and takes no lock, so it can run beside a real backup.
    if (!dryRun) {
        const QString familyFolder = BackupTarget::familyFolder(folder, familyId);
        if (!QDir().mkpath(familyFolder)) {
            err << "error: cannot create " << familyFolder << "\n";
            co_return HostBackupCommand::kExitFailure;
        }
        // The unique_ptr keeps the lock held until this coroutine's frame ends, whatever way the
        // command returns.
        lock = std::make_unique<QLockFile>(QDir(familyFolder).filePath(QStringLiteral(".tavlo-backup.lock")));
        // Only a lock whose process is gone is stale; a long backup keeps its lock however old.
        lock->setStaleLockTime(0);
        // A zero timeout means no waiting: a lock held by a live process fails at once.
        if (!lock->tryLock(0)) {
            err << "error: another backup is running into " << familyFolder << "\n";
            co_return HostBackupCommand::kExitFailure;
        }
    }

    const BackupKindInfo &info = BackupKindInfo::of(kind);
    const QString kindFolder = BackupTarget::kindFolder(folder, familyId, kind);
    // The header names the kind and the destination before any item line, as JSON or as text.
    if (json) {
        out << jsonLine(QJsonObject{{QStringLiteral("backup"), info.option},
                                    {QStringLiteral("folder"), kindFolder},
                                    {QStringLiteral("dry_run"), dryRun}})
            << "\n";
    } else {
        out << "backup: " << info.word << " → " << kindFolder << "\n";
    }
    // Flushed so a watching script sees the header before downloads start.
    out.flush();

    BackupController controller(*session.client, config.workerUrl, familyId);
    controller.setDryRun(dryRun);
    controller.setVerifyMd5(verifyMd5);
    controller._changeKind(kind);
    Counts counts;
    // The controller is the connection's context, so the handler, which uses this frame's counts
    // and out, goes away with the controller.
    QObject::connect(&controller, &BackupController::itemFinished, &controller, [&](const BackupItemResult &item) {
        switch (item.outcome) {
        case BackupItemResult::Outcome::downloaded:
            ++counts.downloaded;
            break;
        case BackupItemResult::Outcome::present:
            ++counts.present;
            break;
        case BackupItemResult::Outcome::wouldDownload:
            ++counts.wouldDownload;
            break;
        case BackupItemResult::Outcome::failed:
            ++counts.failed;
            break;
        }
        if (json) {
            QJsonObject object{{QStringLiteral("index"), item.index},    {QStringLiteral("total"), item.total},
                               {QStringLiteral("outcome"), outcomeWord(item.outcome)},
                               {QStringLiteral("file"), item.fileName}, {QStringLiteral("path"), item.path},
                               {QStringLiteral("key"), item.key},       {QStringLiteral("bytes"), item.bytes}};
            // "error" appears only for failed items and "md5" only when a check was made.
            if (item.outcome == BackupItemResult::Outcome::failed)
                object.insert(QStringLiteral("error"), item.error);
            if (item.md5 != BackupItemResult::Md5Check::notChecked)
                object.insert(QStringLiteral("md5"), md5Word(item.md5));
            out << jsonLine(object) << "\n";
        } else {
            out << "[" << item.index << "/" << item.total << "] " << outcomeWord(item.outcome) << " " << item.fileName;
            // A failed item shows its error; any other shows its bytes, plus the md5 word when a
            // check was made.
            if (item.outcome == BackupItemResult::Outcome::failed)
                out << ": " << item.error << "\n";
            else if (item.md5 != BackupItemResult::Md5Check::notChecked)
                out << " (" << item.bytes << " bytes, " << md5Word(item.md5) << ")\n";
            else
                out << " (" << item.bytes << " bytes)\n";
        }
        out.flush();
    });
    // A stop arriving during the download asks the controller to cancel; one that came earlier is
    // caught by the check below, which returns before anything starts.
    QObject::connect(&HostStopSignal::instance(), &HostStopSignal::stopRequested, &controller,
                     &BackupController::_requestCancel);

    if (HostStopSignal::instance().requested())
        co_return HostBackupCommand::kExitItemsFailed;
    auto running = controller._downloadAll(folder);
    co_await std::move(running);

    const QString status = controller.statusText();
    // A status starting with the preparation prefix means the run never started: text mode prints
    // it on err, and both modes exit with the failure code.
    const bool notStarted = status.startsWith(kPreparationFailed);
    const int total = controller.total();
    if (json) {
        out << jsonLine(QJsonObject{{QStringLiteral("summary"), true},
                                    {QStringLiteral("status"), status},
                                    {QStringLiteral("total"), total},
                                    {QStringLiteral("downloaded"), counts.downloaded},
                                    {QStringLiteral("present"), counts.present},
                                    {QStringLiteral("would_download"), counts.wouldDownload},
                                    {QStringLiteral("failed"), counts.failed},
                                    {QStringLiteral("stopped"), controller.stopRequested()}})
            << "\n";
    } else if (notStarted) {
        err << "error: " << status << "\n";
    } else {
        out << status << "\n";
        out << "total " << total << " · downloaded " << counts.downloaded << " · present " << counts.present;
        if (dryRun)
            out << " · would download " << counts.wouldDownload;
        out << " · failed " << counts.failed << "\n";
    }
    if (notStarted)
        co_return HostBackupCommand::kExitFailure;
    // Any failed item or a stop gives the failed-items code; in a dry run, items that would be
    // downloaded do not count as failures.
    if (counts.failed > 0 || controller.stopRequested())
        co_return HostBackupCommand::kExitItemsFailed;
    co_return HostBackupCommand::kExitOk;
}

} // namespace

bool HostBackupCommand::handles(const QString &command)
{
    return command == QLatin1String("backup");
}

QStringList HostBackupCommand::flagNames()
{
    return {QStringLiteral("dry-run"), QStringLiteral("json"), QStringLiteral("verify-md5")};
}

QCoro::Task<int> HostBackupCommand::run(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err)
{
    // The lambda captures run's by-value parameters by reference; they live in run's frame for as
    // long as runReportingErrors is awaited.
    auto command = [&]() -> QCoro::Task<int> { return backup(line, config, out, err); };
    auto running = HostSession::runReportingErrors(command, out, err);
    co_return co_await std::move(running);
}
