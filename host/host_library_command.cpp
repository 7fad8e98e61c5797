/*
 * Runs the `library` command. It checks the filter and flags, then finds the family: from the
 * saved sign-in, or with --offline from the vault's last active account. It builds a
 * CloudTabController for that family, restores the ledger cache and, unless offline, runs one full
 * sync. It then prints the entries and figures as text or as one compact JSON object. With --watch
 * it binds live changes and prints one line per reloadFinished until HostStopSignal asks to stop,
 * then tears the controller down. run wraps everything in HostSession::runReportingErrors.
 */
#include "host_library_command.h"

#include "host_session.h"
#include "host_stop_signal.h"

#include "accounts/pc_account_vault.h"
#include "cloud/cloud_format.h"
#include "cloud/cloud_tab_controller.h"
#include "core/pc_config.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <optional>

namespace {

// Printed after every usage error, which ends with kExitUsage.
const char *const kUsage =
    "usage: tavlo_pc_uploader library [--filter all|cloudRaw|originalRaw|feedFile|pcPending] [--json] "
    "[--offline] [--watch]\n"
    "       tavlo_pc_uploader library play-check [--filter all|cloudRaw|originalRaw|feedFile|pcPending] ID...\n";

QString entryKind(const CloudMediaEntry &entry)
{
    // An album is reported as an album whatever media its cover is.
    if (entry.isAlbum())
        return QStringLiteral("album");
    return entry.cover().isVideo() ? QStringLiteral("video") : QStringLiteral("photo");
}

QString badgeText(const CloudMediaEntry &entry)
{
    // Empty when the cover has no storage parts; the text output shows "-" instead.
    return CloudFormat::storageBadgeParts(entry.cover()).join(QStringLiteral(" | "));
}

QJsonObject countsObject(const CloudTabController &controller)
{
    QJsonObject counts;
    // Every filter is counted, not only the chosen one, under the same keys that --filter accepts.
    for (CloudFilter filter : CloudFilterInfo::values())
        counts.insert(CloudFilterInfo::key(filter), controller.chipCount(filter));
    return counts;
}

QJsonObject figuresObject(const CloudHeaderFigures &figures)
{
    // Pairs the raw number with its formatted text, so scripts get both.
    auto figure = [](qint64 value, const QString &shown) {
        return QJsonObject{{QStringLiteral("value"), value}, {QStringLiteral("shown"), shown}};
    };
    return QJsonObject{
        {QStringLiteral("items"), figure(figures.itemCount, figures.itemCountText())},
        {QStringLiteral("cloud_raw_bytes"), figure(figures.cloudRawBytes, figures.cloudRawText())},
        {QStringLiteral("original_raw_bytes"), figure(figures.originalRawBytes, figures.originalRawText())},
        {QStringLiteral("feed_file_bytes"), figure(figures.feedFileBytes, figures.feedFileText())},
        {QStringLiteral("other_file_bytes"), figure(figures.otherFileBytes, figures.otherFileText())},
    };
}

QString countsLine(const CloudTabController &controller)
{
    QStringList parts;
    // Same counts as countsObject, as space-separated key=count pairs such as "all=12 cloudRaw=3".
    for (CloudFilter filter : CloudFilterInfo::values())
        parts << CloudFilterInfo::key(filter) + QLatin1Char('=') + QString::number(controller.chipCount(filter));
    return parts.join(QLatin1Char(' '));
}

void printFacts(const CloudTabController &controller, std::optional<int> cached, bool json, QTextStream &out)
{
    // Visible entries follow the filter tapped in library, while items() below counts every loaded
    // item.
    const QList<CloudMediaEntry> &entries = controller._visibleEntries();
    if (json) {
        QJsonArray list;
        for (const CloudMediaEntry &entry : entries) {
            list.append(QJsonObject{{QStringLiteral("identity"), entry.identity()},
                                    {QStringLiteral("kind"), entryKind(entry)},
                                    {QStringLiteral("date"), CloudFormat::_formatDate(entry.cover().taken_at)},
                                    {QStringLiteral("display_name"), entry.cover().displayName()},
                                    {QStringLiteral("badge"), badgeText(entry)}});
        }
        QJsonObject object{{QStringLiteral("source"), controller.source()},
                           {QStringLiteral("cache"), cached ? QJsonValue(*cached) : QJsonValue(QJsonValue::Null)},
                           {QStringLiteral("filter"), CloudFilterInfo::key(controller.filter())},
                           {QStringLiteral("items"), int(controller.items().size())},
                           {QStringLiteral("counts"), countsObject(controller)},
                           {QStringLiteral("figures"), figuresObject(controller.figures())},
                           {QStringLiteral("entries"), list}};
        // The key appears only when the last load left an error.
        if (!controller.errorText().isEmpty())
            object.insert(QStringLiteral("error"), controller.errorText());
        // Compact output keeps the whole document on one line, one object per run.
        out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << "\n";
        out.flush();
        return;
    }
    const CloudHeaderFigures &figures = controller.figures();
    out << "items: " << controller.items().size() << "\n";
    out << "counts: " << countsLine(controller) << "\n";
    out << "figures: items=" << figures.itemCount << " (" << figures.itemCountText() << ")"
        << " cloudRaw=" << figures.cloudRawBytes << " (" << figures.cloudRawText() << ")"
        << " originalRaw=" << figures.originalRawBytes << " (" << figures.originalRawText() << ")"
        << " feedFile=" << figures.feedFileBytes << " (" << figures.feedFileText() << ")"
        << " otherFile=" << figures.otherFileBytes << " (" << figures.otherFileText() << ")\n";
    out << "entries: " << entries.size() << "\n";
    for (const CloudMediaEntry &entry : entries) {
        const QString badge = badgeText(entry);
        out << entry.identity() << "\t" << entryKind(entry) << "\t" << CloudFormat::_formatDate(entry.cover().taken_at)
            << "\t" << entry.cover().displayName() << "\t" << (badge.isEmpty() ? QStringLiteral("-") : badge) << "\n";
    }
    out.flush();
}

// The family of the account that was active last, read from the vault alone (no network).
QCoro::Task<std::optional<QString>> offlineFamilyId(PcAccountVault &vault, QTextStream &err)
{
    // An empty user id matches no account, so the loop then falls through to the sign-in hint.
    const QString userId = co_await vault.loadActiveUserId();
    const QList<PcSavedAccount> accounts = co_await vault.loadAccounts();
    for (const PcSavedAccount &account : accounts) {
        if (!userId.isEmpty() && account.userId == userId)
            co_return account.familyId;
    }
    err << "error: no account is signed in on this PC. Sign in first:\n"
           "  tavlo_pc_uploader login --email ADDRESS --password-stdin\n";
    co_return std::nullopt;
}

QCoro::Task<int> library(const HostCommandLine &line, const PcConfig &config, QTextStream &out, QTextStream &err)
{
    // The filter is checked before any other option, and its own message comes before the usage.
    const std::optional<CloudFilter> chosen = HostLibraryCommand::filterOption(line, err);
    if (!chosen) {
        err << kUsage;
        co_return HostLibraryCommand::kExitUsage;
    }
    const CloudFilter filter = *chosen;
    const bool json = line.options.contains(QStringLiteral("json"));
    const bool offline = line.options.contains(QStringLiteral("offline"));
    const bool watch = line.options.contains(QStringLiteral("watch"));
    // library takes no positional arguments. The exclusion message is added only when both flags
    // are given.
    if (!line.positional.isEmpty() || (offline && watch)) {
        err << (offline && watch ? "--offline and --watch exclude each other\n" : "") << kUsage;
        co_return HostLibraryCommand::kExitUsage;
    }

    HostSession session(config);
    QString familyId;
    if (offline) {
        // The task is kept in a variable and moved into co_await.
        auto finding = offlineFamilyId(*session.vault, err);
        const std::optional<QString> found = co_await std::move(finding);
        if (!found)
            co_return HostLibraryCommand::kExitFailure;
        familyId = *found;
    } else {
        auto open = session.restoreSignIn(err);
        const std::optional<PcLoginResult> result = co_await std::move(open);
        if (!result)
            co_return HostLibraryCommand::kExitFailure;
        familyId = result->familyId;
    }
    // A blank or whitespace-only family id is refused on both the offline and signed-in paths.
    if (familyId.trimmed().isEmpty()) {
        err << "error: the signed-in account is a processing-server account without a family library\n";
        co_return HostLibraryCommand::kExitFailure;
    }

    CloudTabController controller(*session.client, familyId, config.workerUrl);
    // The filter is applied before the cache is restored, so the visible entries already follow
    // it.
    controller._handleFilterTap(filter);
    controller.closeStorageMenu();

    const bool restored = co_await controller._restoreLocalCache();
    // The cache size is taken right after the restore and before any sync, so it counts only what
    // came from the cache.
    const std::optional<int> cached = restored ? std::optional<int>(int(controller.items().size())) : std::nullopt;
    if (!json) {
        // Text mode reports the cache at once. JSON carries it inside the final object instead.
        out << (cached ? QStringLiteral("cache: %1 items").arg(*cached) : QStringLiteral("cache: none")) << "\n";
        out.flush();
    }
    if (offline) {
        // Offline never syncs, so without a cache there is nothing to print.
        if (!restored) {
            err << "error: no usable ledger cache\n";
            co_return HostLibraryCommand::kExitFailure;
        }
        printFacts(controller, cached, json, out);
        co_return HostLibraryCommand::kExitOk;
    }

    co_await controller._fullSync(false);
    // Failure is read from errorText, not from the sync's result.
    const bool failed = !controller.errorText().isEmpty();
    if (failed)
        err << "error: reload failed: " << controller.errorText() << "\n";
    err.flush();
    // Facts are printed even after a failed reload, which still exits with kExitFailure.
    printFacts(controller, cached, json, out);
    if (failed || !watch)
        co_return failed ? HostLibraryCommand::kExitFailure : HostLibraryCommand::kExitOk;

    // Watching: every burst of live changes of the family reloads once more (debounced).
    QObject::connect(&controller, &CloudTabController::reloadFinished, &controller,
                     [&](bool ok, int itemCount, const QString &error) {
                         if (json) {
                             QJsonObject object{{QStringLiteral("reload"), ok},
                                                {QStringLiteral("items"), itemCount},
                                                {QStringLiteral("entries"), int(controller._visibleEntries().size())},
                                                {QStringLiteral("counts"), countsObject(controller)}};
                             if (!ok)
                                 object.insert(QStringLiteral("error"), error);
                             out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << "\n";
                         } else if (ok) {
                             out << "reload: items=" << itemCount << " entries=" << controller._visibleEntries().size()
                                 << " " << countsLine(controller) << "\n";
                         } else {
                             out << "reload: failed: " << error << "\n";
                         }
                         out.flush();
                     });
    // Live binding starts only after the handler is connected, so every reload it triggers is
    // reported.
    controller._bindMediaItemsRealtime();
    out << "watching: live changes of the family (Ctrl+C stops)\n";
    out.flush();
    HostStopSignal &stop = HostStopSignal::instance();
    // Checking requested() first means a stop that already happened does not leave the coroutine
    // waiting forever.
    if (!stop.requested())
        co_await qCoro(&stop, &HostStopSignal::stopRequested);
    // The controller is torn down before the command returns.
    controller.teardown();
    co_return HostLibraryCommand::kExitOk;
}

} // namespace

bool HostLibraryCommand::handles(const QString &command)
{
    return command == QLatin1String("library");
}

std::optional<CloudFilter> HostLibraryCommand::filterOption(const HostCommandLine &line, QTextStream &err)
{
    // Without --filter every item is shown.
    if (!line.options.contains(QStringLiteral("filter")))
        return CloudFilter::all;
    const std::optional<CloudFilter> chosen = CloudFilterInfo::fromKey(line.options.value(QStringLiteral("filter")));
    // Only the reason is written here; callers add the usage themselves.
    if (!chosen)
        err << "unknown --filter " << line.options.value(QStringLiteral("filter"))
            << " (all, cloudRaw, originalRaw, feedFile or pcPending)\n";
    return chosen;
}

QStringList HostLibraryCommand::flagNames()
{
    return {QStringLiteral("json"), QStringLiteral("offline"), QStringLiteral("watch")};
}

QCoro::Task<int> HostLibraryCommand::run(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err)
{
    // runReportingErrors gets a callable that builds the task.
    auto command = [&]() -> QCoro::Task<int> { return library(line, config, out, err); };
    co_return co_await HostSession::runReportingErrors(command, out, err);
}
