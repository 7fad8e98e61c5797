#pragma once

#include <QCoroTask>
#include <QString>
#include <QTextStream>

#include <exception>
#include <functional>
#include <memory>

class BackendClient;
class PcAccountVault;
class PcSecureStore;
class PcSettingsStore;
struct PcConfig;

// What a command-line command talks to, alive until the command ends: the program's own settings
// file and keychain entries unless TAVLO_SETTINGS_FILE / TAVLO_KEYCHAIN_SERVICE name others, a
// backend client and the account vault on top of them.
struct HostSession
{
    std::unique_ptr<PcSettingsStore> settings;
    std::shared_ptr<PcSecureStore> secure;
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<PcAccountVault> vault;

    explicit HostSession(const PcConfig &config);
    ~HostSession();
    HostSession(const HostSession &) = delete;
    HostSession &operator=(const HostSession &) = delete;

    // The message of a PcError, else what() as UTF-8.
    static QString errorText(const std::exception &error);

    // Runs a command and gives its exit code; an error it raises becomes "error: ..." on `err` and
    // exit code 1. Both streams are flushed at the end.
    static QCoro::Task<int> runReportingErrors(std::function<QCoro::Task<int>()> command, QTextStream &out,
                                               QTextStream &err);
};
