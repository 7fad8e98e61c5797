/*
 * Implements `serve` and `upload` for use without a window. `run` dispatches on line.command
 * inside HostSession::runReportingErrors; any other command yields kExitUsage without output.
 * `serve` restores sign-in, requires a server key in the settings, awaits a first heartbeat and
 * stops when the server row is missing. It then runs a HostServeLoop over an auto-consuming
 * compression queue and pending gate until the loop finishes; meanwhile periodic heartbeats keep
 * printing and can stop the loop. `upload` checks its preset and files before signing in, then
 * compresses the list once through PcCompressionQueue and prints each job's outcome.
 */
#include "host_processing_commands.h"

#include "host_heartbeat_report.h"
#include "host_progress_line.h"
#include "host_queue_report.h"
#include "host_serve_loop.h"
#include "host_session.h"
#include "host_stop_signal.h"

#include "accounts/pc_account_vault.h"
#include "accounts/pc_boot_decision.h"
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_app_services.h"
#include "core/pc_config.h"
#include "core/pc_error.h"
#include "core/pc_settings_store.h"
#include "server/pc_auto_pending_gate.h"
#include "server/pc_server_heartbeat.h"
#include "workspace/export_preset.h"
#include "workspace/pc_compression_queue.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QMap>

#include <chrono>
#include <optional>

namespace {

QCoro::Task<int> usage()
{
    // Yields kExitUsage and writes nothing.
    co_return HostProcessingCommands::kExitUsage;
}

QCoro::Task<int> serve(const HostCommandLine &line, const PcConfig &config, QTextStream &out, QTextStream &err)
{
    HostSession session(config);
    const std::optional<PcLoginResult> result = co_await session.restoreSignIn(err);
    if (!result)
        co_return HostProcessingCommands::kExitFailure;

    // Trimmed, so a key made only of blanks counts as missing.
    const QString serverKey = session.settings->value(PcBootDecision::kServerKeySetting).trimmed();
    if (serverKey.isEmpty()) {
        err << "error: this PC is not a processing server of any family (no server key).\n"
               "Sign in with the family's worker account (tavlo_pc_uploader login ...), or register this PC\n"
               "as a server in the window's \"처리 서버\" page, then run serve again.\n";
        co_return HostProcessingCommands::kExitFailure;
    }
    const std::optional<BackendUser> user = session.client->auth().currentUser();
    // The email is left empty when no current user is known.
    out << "serving as " << (user ? user->email : QString()) << " with server key " << serverKey << "\n";
    out.flush();

    // This PC's row is alive before the intake claims anything, and stays so while it serves.
    PcServerHeartbeat heartbeat(*session.client, *session.settings);
    // Optional period; "30" gives a 30 s period, while "0", "-5" or "abc" end with exit 2.
    if (const QString seconds = line.options.value(QStringLiteral("heartbeat-seconds")); !seconds.isEmpty()) {
        bool ok = false;
        const int value = seconds.toInt(&ok);
        if (!ok || value < 1) {
            err << "--heartbeat-seconds needs a whole number of seconds above 0\n";
            co_return HostProcessingCommands::kExitUsage;
        }
        heartbeat.setPeriod(std::chrono::seconds(value));
    }
    HostHeartbeatReport report;
    HostProgressLine progress(out, HostProgressLine::stdoutIsTerminal());
    // Writes through progress.lines(), so any progress line is erased before the heartbeat lines.
    const auto printBeat = [&](const PcServerHeartbeat::Outcome &outcome) {
        for (const QString &text : report.linesFor(outcome, heartbeat.device()))
            progress.lines() << text << "\n";
        out.flush();
    };
    auto firstBeat = heartbeat._heartbeat();
    const PcServerHeartbeat::Outcome first = co_await std::move(firstBeat);
    printBeat(first);
    // A missing row on the first beat ends with exit 1 before the queue, gate or loop exist.
    if (first.result == PcServerHeartbeat::Result::noRow) {
        err << HostHeartbeatReport::rowMissingMessage(serverKey);
        co_return HostProcessingCommands::kExitFailure;
    }

    PcCompressionQueue queue(*session.client, config.workerUrl, result->familyId);
    queue.setAutoConsume(true);
    PcAutoPendingGate gate(*session.client, *session.settings, config.workerUrl);
    const bool once = line.options.contains(QStringLiteral("once"));
    progress.follow(queue);
    HostServeLoop loop(*session.client, gate, queue, serverKey, once, out, &progress);
    QObject::connect(&HostStopSignal::instance(), &HostStopSignal::stopRequested, &loop, &HostServeLoop::requestStop);
    // Checked after connecting, so a stop requested before or during setup still ends early, with
    // exit 0.
    if (HostStopSignal::instance().requested())
        co_return HostProcessingCommands::kExitOk;

    bool rowGone = false;
    // The rowGone guard reports a missing row only once and stops the loop; it also turns the
    // final code into kExitFailure, whatever code the loop gave.
    QObject::connect(&heartbeat, &PcServerHeartbeat::beaten, &loop, [&](const PcServerHeartbeat::Outcome &outcome) {
        printBeat(outcome);
        if (outcome.result == PcServerHeartbeat::Result::noRow && !rowGone) {
            rowGone = true;
            err << HostHeartbeatReport::rowMissingMessage(serverKey);
            err.flush();
            loop.requestStop();
        }
    });

    // The awaiter on `finished` is set up before the loop and heartbeat are started.
    auto finished = qCoro(&loop, &HostServeLoop::finished);
    loop.start();
    heartbeat.start(false);
    const int code = co_await std::move(finished);
    // Heartbeats stop only after the loop has finished.
    heartbeat.stop();
    co_return rowGone ? HostProcessingCommands::kExitFailure : code;
}

QCoro::Task<int> upload(const HostCommandLine &line, const PcConfig &config, QTextStream &out, QTextStream &err)
{
    // Here every positional entry is a file; the command name is held in line.command.
    if (line.positional.isEmpty()) {
        err << "upload needs one or more FILE arguments\n";
        co_return HostProcessingCommands::kExitUsage;
    }
    // Without `--preset` the edit settings keep their defaults.
    PcWorkspaceEditSettings edit;
    if (line.options.contains(QStringLiteral("preset"))) {
        const std::optional<ExportPreset> preset =
            HostQueueReport::presetFromOption(line.options.value(QStringLiteral("preset")));
        if (!preset) {
            err << HostQueueReport::unknownPresetText(line.options.value(QStringLiteral("preset")));
            co_return HostProcessingCommands::kExitUsage;
        }
        edit.preset = *preset;
    }
    QStringList files;
    // The first argument that is not an existing file stops with exit 2 before sign-in; the rest
    // are made absolute.
    for (const QString &file : line.positional) {
        const QFileInfo info(file);
        if (!info.isFile()) {
            err << "not a file: " << file << "\n";
            co_return HostProcessingCommands::kExitUsage;
        }
        files << info.absoluteFilePath();
    }

    HostSession session(config);
    const std::optional<PcLoginResult> result = co_await session.restoreSignIn(err);
    if (!result)
        co_return HostProcessingCommands::kExitFailure;
    if (result->familyId.isEmpty()) {
        err << HostQueueReport::noFamilyText();
        co_return HostProcessingCommands::kExitFailure;
    }

    PcCompressionQueue queue(*session.client, config.workerUrl, result->familyId);
    queue.setEditSettings(edit);
    queue.setJobsFromFiles(files);
    HostQueueReport report(queue, out);
    try {
        co_await queue._compressQueue();
    } catch (const PcError &error) {
        report.progress().clear();
        err << "error: " << error.message() << "\n";
        co_return HostProcessingCommands::kExitFailure;
    }
    // Any failed job gives kExitJobsFailed (3).
    const int failed = report.printOutcome();
    co_return failed > 0 ? HostProcessingCommands::kExitJobsFailed : HostProcessingCommands::kExitOk;
}

} // namespace

bool HostProcessingCommands::handles(const QString &command)
{
    return command == QLatin1String("serve") || command == QLatin1String("upload");
}

QStringList HostProcessingCommands::flagNames()
{
    return {QStringLiteral("once")};
}

void HostProcessingCommands::installStopSignals()
{
    HostStopSignal::instance().install();
}

QCoro::Task<int> HostProcessingCommands::run(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err)
{
    // The lambda captures run's by-value parameters by reference; they live in its coroutine
    // frame.
    auto command = [&]() -> QCoro::Task<int> {
        if (line.command == QLatin1String("serve"))
            return serve(line, config, out, err);
        if (line.command == QLatin1String("upload"))
            return upload(line, config, out, err);
        return usage();
    };
    co_return co_await HostSession::runReportingErrors(command, out, err);
}
