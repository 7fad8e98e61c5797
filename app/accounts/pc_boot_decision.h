#pragma once

#include "accounts/pc_login_result.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

class BackendClient;
class PcAccountVault;
class PcSettingsStore;

// The start-up choice between the sign-in page and the main shell: a usable session (the backend
// client's own or the vault's last active account) with a family or an assigned server key.
class PcBootDecision
{
public:
    // Settings key of this PC's server key.
    static const QString kServerKeySetting; // "tavlo_pc_server_key"

    PcBootDecision(BackendClient &client, PcAccountVault &vault, PcSettingsStore &settings);

    // Nothing means the sign-in page. Throws when the family lookup or the vault save fails.
    QCoro::Task<std::optional<PcLoginResult>> _loadInitialLoginResult();

    // The user's newest membership of a family that is not a processing-server group; nothing
    // when there is none. Throws on a failed query.
    static QCoro::Task<std::optional<QJsonObject>> loadFamilyRow(BackendClient &client, const QString &userId);

private:
    QCoro::Task<QString> _loadAssignedServerKey();

    BackendClient &m_client;
    PcAccountVault &m_vault;
    PcSettingsStore &m_settings;
};
