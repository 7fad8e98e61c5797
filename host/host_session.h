#pragma once

#include "accounts/pc_login_result.h"
#include "accounts/pc_program_services.h"

#include <QCoroTask>
#include <QString>
#include <QTextStream>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class BackendClient;
class PcAccountVault;
class PcSecureStore;
class PcSettingsStore;
struct PcConfig;

// What a command-line command talks to, alive until the command ends: the program's services
// (published process-wide while the session lives) and short names for them.
struct HostSession
{
    explicit HostSession(const PcConfig &config);
    ~HostSession();
    HostSession(const HostSession &) = delete;
    HostSession &operator=(const HostSession &) = delete;

    PcProgramServices services;
    PcSettingsStore *const settings;
    const std::shared_ptr<PcSecureStore> secure;
    BackendClient *const client;
    PcAccountVault *const vault;

    // The message of a PcError, else what() as UTF-8.
    static QString errorText(const std::exception &error);

    // Restores the account this PC last worked with, as the window's start-up does. Nothing (and
    // the reason on `err`) when no account is signed in.
    static QCoro::Task<std::optional<PcLoginResult>> openSignedIn(HostSession &session, QTextStream &err);

    // Runs a command and gives its exit code; an error it raises becomes "error: ..." on `err` and
    // exit code 1. Both streams are flushed at the end.
    static QCoro::Task<int> runReportingErrors(std::function<QCoro::Task<int>()> command, QTextStream &out,
                                               QTextStream &err);
};
