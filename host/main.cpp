#include "host_command_line.h"

#include "core/pc_config.h"
#include "core/pc_error.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char *const kUsage =
    "usage: tavlo_pc_uploader COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  config     show which backend and storage worker this PC talks to\n"
    "  version    print the program version\n"
    "\n"
    "options (every command):\n"
    "  --config FILE        JSON file with backend_url, anon_key and worker_url\n"
    "  --backend-url URL    overrides TAVLO_BACKEND_URL and the file\n"
    "  --anon-key KEY       overrides TAVLO_BACKEND_ANON_KEY and the file\n"
    "  --worker-url URL     overrides TAVLO_WORKER_URL and the file\n";

PcConfig loadConfig(const HostCommandLine &line)
{
    QMap<QString, QString> options;
    for (const char *name : {"backend-url", "anon-key", "worker-url"}) {
        const QString key = QString::fromLatin1(name);
        if (line.options.contains(key))
            options.insert(key, line.options.value(key));
    }
    return PcConfigLoader::load(PcConfigSources::fromProcess(options, line.options.value(QStringLiteral("config"))));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TAVLO"));
    QCoreApplication::setApplicationName(QStringLiteral("TAVLO PC Uploader"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_TEXT));

    QTextStream out(stdout);
    QTextStream err(stderr);
    const HostCommandLine line = HostCommandLine::parse(app.arguments(), {QStringLiteral("help")});
    if (!line.error.isEmpty()) {
        err << line.error << "\n" << kUsage;
        return kExitUsage;
    }
    try {
        if (line.command == QLatin1String("version")) {
            out << "tavlo_pc_uploader " << QCoreApplication::applicationVersion() << "\n";
            return kExitOk;
        }
        if (line.command == QLatin1String("config")) {
            const PcConfig config = loadConfig(line);
            out << "backend_url: " << config.backendUrl << "\n"
                << "worker_url: " << config.workerUrl << "\n"
                << "from: " << config.source << "\n";
            return kExitOk;
        }
        err << (line.command.isEmpty() ? QStringLiteral("no command given\n")
                                       : QStringLiteral("unknown command: %1\n").arg(line.command))
            << kUsage;
        return kExitUsage;
    } catch (const PcError &error) {
        err << "error: " << error.message() << "\n";
        return kExitFailure;
    }
}
