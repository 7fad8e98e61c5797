/*
 * Creates one program run's services and publishes them process-wide. PcProgramServices reads two
 * environment variables, builds the settings and keychain stores, then the backend client and
 * vault on top of them. Finally it builds a PcServicesScope, which writes them into PcAppServices
 * and the two singletons. The scope's destructor clears all three again.
 */
#include "accounts/pc_program_services.h"

#include "accounts/pc_account_vault.h"
#include "backend/backend_client.h"
#include "core/pc_app_services.h"
#include "core/pc_config.h"
#include "core/pc_keychain_secure_store.h"
#include "core/pc_settings_store.h"

#include <QProcessEnvironment>

PcServicesScope::PcServicesScope(BackendClient &client, PcAccountVault &vault, PcSettingsStore &settings,
                                 const QString &workerUrl)
{
    PcAppServices &services = PcAppServices::current();
    services.backend = &client;
    services.vault = &vault;
    services.settings = &settings;
    services.workerUrl = workerUrl;
    BackendClient::setInstance(&client);
    PcAccountVault::setInstance(&vault);
}

PcServicesScope::~PcServicesScope()
{
    // Assigning a default-constructed PcAppServices resets all three pointers and the worker URL
    // in one step.
    PcAppServices::current() = PcAppServices();
    PcAccountVault::setInstance(nullptr);
    BackendClient::setInstance(nullptr);
}

PcProgramServices::PcProgramServices(const PcConfig &config)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString settingsFile = environment.value(QStringLiteral("TAVLO_SETTINGS_FILE")).trimmed();
    const QString service = environment.value(QStringLiteral("TAVLO_KEYCHAIN_SERVICE")).trimmed();
    // A blank or whitespace-only variable falls back to the store's default constructor.
    m_settings = settingsFile.isEmpty() ? std::make_unique<PcSettingsStore>()
                                        : std::make_unique<PcSettingsStore>(settingsFile);
    m_secure = service.isEmpty() ? std::make_shared<PcKeychainSecureStore>()
                                 : std::make_shared<PcKeychainSecureStore>(service);
    // The client needs the secure store and the vault needs the client, so the construction order
    // follows these dependencies.
    m_client = std::make_unique<BackendClient>(config, m_secure);
    m_vault = std::make_unique<PcAccountVault>(*m_client, m_secure);
    m_published = std::make_unique<PcServicesScope>(*m_client, *m_vault, *m_settings, config.workerUrl);
}

PcProgramServices::~PcProgramServices() = default;
