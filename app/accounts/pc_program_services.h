#pragma once

#include <QString>

#include <memory>

class BackendClient;
class PcAccountVault;
class PcSecureStore;
class PcSettingsStore;
struct PcConfig;

// The services one run of the program works with: its settings file and keychain entries (unless
// TAVLO_SETTINGS_FILE / TAVLO_KEYCHAIN_SERVICE name others), a backend client and the account vault
// on top of them. While the object lives they are the process-wide services (PcAppServices,
// BackendClient::instance(), PcAccountVault::instance()); they are withdrawn before any of them is
// destroyed, so nothing can reach a half-destroyed service through the globals.
class PcServicesScope;

class PcProgramServices
{
public:
    explicit PcProgramServices(const PcConfig &config);
    ~PcProgramServices();
    PcProgramServices(const PcProgramServices &) = delete;
    PcProgramServices &operator=(const PcProgramServices &) = delete;

    PcSettingsStore &settings() const { return *m_settings; }
    const std::shared_ptr<PcSecureStore> &secure() const { return m_secure; }
    BackendClient &client() const { return *m_client; }
    PcAccountVault &vault() const { return *m_vault; }

private:
    std::unique_ptr<PcSettingsStore> m_settings;
    std::shared_ptr<PcSecureStore> m_secure;
    std::unique_ptr<BackendClient> m_client;
    std::unique_ptr<PcAccountVault> m_vault;
    std::unique_ptr<PcServicesScope> m_published; // last, so it is withdrawn first
};

// Publishes services as the process-wide ones for as long as it lives; withdraws them on leaving.
// Tests use it directly with services of their own.
class PcServicesScope
{
public:
    PcServicesScope(BackendClient &client, PcAccountVault &vault, PcSettingsStore &settings, const QString &workerUrl);
    ~PcServicesScope();
    PcServicesScope(const PcServicesScope &) = delete;
    PcServicesScope &operator=(const PcServicesScope &) = delete;
};
