#include "host_organizer_commands.h"

#include "host_session.h"

#include "core/pc_config.h"
#include "organizer/pc_media_organizer_controller.h"

#include <QCoroSignal>
#include <QFileInfo>

#include <memory>
#include <optional>

namespace {

using Controller = PcMediaOrganizerController;

const QString kNoFolder = QStringLiteral(
    "error: no folder given and none registered; register one with `tavlo_pc_uploader organizer add PATH`\n");

QCoro::Task<int> usage(QTextStream &err)
{
    err << HostOrganizerCommands::usageText();
    co_return HostOrganizerCommands::kExitUsage;
}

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
    return QFileInfo(text.trimmed()).absoluteFilePath();
}

// Whether the subcommand's positional arguments fit: `min` to `max` after the subcommand (-1: any).
bool argumentCountFits(const HostCommandLine &line, int min, int max)
{
    const qsizetype count = line.positional.size() - 1;
    return count >= min && (max < 0 || count <= max);
}

QCoro::Task<int> organizer(const HostCommandLine &line, const PcConfig &config, QTextStream &out, QTextStream &err)
{
    const QString sub = line.positional.value(0);
    const bool fits = (sub == QLatin1String("folders") && argumentCountFits(line, 0, 0)) ||
                      (sub == QLatin1String("add") && argumentCountFits(line, 1, -1)) ||
                      (sub == QLatin1String("remove") && argumentCountFits(line, 1, 1)) ||
                      (sub == QLatin1String("clear") && argumentCountFits(line, 0, 0)) ||
                      (sub == QLatin1String("list") && argumentCountFits(line, 0, 1)) ||
                      (sub == QLatin1String("thumbs") && argumentCountFits(line, 0, 1));
    if (!fits || (line.options.contains(QStringLiteral("all")) && sub != QLatin1String("list")))
        co_return co_await usage(err);

    HostSession session(config);
    const std::optional<PcLoginResult> login = co_await session.restoreSignIn(err);
    if (!login)
        co_return HostOrganizerCommands::kExitFailure;

    Controller controller(session.client, login->familyId);
    controller.setAutoScan(false);
    controller.setThumbnailsEnabled(sub == QLatin1String("thumbs"));
    QStringList toasts;
    QObject::connect(&controller, &Controller::toast, &controller,
                     [&toasts](const QString &text, int) { toasts.append(text); });
    co_await controller.loadRegistry();

    if (sub == QLatin1String("folders")) {
        for (const QString &folder : controller.folders())
            out << (folder == controller.activeFolder() ? "* " : "  ") << folder << "\n";
        co_return HostOrganizerCommands::kExitOk;
    }

    if (sub == QLatin1String("add")) {
        QStringList added;
        QStringList already;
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
        const qsizetype count = controller.folders().size();
        controller._clearRegisteredFolders();
        out << "cleared: " << count << " folders\n";
        co_return HostOrganizerCommands::kExitOk;
    }

    // list and thumbs: one folder, scanned from scratch; nothing is registered.
    const QString folder =
        line.positional.size() > 1 ? folderArgument(line.positional.at(1)) : controller.activeFolder();
    if (folder.isEmpty()) {
        err << kNoFolder;
        co_return HostOrganizerCommands::kExitFailure;
    }
    bool scanned = false;
    QObject::connect(&controller, &Controller::scanFinished, &controller,
                     [&scanned, folder](const QString &path, bool ok) {
                         if (path == folder)
                             scanned = ok;
                     });
    int failed = 0;
    if (sub == QLatin1String("thumbs")) {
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
    if (!scanned) {
        err << "error: "
            << (controller.lastScanError().isEmpty() ? QStringLiteral("scan stopped") : controller.lastScanError())
            << "\n";
        co_return HostOrganizerCommands::kExitFailure;
    }

    if (sub == QLatin1String("thumbs")) {
        while (controller.runningThumbnailJobs() > 0 || !controller.thumbnailQueue().isEmpty())
            co_await qCoro(&controller, &Controller::thumbnailsIdle);
        co_return failed > 0 ? HostOrganizerCommands::kExitItemsFailed : HostOrganizerCommands::kExitOk;
    }

    const bool all = line.options.contains(QStringLiteral("all"));
    int fresh = 0;
    int uploaded = 0;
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

QStringList HostOrganizerCommands::flagNames()
{
    return {QStringLiteral("all")};
}

QString HostOrganizerCommands::usageText()
{
    return QStringLiteral("usage: tavlo_pc_uploader organizer folders | add PATH... | remove FOLDER | clear\n"
                          "       tavlo_pc_uploader organizer list [FOLDER] [--all] | thumbs [FOLDER]\n");
}

QCoro::Task<int> HostOrganizerCommands::run(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err)
{
    auto command = [&]() -> QCoro::Task<int> { return organizer(line, config, out, err); };
    co_return co_await HostSession::runReportingErrors(command, out, err);
}
