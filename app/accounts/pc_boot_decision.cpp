/*
 * Decides at start-up whether a signed-in user can skip the sign-in page. It takes the backend
 * client's current user or, if there is none, restores the vault's last active account. It then
 * asks the backend for a server key assigned to this PC, which is also stored in settings, and
 * looks up the user's family membership. A family id wins over a server key, either one leads to
 * saving the session in the vault, and having neither gives nothing.
 */
#include "accounts/pc_boot_decision.h"

#include "accounts/pc_account_vault.h"
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_settings_store.h"
#include "core/pc_value_reader.h"

#include <QJsonDocument>

const QString PcBootDecision::kServerKeySetting = QStringLiteral("tavlo_pc_server_key");

PcBootDecision::PcBootDecision(BackendClient &client, PcAccountVault &vault, PcSettingsStore &settings)
    : m_client(client)
    , m_vault(vault)
    , m_settings(settings)
{
}

// Inner-joins families, excludes "server" groups, orders by created_at and keeps one row.
// maybeSingle gives nothing when no row matches.
QCoro::Task<std::optional<QJsonObject>> PcBootDecision::loadFamilyRow(BackendClient &client, const QString &userId)
{
    const std::optional<QJsonObject> row = co_await client.from(QStringLiteral("family_members"))
                                               .select(QStringLiteral("family_id, families!inner(group_type)"))
                                               .eq(QStringLiteral("user_id"), userId)
                                               .neq(QStringLiteral("families.group_type"), QStringLiteral("server"))
                                               .order(QStringLiteral("created_at"), false)
                                               .limit(1)
                                               .maybeSingle();
    co_return row;
}

// A failed RPC is logged and treated as having no key, so a server-key check never stops start-up.
// An empty key leaves any previously stored setting untouched.
QCoro::Task<QString> PcBootDecision::_loadAssignedServerKey()
{
    QString key;
    try {
        const QJsonValue result = co_await m_client.rpc(QStringLiteral("get_assigned_pc_server_key"));
        key = PcValueReader::asString(result);
    } catch (...) {
        PcLog::line(QStringLiteral("PC BOOT SERVER KEY CHECK FAIL: ") + errorTextOf(std::current_exception()));
        co_return QString();
    }
    if (!key.isEmpty()) {
        m_settings.setValue(kServerKeySetting, key);
        m_settings.sync();
        PcLog::line(QStringLiteral("PC BOOT SERVER KEY FOUND: ") + key);
    }
    co_return key;
}

QCoro::Task<std::optional<PcLoginResult>> PcBootDecision::_loadInitialLoginResult()
{
    std::optional<BackendUser> user = m_client.auth().currentUser();
    if (!user) {
        // restoreLastActive reports failure only by returning nothing, so the user is read again
        // from the client instead of from its result.
        co_await m_vault.restoreLastActive();
        user = m_client.auth().currentUser();
    }
    if (!user)
        co_return std::nullopt;
    // The session may change while the calls below run; the decision is about this user.
    const QString userId = user->id;
    const QString email = user->email;

    const QString serverKey = co_await _loadAssignedServerKey();

    const std::optional<QJsonObject> row = co_await loadFamilyRow(m_client, userId);
    const QString familyId =
        row ? PcValueReader::asString(row->value(QStringLiteral("family_id"))) : QString();

    PcLog::line(QStringLiteral("PC BOOT USER EMAIL: ") + email);
    PcLog::line(QStringLiteral("PC BOOT USER ID: ") + userId);
    PcLog::line(QStringLiteral("PC BOOT FAMILY ROW: ") +
                (row ? QString::fromUtf8(QJsonDocument(*row).toJson(QJsonDocument::Compact)) : QStringLiteral("null")));
    PcLog::line(QStringLiteral("PC BOOT FAMILY ID: ") + familyId);
    PcLog::line(QStringLiteral("PC BOOT SERVER KEY: ") + serverKey);

    // A family member is saved with that family id. A server-only user is saved with an empty
    // family id and flagged as server-only in the result.
    if (!familyId.isEmpty()) {
        co_await m_vault.saveCurrentSession(familyId);
        co_return PcLoginResult{familyId, false};
    }
    if (!serverKey.isEmpty()) {
        PcLog::line(QStringLiteral("PC BOOT SERVER ONLY USER EMAIL: ") + email);
        PcLog::line(QStringLiteral("PC BOOT SERVER ONLY KEY: ") + serverKey);
        co_await m_vault.saveCurrentSession(QString());
        co_return PcLoginResult{QString(), true};
    }
    PcLog::line(QStringLiteral("PC BOOT FAIL: familyId도 serverKey도 없습니다."));
    co_return std::nullopt;
}
