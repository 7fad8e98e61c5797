/*
 * Parses the command line, picks the Qt application class a command needs, and either opens the
 * window or runs one command to completion. Commands run as coroutines started from a zero-delay
 * timer once app.exec() has begun the event loop. Each coroutine ends the loop with
 * QCoreApplication::exit(code), so exec() returns the command's exit code. The std::optional
 * holding the task lives in the calling function until exec() returns, which keeps the coroutine
 * and the line, config and streams it refers to alive. A PcError caught outside a command becomes
 * an "error:" line and exit code 1.
 */
#include "host_account_commands.h"
#include "host_backup_command.h"
#include "host_command_line.h"
#include "host_editor_commands.h"
#include "host_editor_snapshot_command.h"
#include "host_editor_text_commands.h"
#include "host_library_command.h"
#include "host_library_play_check.h"
#include "host_organizer_commands.h"
#include "host_processing_commands.h"
#include "host_server_commands.h"
#include "host_stop_signal.h"
#include "host_window.h"

#include "core/pc_config.h"
#include "core/pc_error.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTextStream>
#include <QTimer>

#include <optional>

#ifdef Q_OS_WIN
#include "win_host_session.h"
#endif

namespace {

// Exit codes set in this file: 0 for success, 1 for a PcError caught here, 2 for a parse error or
// an unknown command; commands return their own codes, such as the 3 named in the usage text.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Printed to stderr after a parse error or an unknown command, and on its own to stdout for
// --help.
const char *const kUsage =
    "usage: tavlo_pc_uploader [COMMAND] [options]\n"
    "\n"
    "Without a command the program opens its window.\n"
    "\n"
    "commands:\n"
    "  config     show which backend and storage worker this PC talks to\n"
    "  version    print the program version\n"
    "  login --email ADDRESS --password-stdin [--invite CODE]\n"
    "             sign in (password on standard input), join a family by invite, save the account;\n"
    "             prints the family id or \"server-only\"\n"
    "  accounts   list the saved accounts (* marks the active one)\n"
    "  switch USER_ID\n"
    "             make a saved account the signed-in one\n"
    "  logout     sign the current account out and forget its saved login\n"
    "  serve [--once] [--heartbeat-seconds N]\n"
    "             work as the family's processing server: claim the pending phone uploads, compress\n"
    "             and upload them; --once stops when nothing is pending (exit 3 when a job failed);\n"
    "             otherwise runs until SIGINT/SIGTERM and finishes the job in progress first; keeps\n"
    "             this PC's server row alive (a heartbeat every 20 s unless N is given)\n"
    "  servers [--json]\n"
    "             the family's processing PCs: counts, then one line per PC (* = this PC)\n"
    "  servers jobs KEY [--mode all|failed|claimed]\n"
    "             the jobs a PC holds or handled\n"
    "  servers release KEY | servers restart KEY\n"
    "             hand a PC's held jobs back to the queue / also reset its stuck state\n"
    "  servers set KEY [--name NAME] [--role admin|worker] [--email ADDRESS] [--enabled yes|no]\n"
    "             change what is given (--email \"\" clears the login account)\n"
    "  register [--name NAME] [--role admin|worker]\n"
    "             register this PC as a processing server (prints its server key)\n"
    "  worker create --name NAME --email ADDRESS --password-stdin [--server-key KEY]\n"
    "             issue a worker login paired with a server key (password on standard input)\n"
    "  worker delete KEY [--yes]\n"
    "             delete a PC's row, its worker membership and login (without --yes: show what)\n"
    "  upload [--preset 720p|1080p|\"1080p HQ\"|1440p] FILE...\n"
    "             compress and upload local videos and photos into the signed-in family\n"
    "             (exit 3 when a file failed)\n"
    "  render PROJECT.json --output FILE.mp4 [--preset 1080p|4k] [--dry-run]\n"
    "             export an editor project file to an MP4 (no backend needed); --dry-run prints the\n"
    "             FFmpeg arguments one per line instead; SIGINT stops FFmpeg and removes its file\n"
    "  snapshot PROJECT.json --at SECONDS --output FILE.png [--width N]\n"
    "             draw the editor's preview of a project file at that time into a PNG (width 540 by\n"
    "             default, the frame's ratio kept); runs without a display and without a backend\n"
    "  lyrics PROJECT.json LYRICS.txt [--out OUT.json]\n"
    "             lay the lyrics file (UTF-8, LRC tags or plain lines) on the project's text track;\n"
    "             prints the result and each line's start ms, end ms and text; --out writes the project\n"
    "  storyboard PROJECT.json [--apply] [--prompts] [--out OUT.json]\n"
    "             analyse the first song's beats (scripts/analyze_beats.py under the working folder)\n"
    "             and print the scenes; --prompts adds the dance prompts, --apply lays the clips and\n"
    "             lyrics out along the music, --out writes the project\n"
    "  backup --to FOLDER [--kind original|compressed] [--dry-run] [--verify-md5] [--json]\n"
    "             copy the family's originals (default) or compressed copies into\n"
    "             FOLDER/TA_VLO_BACKUP/<family id>/<kind folder>, checking each file's size and\n"
    "             stamping verified originals; FOLDER must exist; files already there are skipped;\n"
    "             --verify-md5 also compares each file's MD5 with the object's ETag (\"size only\"\n"
    "             for multipart uploads); SIGINT/SIGTERM stop after the current file\n"
    "             (exit 3 when a file failed or on a stop)\n"
    "  organizer folders | add PATH... | remove FOLDER | clear\n"
    "             the organizer's registered video folders (* = active); add registers the video\n"
    "             folders in and below each PATH\n"
    "  organizer list [FOLDER] [--all] | thumbs [FOLDER]\n"
    "             scan a folder (default: the active one): new videos (--all: uploaded ones too), or\n"
    "             make its thumbnails (exit 3 when one failed)\n"
    "  library [--filter all|cloudRaw|originalRaw|feedFile|pcPending] [--json] [--offline] [--watch]\n"
    "             the family's cloud library: ledger cache, one full reload (saved as the new cache),\n"
    "             counts, header figures and one line per grid entry; --offline reads the cache only;\n"
    "             --watch prints a line per reload caused by live changes until SIGINT/SIGTERM\n"
    "  library play-check [--filter all|cloudRaw|originalRaw|feedFile|pcPending] ID...\n"
    "             play each item as the preview does (a video until 10 frames, a photo's image);\n"
    "             exit 3 when one did not play\n"
    "\n"
    "options (every command):\n"
    "  --config FILE        JSON file with backend_url, anon_key and worker_url\n"
    "  --backend-url URL    overrides TAVLO_BACKEND_URL and the file\n"
    "  --anon-key KEY       overrides TAVLO_BACKEND_ANON_KEY and the file\n"
    "  --worker-url URL     overrides TAVLO_WORKER_URL and the file\n"
    "  --verbose            diagnostic lines on standard error\n"
    "\n"
    "environment: TAVLO_SETTINGS_FILE (settings INI file), TAVLO_KEYCHAIN_SERVICE (keychain service name)\n";

// Runs a processing command from the event loop and ends the loop with its exit code.
QCoro::Task<void> runProcessingCommand(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err)
{
    // line and config are taken by value so the coroutine frame owns copies; out and err are
    // references, valid because the caller's streams outlive app.exec().
    const int code = co_await HostProcessingCommands::run(std::move(line), std::move(config), out, err);
    QCoreApplication::exit(code);
}

// Runs an editor command from the event loop and ends the loop with its exit code.
QCoro::Task<void> runEditorCommand(HostCommandLine line, QTextStream &out, QTextStream &err)
{
    const int code = co_await HostEditorCommands::run(std::move(line), out, err);
    QCoreApplication::exit(code);
}

// Runs the snapshot command from the event loop and ends the loop with its exit code.
QCoro::Task<void> runSnapshotCommand(HostCommandLine line, QTextStream &out, QTextStream &err)
{
    const int code = co_await HostEditorSnapshotCommand::run(std::move(line), out, err);
    QCoreApplication::exit(code);
}

// Runs a lyrics or storyboard command from the event loop and ends the loop with its exit code.
QCoro::Task<void> runEditorTextCommand(HostCommandLine line, QTextStream &out, QTextStream &err)
{
    const int code = co_await HostEditorTextCommands::run(std::move(line), out, err);
    QCoreApplication::exit(code);
}

// Runs the backup command from the event loop and ends the loop with its exit code.
QCoro::Task<void> runBackupCommand(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err)
{
    const int code = co_await HostBackupCommand::run(std::move(line), std::move(config), out, err);
    QCoreApplication::exit(code);
}

// Runs an organizer command from the event loop and ends the loop with its exit code.
QCoro::Task<void> runOrganizerCommand(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err)
{
    const int code = co_await HostOrganizerCommands::run(std::move(line), std::move(config), out, err);
    QCoreApplication::exit(code);
}

// Runs the library command from the event loop and ends the loop with its exit code.
QCoro::Task<void> runLibraryCommand(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err)
{
    const int code = co_await HostLibraryCommand::run(std::move(line), std::move(config), out, err);
    QCoreApplication::exit(code);
}

// Runs `library play-check` from the event loop and ends the loop with its exit code.
QCoro::Task<void> runPlayCheckCommand(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err)
{
    const int code = co_await HostLibraryPlayCheck::run(std::move(line), std::move(config), out, err);
    QCoreApplication::exit(code);
}

// Runs an account command from the event loop and ends the loop with its exit code.
QCoro::Task<void> runAccountCommand(HostCommandLine line, PcConfig config, QString password, QTextStream &out,
                                    QTextStream &err)
{
    const int code =
        co_await HostAccountCommands::run(std::move(line), std::move(config), std::move(password), out, err);
    QCoreApplication::exit(code);
}

// Runs a dashboard command from the event loop and ends the loop with its exit code.
QCoro::Task<void> runServerCommand(HostCommandLine line, PcConfig config, QString password, QTextStream &out,
                                   QTextStream &err)
{
    const int code =
        co_await HostServerCommands::run(std::move(line), std::move(config), std::move(password), out, err);
    QCoreApplication::exit(code);
}

PcConfig loadConfig(const HostCommandLine &line)
{
    // Only the three override options actually on the command line are passed on, so an option
    // left out is not handed to the loader as an override. The config file path is read separately
    // and is an empty string when --config is absent.
    QMap<QString, QString> options;
    for (const char *name : {"backend-url", "anon-key", "worker-url"}) {
        const QString key = QString::fromLatin1(name);
        if (line.options.contains(key))
            options.insert(key, line.options.value(key));
    }
    return PcConfigLoader::load(PcConfigSources::fromProcess(options, line.options.value(QStringLiteral("config"))));
}

// `library play-check`: plays on the event loop of the GUI application `app`.
int runPlayCheck(QGuiApplication &app, const HostCommandLine &line)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        // The configuration is loaded before the loop starts, so a bad one returns 1 without
        // starting the check.
        const PcConfig config = loadConfig(line);
        std::optional<QCoro::Task<void>> task;
        // The zero-delay timer fires only after exec() below starts the loop, so the coroutine
        // begins with the loop running; capturing by reference works because task, line, config
        // and both streams outlive exec().
        QTimer::singleShot(0, &app, [&] {
            task.emplace(runPlayCheckCommand(line, config, out, err));
        });
        return app.exec();
    } catch (const PcError &error) {
        err << "error: " << error.message() << "\n";
        return kExitFailure;
    }
}

void nameApplication()
{
    // Called right after each application object is built and before any command runs, so the
    // version command's applicationVersion() sees the value set here.
    QCoreApplication::setOrganizationName(QStringLiteral("TAVLO"));
    QCoreApplication::setApplicationName(QStringLiteral("TAVLO PC Uploader"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_TEXT));
}

// The arguments as the platform hands them over, program name first.
QStringList programArguments(int argc, char *argv[])
{
    QStringList arguments;
#ifdef Q_OS_WIN
    // On Windows only argv[0] comes from argv; the other arguments are decoded from the wide
    // command line into UTF-8, which fromStdString reads, and one that cannot be converted arrives
    // as an empty string.
    arguments << QString::fromLocal8Bit(argc > 0 ? argv[0] : "");
    for (const std::string &argument : WinHostSession::entryArguments())
        arguments << QString::fromStdString(argument);
#else
    // Elsewhere every argv entry, program name included, is decoded with the local 8-bit encoding.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
#endif
    return arguments;
}

int runCommand(QCoreApplication &app, const HostCommandLine &line)
{
    // The first group whose handles() accepts the command serves it, so the order of these checks
    // decides the route of any name more than one group would claim.
    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        // version and config finish without starting the event loop.
        if (line.command == QLatin1String("version")) {
            out << "tavlo_pc_uploader " << QCoreApplication::applicationVersion() << "\n";
            return kExitOk;
        }
        if (line.command == QLatin1String("config")) {
            const PcConfig config = loadConfig(line);
            // The anon key is left out; "from" shows config.source.
            out << "backend_url: " << config.backendUrl << "\n"
                << "worker_url: " << config.workerUrl << "\n"
                << "from: " << config.source << "\n";
            return kExitOk;
        }
        // Editor commands load no configuration and install their own stop signals before the loop
        // starts.
        if (HostEditorCommands::handles(line.command)) {
            HostEditorCommands::installStopSignals();
            std::optional<QCoro::Task<void>> task;
            QTimer::singleShot(0, &app, [&] { task.emplace(runEditorCommand(line, out, err)); });
            return app.exec();
        }
        // Lyrics and storyboard commands also run without a configuration and install no stop
        // signals here.
        if (HostEditorTextCommands::handles(line.command)) {
            std::optional<QCoro::Task<void>> task;
            QTimer::singleShot(0, &app, [&] { task.emplace(runEditorTextCommand(line, out, err)); });
            return app.exec();
        }
        if (HostAccountCommands::handles(line.command)) {
            // Unless --verbose is given, debug messages of the default logging category are
            // filtered out; every backend command group below does the same before loading its
            // configuration.
            if (!line.options.contains(QStringLiteral("verbose")))
                QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
            const PcConfig config = loadConfig(line);
            QString password;
            // The password is read from stdin synchronously, before the loop starts, and only for
            // login with --password-stdin; every other account command gets an empty string.
            if (line.command == QLatin1String("login") && line.options.contains(QStringLiteral("password-stdin")))
                password = HostAccountCommands::readPasswordFromStdin();
            std::optional<QCoro::Task<void>> task;
            QTimer::singleShot(0, &app, [&] { task.emplace(runAccountCommand(line, config, password, out, err)); });
            return app.exec();
        }
        if (HostServerCommands::handles(line.command)) {
            if (!line.options.contains(QStringLiteral("verbose")))
                QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
            const PcConfig config = loadConfig(line);
            // readsPassword decides for each server command whether stdin is read; when it is not,
            // the command gets an empty string.
            const QString password =
                HostServerCommands::readsPassword(line) ? HostAccountCommands::readPasswordFromStdin() : QString();
            std::optional<QCoro::Task<void>> task;
            QTimer::singleShot(0, &app, [&] { task.emplace(runServerCommand(line, config, password, out, err)); });
            return app.exec();
        }
        if (HostProcessingCommands::handles(line.command)) {
            if (!line.options.contains(QStringLiteral("verbose")))
                QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
            const PcConfig config = loadConfig(line);
            // Among the processing commands only serve installs stop signals here; it is the one
            // that otherwise runs until SIGINT/SIGTERM.
            if (line.command == QLatin1String("serve"))
                HostProcessingCommands::installStopSignals();
            std::optional<QCoro::Task<void>> task;
            QTimer::singleShot(0, &app, [&] { task.emplace(runProcessingCommand(line, config, out, err)); });
            return app.exec();
        }
        if (HostBackupCommand::handles(line.command)) {
            if (!line.options.contains(QStringLiteral("verbose")))
                QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
            const PcConfig config = loadConfig(line);
            // Backup always installs stop signals, so SIGINT/SIGTERM can end it after the current
            // file, as the usage text describes.
            HostProcessingCommands::installStopSignals();
            std::optional<QCoro::Task<void>> task;
            QTimer::singleShot(0, &app, [&] { task.emplace(runBackupCommand(line, config, out, err)); });
            return app.exec();
        }
        if (HostOrganizerCommands::handles(line.command)) {
            if (!line.options.contains(QStringLiteral("verbose")))
                QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
            const PcConfig config = loadConfig(line);
            std::optional<QCoro::Task<void>> task;
            QTimer::singleShot(0, &app, [&] { task.emplace(runOrganizerCommand(line, config, out, err)); });
            return app.exec();
        }
        if (HostLibraryCommand::handles(line.command)) {
            if (!line.options.contains(QStringLiteral("verbose")))
                QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
            const PcConfig config = loadConfig(line);
            // Library installs the shared HostStopSignal directly, which --watch needs because it
            // runs until SIGINT/SIGTERM; a second signal ends the process at once.
            HostStopSignal::instance().install();
            std::optional<QCoro::Task<void>> task;
            QTimer::singleShot(0, &app, [&] { task.emplace(runLibraryCommand(line, config, out, err)); });
            return app.exec();
        }
        // Any name no group accepted ends here, with the usage text and exit code 2.
        err << QStringLiteral("unknown command: %1\n").arg(line.command) << kUsage;
        return kExitUsage;
    } catch (const PcError &error) {
        err << "error: " << error.message() << "\n";
        return kExitFailure;
    }
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    // Kept until main returns: begin attaches a console when one is available and initialises COM,
    // and the destructor undoes COM after every later local, the application object included, is
    // gone.
    const WinHostSession hostSession = WinHostSession::begin();
#endif
    // The flag names of every command group are gathered before parsing, because the command is
    // not known until parse has run.
    QStringList flags{QStringLiteral("help"), QStringLiteral("verbose")};
    flags.append(HostAccountCommands::flagNames());
    flags.append(HostProcessingCommands::flagNames());
    flags.append(HostEditorCommands::flagNames());
    flags.append(HostEditorTextCommands::flagNames());
    flags.append(HostServerCommands::flagNames());
    flags.append(HostBackupCommand::flagNames());
    flags.append(HostOrganizerCommands::flagNames());
    flags.append(HostLibraryCommand::flagNames());
    const HostCommandLine line = HostCommandLine::parse(programArguments(argc, argv), flags);
    // Parse errors are reported before any Qt application object exists.
    if (!line.error.isEmpty()) {
        QTextStream(stderr) << line.error << "\n" << kUsage;
        return kExitUsage;
    }
    // --help is checked before the command, so it prints the usage and exits 0 even when a command
    // is given.
    if (line.options.contains(QStringLiteral("help"))) {
        QTextStream(stdout) << kUsage;
        return kExitOk;
    }
    // No command opens the window with a full QApplication; a PcError from loading the
    // configuration ends with exit 1 before the window is created.
    if (line.command.isEmpty()) {
        QApplication app(argc, argv);
        nameApplication();
        try {
            return HostWindow::run(app, loadConfig(line));
        } catch (const PcError &error) {
            QTextStream(stderr) << "error: " << error.message() << "\n";
            return kExitFailure;
        }
    }
    // QT_QPA_PLATFORM must be set before QGuiApplication is constructed, since the platform plugin
    // is chosen then; a value the user already set is kept.
    if (HostEditorSnapshotCommand::handles(line.command)) {
        // Painting text needs a GUI application; without a display it draws offscreen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        nameApplication();
        QTextStream out(stdout);
        QTextStream err(stderr);
        // No PcError is caught in this branch because the snapshot command loads no configuration
        // here.
        std::optional<QCoro::Task<void>> task;
        QTimer::singleShot(0, &app, [&] { task.emplace(runSnapshotCommand(line, out, err)); });
        return app.exec();
    }
    // play-check is recognised from the whole line and must be tested here, before runCommand,
    // where the library group would otherwise take the command; the offscreen choice is made
    // before the application object is built.
    if (HostLibraryPlayCheck::handles(line)) {
        HostLibraryPlayCheck::chooseOffscreenWithoutDisplay();
        QGuiApplication app(argc, argv);
        nameApplication();
        if (!line.options.contains(QStringLiteral("verbose")))
            QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\nqt.multimedia*=false"));
        return runPlayCheck(app, line);
    }
    // Every other command, an unknown one included, needs no GUI, so a QCoreApplication is enough;
    // runCommand reports unknown names.
    QCoreApplication app(argc, argv);
    nameApplication();
    return runCommand(app, line);
}
