#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One tavlo_localcloud server with its own PostgreSQL cluster in a temporary folder, on a free
// loopback port. The binary comes from TAVLO_LOCALCLOUD_BIN (set by CTest).
class LocalCloudFixture
{
public:
    struct Options
    {
        bool testFaults = false;
        bool confirmSignups = false;
        QStringList extraArguments; // further `serve` options, e.g. {"--max-rows", "3"}
    };

    LocalCloudFixture();
    ~LocalCloudFixture();

    // Starts the server and waits for its ready line; false with errorText() on failure.
    bool start(const Options &options);
    bool start() { return start(Options{}); }
    void stop();

    QString backendUrl() const { return m_client.value(QStringLiteral("backend_url")).toString(); }
    QString anonKey() const { return m_client.value(QStringLiteral("anon_key")).toString(); }
    QString serviceRoleKey() const { return m_client.value(QStringLiteral("service_role_key")).toString(); }
    QString workerUrl() const { return m_client.value(QStringLiteral("worker_url")).toString(); }
    QString clientConfigFile() const;
    QString dataDir() const { return m_dataDir.path(); }
    const QString &errorText() const { return m_error; }

private:
    QTemporaryDir m_dataDir;
    std::unique_ptr<QProcess> m_process;
    QJsonObject m_client;
    QString m_error;
};
