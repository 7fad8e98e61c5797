#pragma once

#include "accounts/pc_login_result.h"
#include "backend/backend_auth.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class BackendClient;
class PcAccountVault;
class PcSettingsStore;

// The avatar and name a profile row gives for the account menu.
struct PcProfileDisplay
{
    QString displayName;
    QString avatarUrl;
};

// Everything the sign-in page does, without the page: e-mail sign-in, sign-up, the reset mail,
// finishing a Google sign-in, and the setup after any sign-in (invite, owner repair, assigned
// server key, family, presence, vault). A flow ends with the result the page would navigate
// with, or throws PcError with the text the page would toast. Notices that do not end a flow
// (invite outcomes, "mail sent") come through toast().
class PcLoginController : public QObject
{
    Q_OBJECT

public:
    static const QString kGoogleRedirectUrl; // the loopback listener's callback address

    PcLoginController(BackendClient &client, PcAccountVault &vault, PcSettingsStore &settings,
                      bool addAccountMode = false, QObject *parent = nullptr);

    bool addAccountMode() const { return m_addAccountMode; }
    bool busy() const { return m_busy; }
    bool finishing() const { return m_finishing; }

    // The invite-code input; read when the setup runs.
    void setInviteCode(const QString &code) { m_inviteCode = code; }
    const QString &inviteCode() const { return m_inviteCode; }

    // Each flow does nothing (gives nothing) while another flow is busy.
    QCoro::Task<std::optional<PcLoginResult>> _signInEmail(const QString &email, const QString &password);
    QCoro::Task<std::optional<PcLoginResult>> _signUpEmail(const QString &name, const QString &email,
                                                           const QString &password);
    QCoro::Task<void> _resetPassword(const QString &email);

    // Opens the browser on an authorize URL and gives the "code" of the callback that reached
    // kGoogleRedirectUrl (the loopback listener; it bounds its own wait).
    using GoogleCodeWaiter = std::function<QCoro::Task<QString>(QUrl authorizeUrl)>;
    // Google sign-in (PKCE, the account chooser always shown): the waiter's code is exchanged
    // for a session, then the setup.
    QCoro::Task<std::optional<PcLoginResult>> _signInGoogle(GoogleCodeWaiter waitForCode);

    // Whether an auth event starts the setup: a session that was just signed in, or the session
    // the page found at start unless it is adding another account.
    static bool handlesAuthEvent(BackendAuthEvent event, bool hasSession, bool addAccountMode);
    // Runs the setup for such an event; others give nothing. Failures carry the bare error text.
    QCoro::Task<std::optional<PcLoginResult>> handleAuthEvent(BackendAuthEvent event,
                                                              const std::optional<BackendSession> &session);

    // The setup after a sign-in. Nothing while another run of it is in progress.
    QCoro::Task<std::optional<PcLoginResult>> _finishLogin();

    // Its steps.
    QCoro::Task<bool> _acceptInviteIfNeeded(const QString &code);
    QCoro::Task<void> _syncOwnerFamilyAdmin();
    QCoro::Task<QString> _loadAssignedServerKeyForCurrentUser();
    QCoro::Task<std::optional<QString>> _loadFamilyId(const QString &userId);
    QCoro::Task<void> _upsertPresence(const QString &familyId);
    QCoro::Task<PcProfileDisplay> _loadProfileDisplayForCurrentUser();
    QCoro::Task<void> _touchProfileWithoutOverwriting(const QString &provider,
                                                      std::optional<QString> displayName = std::nullopt);

    // The page's input checks; the message of the first that fails, nothing when all pass.
    static std::optional<QString> signInInputError(const QString &email, const QString &password);
    static std::optional<QString> signUpInputError(const QString &name, const QString &email, const QString &password);
    static QString normalisedEmail(const QString &email) { return email.trimmed().toLower(); }
    static QString normalisedInviteCode(const QString &code) { return code.trimmed().toUpper(); }

signals:
    void toast(const QString &message);
    void busyChanged(bool busy);

private:
    class BusyScope;
    class FinishingScope;
    void _setBusy(bool busy);
    QString _currentEmail() const;

    BackendClient &m_client;
    PcAccountVault &m_vault;
    PcSettingsStore &m_settings;
    bool m_addAccountMode = false;
    bool m_busy = false;
    bool m_finishing = false;
    QString m_inviteCode;
};
