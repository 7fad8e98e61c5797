#include "host_session.h"

#include "accounts/pc_account_vault.h"
#include "backend/backend_client.h"
#include "core/pc_config.h"
#include "core/pc_error.h"
#include "core/pc_keychain_secure_store.h"
#include "core/pc_settings_store.h"

#include <QProcessEnvironment>

HostSession::HostSession(const PcConfig &config)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString settingsFile = environment.value(QStringLiteral("TAVLO_SETTINGS_FILE")).trimmed();
    const QString service = environment.value(QStringLiteral("TAVLO_KEYCHAIN_SERVICE")).trimmed();
    settings = settingsFile.isEmpty() ? std::make_unique<PcSettingsStore>()
                                      : std::make_unique<PcSettingsStore>(settingsFile);
    secure = service.isEmpty() ? std::make_shared<PcKeychainSecureStore>()
                               : std::make_shared<PcKeychainSecureStore>(service);
    client = std::make_unique<BackendClient>(config, secure);
    vault = std::make_unique<PcAccountVault>(*client, secure);
}

HostSession::~HostSession() = default;

QString HostSession::errorText(const std::exception &error)
{
    return errorTextOf(error);
}

QCoro::Task<int> HostSession::runReportingErrors(std::function<QCoro::Task<int>()> command, QTextStream &out,
                                                 QTextStream &err)
{
    int code = 1;
    try {
        auto running = command();
        code = co_await std::move(running);
    } catch (const std::exception &error) {
        err << "error: " << errorText(error) << "\n";
        code = 1;
    }
    out.flush();
    err.flush();
    co_return code;
}
