#pragma once

#include "accounts/pc_saved_account.h"
#include "backend/backend_auth.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

class BackendClient;
class PcSecureStore;

// The accounts signed in on this PC, kept in secure storage with the id of the account that was
// active last. Switching to an account trades its stored refresh token for a fresh session and
// stores the token that comes back.
//
// Writes (saveCurrentSession, activate, remove) run one at a time in call order; a failed write
// does not hold up the next. loadAccounts reads without waiting for them.
class PcAccountVault : public QObject
{
    Q_OBJECT

public:
    static const QString kAccountsKey;     // "tavlo_pc_saved_accounts_v1"
    static const QString kActiveUserIdKey; // "tavlo_pc_active_user_id_v1"

    PcAccountVault(BackendClient &client, std::shared_ptr<PcSecureStore> secureStore, QObject *parent = nullptr);
    ~PcAccountVault() override;

    // The process-wide vault; null until one is set. Tests set their own.
    static PcAccountVault *instance();
    static void setInstance(PcAccountVault *vault);

    // The stored list, newest first.
    QCoro::Task<QList<PcSavedAccount>> loadAccounts();
    // The user id of the account saved or activated last ("" when none).
    QCoro::Task<QString> loadActiveUserId();

    // Stores the current backend session as a record and makes it the active account.
    // Fails with "저장할 로그인 세션이 없어요." or "저장할 refresh token이 없어요.".
    QCoro::Task<void> saveCurrentSession(const QString &familyId, const QString &displayName = QString(),
                                         const QString &avatarUrl = QString(), bool refreshBeforeSave = false);
    // Makes the saved account the current backend session and returns its updated record.
    // A login the backend no longer accepts is removed and fails with
    // "저장된 로그인이 만료됐어요. 다시 로그인해 주세요. 원인: " + the backend's error.
    QCoro::Task<PcSavedAccount> activate(const QString &userId);
    QCoro::Task<void> remove(const QString &userId);
    // Activates the account that was active last; nothing when there is none or it fails.
    QCoro::Task<std::optional<PcSavedAccount>> restoreLastActive();

    // The name a saved record gets: the given one, else the user metadata's "display_name",
    // "full_name" or "name" (the first present), else the e-mail before "@", else "TA:VLO 가족".
    static QString resolveDisplayName(const BackendUser &user, const QString &given);
    // The given avatar, else the metadata's "avatar_url", else "picture", else "".
    static QString resolveAvatarUrl(const BackendUser &user, const QString &given);
    // Whether an activation failure means the stored login will never work again.
    static bool isDeadLoginError(const QString &errorText);

signals:
    // Internal: a serialised write finished and the next may start.
    void lockReleased();

private:
    QCoro::Task<QList<PcSavedAccount>> _loadAccountsRaw();
    QCoro::Task<void> _writeAccountsRaw(const QList<PcSavedAccount> &accounts);

    // Runs `action` after every write called before it has finished.
    template <typename Action> auto _locked(Action action) -> decltype(action());
    QCoro::Task<bool> _acquire();
    void _release();

    QCoro::Task<void> _saveCurrentSessionLocked(QString familyId, QString displayName, QString avatarUrl,
                                                bool refreshBeforeSave);
    QCoro::Task<PcSavedAccount> _activateLocked(QString userId);
    QCoro::Task<void> _dropDeadLogin(const QString &userId);
    QCoro::Task<void> _removeLocked(QString userId);
    // The backend rotated a signed-in user's refresh token; the old one is used up.
    QCoro::Task<void> _adoptRotatedTokenLocked(BackendSession session);
    void _onAuthStateChanged(BackendAuthEvent event, const std::optional<BackendSession> &session);

    BackendClient &m_client;
    std::shared_ptr<PcSecureStore> m_secureStore;
    quint64 m_nextTicket = 0;
    quint64 m_servingTicket = 0;
};
