#include "host_session.h"

#include "accounts/pc_account_vault.h"
#include "backend/backend_client.h"
#include "core/pc_config.h"
#include "core/pc_error.h"

HostSession::HostSession(const PcConfig &config)
    : services(config)
    , settings(&services.settings())
    , secure(services.secure())
    , client(&services.client())
    , vault(&services.vault())
{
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
        code = co_await command();
    } catch (const std::exception &error) {
        err << "error: " << errorText(error) << "\n";
        code = 1;
    }
    out.flush();
    err.flush();
    co_return code;
}
