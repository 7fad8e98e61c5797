#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Deployment settings: where the family backend and the storage worker are.
struct PcConfig
{
    QString backendUrl;     // e.g. https://xyz.supabase.co
    QString backendAnonKey; // the backend's public API key (a JWT)
    QString workerUrl;      // the storage worker's base URL
    QString source;         // where the values came from, for messages
};

// Where settings may come from; the first source that has a value wins:
// command-line options, then environment variables, then the JSON config file.
struct PcConfigSources
{
    QMap<QString, QString> options;     // "backend-url", "anon-key", "worker-url"
    QMap<QString, QString> environment; // TAVLO_BACKEND_URL, TAVLO_BACKEND_ANON_KEY, TAVLO_WORKER_URL
    QString configFile;                 // explicit --config; empty means the default file
    QString defaultConfigFile;          // tavlo.json in the application config folder

    static PcConfigSources fromProcess(const QMap<QString, QString> &options, const QString &configFile);
};

class PcConfigLoader
{
public:
    // Throws PcError naming the missing setting and every place it may be given.
    static PcConfig load(const PcConfigSources &sources);

    static QString defaultConfigFilePath();
};
