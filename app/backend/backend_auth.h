#pragma once

#include "backend/backend_session.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>

class BackendClient;

enum class BackendAuthEvent { InitialSession, SignedIn, TokenRefreshed, SignedOut, UserUpdated };

// Accounts of the family backend (the hosted auth service). It keeps the current session,
// refreshes the access token shortly before it expires, persists the session in secure storage
// and tells listeners about every change.
class BackendAuth : public QObject
{
    Q_OBJECT

public:
    // Secure-storage key of the persisted session.
    static const QString kSessionKey;

    explicit BackendAuth(BackendClient &client);

    // Restores the persisted session (refreshing it when it is about to expire) and then tells
    // listeners InitialSession. Later calls do nothing.
    QCoro::Task<void> initialize();
    bool isInitialized() const { return m_initialized; }

    QCoro::Task<BackendSession> signInWithPassword(const QString &email, const QString &password);
    // Nothing when the backend wants the e-mail confirmed first.
    QCoro::Task<std::optional<BackendSession>> signUp(const QString &email, const QString &password,
                                                      const QJsonObject &userMetadata = {});
    QCoro::Task<void> resetPasswordForEmail(const QString &email, const QString &redirectTo = {});

    // The provider's authorize URL for the PKCE flow; the verifier stays with this object for
    // exchangeCodeForSession().
    QUrl getOAuthSignInUrl(const QString &provider, const QString &redirectTo,
                           const QList<QPair<QString, QString>> &queryParams = {});
    QCoro::Task<BackendSession> exchangeCodeForSession(const QString &authCode);

    // Replaces the current session by one issued for `refreshToken` (which is then used up).
    QCoro::Task<BackendSession> setSession(const QString &refreshToken);
    // Rotates the current session. Concurrent callers share one request. A definitive refusal
    // (revoked or reused token) signs out; a transport failure keeps the session.
    QCoro::Task<BackendSession> refreshSession();
    // Ends this session on the server and here.
    QCoro::Task<void> signOut();
    // Forgets the session on this PC only. It stays valid on the server, so a saved account that
    // holds its refresh token can still come back without a password.
    QCoro::Task<void> forgetSession();
    // The user as the server has it now; updates the session's copy.
    QCoro::Task<BackendUser> getUser();

    const std::optional<BackendSession> &currentSession() const { return m_session; }
    std::optional<BackendUser> currentUser() const;

    // Connects `callback` to authStateChanged; once the client is initialised it first hears
    // InitialSession with the current session. Disconnect the connection (or delete `context`) to stop.
    QMetaObject::Connection
    onAuthStateChange(QObject *context,
                      std::function<void(BackendAuthEvent, const std::optional<BackendSession> &)> callback);

    // The bearer token for a data request: the access token (refreshed first when it is about to
    // expire), else the API key.
    QCoro::Task<QString> accessTokenForRequest();

    // Seconds before expiry at which the timer refreshes; tests raise it to see a refresh soon.
    void setRefreshMarginSeconds(qint64 seconds);
    qint64 refreshMarginSeconds() const { return m_refreshMarginSeconds; }
    // Waits after failed automatic refreshes; the last one repeats.
    void setRetryDelaysMs(const QList<int> &delays) { m_retryDelaysMs = delays; }

    static QString generatePkceVerifier();
    static QString pkceChallenge(const QString &verifier);
    // Whether a failed refresh may succeed later (transport failure, rate limit, server error).
    static bool isRetryable(const std::exception_ptr &error);

signals:
    void authStateChanged(BackendAuthEvent event, const std::optional<BackendSession> &session);
    // Internal: a shared refresh or a session write finished.
    void refreshSettled();
    void persistSettled();

private:
    QCoro::Task<QJsonObject> _authCall(const QByteArray &method, const QString &path, const QString &query,
                                       const QJsonObject &body, const QString &bearer);
    QCoro::Task<BackendSession> _grant(const QString &grantType, const QJsonObject &body);
    QCoro::Task<void> _adopt(const BackendSession &session, BackendAuthEvent event);
    QCoro::Task<void> _clear();
    QCoro::Task<void> _persist();
    QCoro::Task<void> _autoRefresh();
    void _scheduleRefresh();

    BackendClient &m_client;
    std::optional<BackendSession> m_session;
    bool m_initialized = false;
    bool m_initializing = false;
    QString m_pkceVerifier;
    quint64 m_generation = 0; // bumps with every session change; stale refresh results are dropped

    bool m_refreshing = false;
    std::exception_ptr m_refreshError;
    bool m_persisting = false;

    QTimer m_refreshTimer;
    qint64 m_refreshMarginSeconds = 60;
    QList<int> m_retryDelaysMs{1000, 2000, 5000, 10000, 30000, 60000};
    int m_retryAttempt = 0;
};
