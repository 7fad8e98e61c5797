/*
 * Builds a command-line session from the program services and gives commands two coroutine
 * helpers. One runs a command and turns any std::exception it throws into an "error:" line and
 * exit code 1. The other restores the last signed-in account through PcBootDecision and explains
 * on `err` when there is none. Error text comes from errorTextOf.
 */
#include "host_session.h"

#include "accounts/pc_account_vault.h"
#include "accounts/pc_boot_decision.h"
#include "backend/backend_client.h"
#include "core/pc_config.h"
#include "core/pc_error.h"

// services is declared before the four short names, so it is constructed first and the pointers
// taken from it refer to live objects; reordering the header's members would break this.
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
    // Both streams are flushed on success and on error alike, so buffered lines are out before the
    // exit code is used.
    out.flush();
    err.flush();
    co_return code;
}

QCoro::Task<std::optional<PcLoginResult>> HostSession::restoreSignIn(QTextStream &err)
{
    // The client is initialised before the boot decision is built on it.
    co_await client->initialize();
    PcBootDecision boot(*client, *vault, *settings);
    auto decide = boot._loadInitialLoginResult();
    std::optional<PcLoginResult> result = co_await std::move(decide);
    // A missing account is not an exception here: the caller gets an empty optional and the hint
    // to sign in is already on `err`.
    if (!result) {
        err << "error: no account is signed in on this PC. Sign in first:\n"
               "  tavlo_pc_uploader login --email ADDRESS --password-stdin\n";
    }
    co_return result;
}
