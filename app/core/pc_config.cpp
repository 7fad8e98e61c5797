/*
 * Resolves the three deployment settings from command-line options, environment variables and a
 * JSON file, in that order of precedence. fromProcess snapshots the relevant environment variables
 * and the default file path. load then walks the kSettings table, writing each value through a
 * pointer to its PcConfig field, and throws PcError when a setting is empty in every source. The
 * result also records which sources supplied the values.
 */
#include "core/pc_config.h"

#include "core/pc_error.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

// Ties one setting's option name, environment variable, JSON key and destination field together,
// so fromProcess and load share a single list.
struct SettingName
{
    const char *option;
    const char *environment;
    const char *jsonKey;
    QString PcConfig::*field;
};

const SettingName kSettings[] = {
    {"backend-url", "TAVLO_BACKEND_URL", "backend_url", &PcConfig::backendUrl},
    {"anon-key", "TAVLO_BACKEND_ANON_KEY", "anon_key", &PcConfig::backendAnonKey},
    {"worker-url", "TAVLO_WORKER_URL", "worker_url", &PcConfig::workerUrl},
};

QJsonObject readConfigFile(const QString &path, bool required)
{
    QFile file(path);
    if (!file.exists()) {
        // A missing default file is accepted because options or the environment may supply
        // everything; a file named explicitly must exist.
        if (required)
            throw PcError(QStringLiteral("config file not found: %1").arg(path));
        return {};
    }
    if (!file.open(QIODevice::ReadOnly))
        throw PcError(QStringLiteral("cannot read config file %1: %2").arg(path, file.errorString()));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // JSON that parses but yields an array or a scalar is rejected as well.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw PcError(QStringLiteral("config file %1 is not a JSON object: %2").arg(path, parseError.errorString()));
    return document.object();
}

} // namespace

PcConfigSources PcConfigSources::fromProcess(const QMap<QString, QString> &options, const QString &configFile)
{
    PcConfigSources sources;
    sources.options = options;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const SettingName &setting : kSettings) {
        const QString name = QString::fromLatin1(setting.environment);
        // Only the variables that load looks for are copied, so the map holds at most three
        // entries.
        if (env.contains(name))
            sources.environment.insert(name, env.value(name));
    }
    sources.configFile = configFile;
    sources.defaultConfigFile = PcConfigLoader::defaultConfigFilePath();
    return sources;
}

QString PcConfigLoader::defaultConfigFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/tavlo.json");
}

PcConfig PcConfigLoader::load(const PcConfigSources &sources)
{
    const bool explicitFile = !sources.configFile.isEmpty();
    const QString filePath = explicitFile ? sources.configFile : sources.defaultConfigFile;
    // The file is read even when options and the environment already cover every setting, so an
    // unreadable or malformed file still makes the load throw.
    const QJsonObject file = filePath.isEmpty() ? QJsonObject() : readConfigFile(filePath, explicitFile);

    PcConfig config;
    QStringList origins;
    for (const SettingName &setting : kSettings) {
        const QString option = QString::fromLatin1(setting.option);
        const QString envName = QString::fromLatin1(setting.environment);
        const QString jsonKey = QString::fromLatin1(setting.jsonKey);
        // Whitespace-only values count as empty and fall through to the next source.
        QString value = sources.options.value(option).trimmed();
        QString origin = QStringLiteral("--") + option;
        if (value.isEmpty()) {
            value = sources.environment.value(envName).trimmed();
            origin = envName;
        }
        if (value.isEmpty()) {
            value = file.value(jsonKey).toString().trimmed();
            origin = filePath;
        }
        if (value.isEmpty()) {
            throw PcError(QStringLiteral("missing setting \"%1\": pass --%2, set %3 or add \"%1\" to %4")
                              .arg(jsonKey, option, envName, filePath.isEmpty() ? QStringLiteral("a config file") : filePath));
        }
        config.*(setting.field) = value;
        // Origins stay unique and in setting order: backend-url and anon-key taken from the
        // environment and worker-url taken from the file give the two variable names followed by
        // the file path.
        if (!origins.contains(origin))
            origins.append(origin);
    }
    while (config.backendUrl.endsWith(QLatin1Char('/')))
        config.backendUrl.chop(1);
    while (config.workerUrl.endsWith(QLatin1Char('/')))
        config.workerUrl.chop(1);
    config.source = origins.join(QStringLiteral(", "));
    return config;
}
