#pragma once

#include <QString>

class BackendClient;
class PcAccountVault;
class PcSettingsStore;

// The process-wide services that screens and controllers reach without threading them through
// every constructor: set once at start by the program (or by a test), read everywhere after.
struct PcAppServices
{
    BackendClient *backend = nullptr;
    PcAccountVault *vault = nullptr;
    PcSettingsStore *settings = nullptr;
    QString workerUrl; // the storage worker's base URL

    static PcAppServices &current();
};
