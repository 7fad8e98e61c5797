/*
 * Keeps the signed-in backend session. It restores the session from the secure store at start,
 * gets new sessions through the auth service's token grants, refreshes before expiry on a
 * single-shot timer and writes every change back. Sign-ins, refreshes and sign-outs end in _adopt
 * or _clear, which bump m_generation, replace m_session, reschedule or stop the timer, persist and
 * then emit authStateChanged. The generation counter lets a late refresh see that a newer session
 * has replaced the one it started from. initialize, refreshSession and _persist make concurrent
 * callers wait on a signal instead of starting a second run.
 */
#include "backend/backend_auth.h"

#include "backend/backend_client.h"
#include "backend/backend_error.h"
#include "backend/backend_http.h"
#include "backend/backend_query.h"
#include "core/pc_coroutine.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_secure_store.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>

#include <limits>
#include <utility>

// The secure-store key under which the backend URL and the session are kept as one JSON record.
const QString BackendAuth::kSessionKey = QStringLiteral("tavlo_backend_session_v1");

namespace {

// A data request refreshes first when its token has less than this left.
constexpr qint64 kRequestRefreshMarginSeconds = 10;

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

QString base64Url(const QByteArray &bytes)
{
    // Uses the URL-safe alphabet without padding; for example, a 32-byte SHA-256 digest becomes 43
    // characters.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The attempt is clamped into the list, so the last delay repeats. With {1000, 2000, 5000},
// attempt 7 gives 5000 and a negative attempt gives 1000. An empty list gives 1000 ms.
int retryDelay(const QList<int> &delays, int attempt)
{
    if (delays.isEmpty())
        return 1000;
    return delays.at(std::clamp(attempt, 0, static_cast<int>(delays.size()) - 1));
}

} // namespace

BackendAuth::BackendAuth(BackendClient &client)
    : QObject(&client)
    , m_client(client)
{
    // The timer is single-shot, so every refresh or retry must start it again, either through
    // _scheduleRefresh or through an explicit start.
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this,
            [this] { pcDetach(_autoRefresh(), QStringLiteral("BACKEND AUTH REFRESH")); });
}

std::optional<BackendUser> BackendAuth::currentUser() const
{
    // A session whose user is null counts as no one signed in.
    if (!m_session || m_session->user.isNull())
        return std::nullopt;
    return m_session->user;
}

QCoro::Task<void> BackendAuth::initialize()
{
    if (m_initialized)
        co_return;
    // A second caller waits for the first to finish. It loops because authStateChanged can fire
    // for other events before initialization ends.
    if (m_initializing) {
        while (!m_initialized)
            co_await qCoro(this, &BackendAuth::authStateChanged);
        co_return;
    }
    m_initializing = true;
    QPointer<BackendAuth> self(this);

    QString stored;
    try {
        // A failed read is logged and handled as if nothing were stored.
        stored = co_await m_client.secureStore().read(kSessionKey);
    } catch (const PcError &error) {
        PcLog::line(QStringLiteral("BACKEND AUTH SESSION READ FAIL: ") + error.message());
    }
    if (!self)
        co_return;

    std::optional<BackendSession> restored;
    if (!stored.trimmed().isEmpty()) {
        const QJsonObject record = QJsonDocument::fromJson(stored.toUtf8()).object();
        // A session of another backend (the local cloud vs the hosted one) is not ours to use.
        if (BackendClient::normalizedBaseUrl(record.value(QStringLiteral("backend_url")).toString()) ==
            BackendClient::normalizedBaseUrl(m_client.backendUrl()))
            restored =
                BackendSession::fromTokenResponse(record.value(QStringLiteral("session")).toObject(), nowSeconds());
        // A stored session without a user is discarded like an unreadable one.
        if (restored && restored->user.isNull())
            restored.reset();
    }

    if (restored) {
        m_session = restored;
        // The generation is bumped so that a refresh started from an older state cannot overwrite
        // the restored session.
        ++m_generation;
        // A session that is close to expiry is refreshed before anyone is told about it.
        if (restored->expiresWithin(m_refreshMarginSeconds, nowSeconds())) {
            try {
                co_await refreshSession();
            } catch (const PcError &error) {
                // A definitive refusal has signed out already; anything else retries on the timer.
                PcLog::line(QStringLiteral("BACKEND AUTH RESTORE REFRESH FAIL: ") + error.message());
            }
            if (!self)
                co_return;
            // A successful refresh has already started the timer through _adopt. Otherwise a retry
            // is scheduled with the next delay, which on the first failure is the list's first
            // entry.
            if (m_session && !m_refreshTimer.isActive())
                m_refreshTimer.start(retryDelay(m_retryDelaysMs, m_retryAttempt++));
        } else {
            _scheduleRefresh();
        }
    } else if (!stored.trimmed().isEmpty()) {
        // With m_session empty, _persist removes the key.
        co_await _persist(); // drops the unusable record
        if (!self)
            co_return;
    }

    m_initialized = true;
    m_initializing = false;
    // Emitted even when no session was found, so listeners always learn when initialization is
    // done.
    emit authStateChanged(BackendAuthEvent::InitialSession, m_session);
}

QCoro::Task<BackendSession> BackendAuth::signInWithPassword(const QString &email, const QString &password)
{
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("gotrue_meta_security"), QJsonObject{}}};
    // A client closed during the grant adopts nothing (pcGuarded raises PcCancelled instead).
    const BackendSession session = co_await pcGuarded(this, _grant(QStringLiteral("password"), body));
    co_await _adopt(session, BackendAuthEvent::SignedIn);
    co_return session;
}

QCoro::Task<std::optional<BackendSession>> BackendAuth::signUp(const QString &email, const QString &password,
                                                               const QJsonObject &userMetadata)
{
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("data"), userMetadata},
                           {QStringLiteral("gotrue_meta_security"), QJsonObject{}}};
    // Sign-up calls the auth service with the anon key, since no one is signed in yet.
    const QJsonObject reply = co_await pcGuarded(
        this, _authCall(QByteArrayLiteral("POST"), QStringLiteral("/signup"), QString(), body, m_client.anonKey()));
    const auto session = BackendSession::fromTokenResponse(reply, nowSeconds());
    // Without a session the reply is the bare user, waiting for the e-mail confirmation.
    if (!session || session->user.isNull())
        co_return std::nullopt;
    co_await _adopt(*session, BackendAuthEvent::SignedIn);
    co_return session;
}

QCoro::Task<void> BackendAuth::resetPasswordForEmail(const QString &email, const QString &redirectTo)
{
    // The redirect is added as a percent-encoded query only when one is given.
    const QString query =
        redirectTo.isEmpty() ? QString() : QStringLiteral("redirect_to=") + BackendQuery::percentEncode(redirectTo);
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("gotrue_meta_security"), QJsonObject{}}};
    co_await _authCall(QByteArrayLiteral("POST"), QStringLiteral("/recover"), query, body, m_client.anonKey());
}

QUrl BackendAuth::getOAuthSignInUrl(const QString &provider, const QString &redirectTo,
                                    const QList<QPair<QString, QString>> &queryParams)
{
    // Each new URL replaces the stored verifier, so only the most recently built URL's code can be
    // exchanged.
    m_pkceVerifier = generatePkceVerifier();
    QList<QPair<QString, QString>> params{{QStringLiteral("provider"), provider}};
    if (!redirectTo.isEmpty())
        params.append({QStringLiteral("redirect_to"), redirectTo});
    // The challenge is the SHA-256 of the verifier, in unpadded base64url, as the s256 method
    // requires.
    params.append({QStringLiteral("code_challenge"), pkceChallenge(m_pkceVerifier)});
    params.append({QStringLiteral("code_challenge_method"), QStringLiteral("s256")});
    params.append(queryParams);
    QStringList parts;
    for (const auto &param : params)
        parts.append(BackendQuery::percentEncode(param.first) + QLatin1Char('=') +
                     BackendQuery::percentEncode(param.second));
    return BackendClient::endpointUrl(m_client.backendUrl(), QStringLiteral("/auth/v1/authorize"),
                                      parts.join(QLatin1Char('&')));
}

QCoro::Task<BackendSession> BackendAuth::exchangeCodeForSession(const QString &authCode)
{
    if (m_pkceVerifier.isEmpty())
        throw PcError(QStringLiteral("no OAuth sign-in was started by this client, so the code cannot be exchanged"));
    // A code is good for one exchange, whatever its outcome.
    const QString verifier = std::exchange(m_pkceVerifier, QString());
    const QJsonObject body{{QStringLiteral("auth_code"), authCode.trimmed()},
                           {QStringLiteral("code_verifier"), verifier}};
    const BackendSession session = co_await pcGuarded(this, _grant(QStringLiteral("pkce"), body));
    co_await _adopt(session, BackendAuthEvent::SignedIn);
    co_return session;
}

QCoro::Task<BackendSession> BackendAuth::setSession(const QString &refreshToken)
{
    const QString token = refreshToken.trimmed();
    if (token.isEmpty())
        throw PcError(QStringLiteral("setSession needs a refresh token"));
    // A refused token belongs to a saved account, not to the current session, which stays.
    const QJsonObject body{{QStringLiteral("refresh_token"), token}};
    const BackendSession session = co_await pcGuarded(this, _grant(QStringLiteral("refresh_token"), body));
    // Refreshing the current user's own token reports TokenRefreshed; any other user counts as a
    // new sign-in.
    const bool sameUser = m_session && m_session->user.id == session.user.id;
    co_await _adopt(session, sameUser ? BackendAuthEvent::TokenRefreshed : BackendAuthEvent::SignedIn);
    co_return session;
}

QCoro::Task<BackendSession> BackendAuth::refreshSession()
{
    QPointer<BackendAuth> self(this);
    // A refresh is already running: this caller waits for refreshSettled and shares that refresh's
    // error or session instead of sending a second grant.
    if (m_refreshing) {
        while (m_refreshing)
            co_await qCoro(this, &BackendAuth::refreshSettled);
        if (!self)
            throw PcError(QStringLiteral("backend client was closed"));
        if (m_refreshError)
            std::rethrow_exception(m_refreshError);
        if (!m_session)
            throw PcError(QStringLiteral("Auth session missing!"));
        // Copies: QCoro moves from a non-const lvalue handed to co_return.
        co_return BackendSession(*m_session);
    }
    if (!m_session)
        throw PcError(QStringLiteral("Auth session missing!"));

    m_refreshing = true;
    m_refreshError = nullptr;
    // The generation is captured before the await, so the result can be compared against changes
    // made while the refresh was suspended.
    const quint64 generation = m_generation;
    std::optional<BackendSession> fresh;
    std::exception_ptr error;
    const QJsonObject body{{QStringLiteral("refresh_token"), m_session->refreshToken}};
    try {
        // Every exception is caught so that m_refreshing is reset and waiters are woken on all
        // paths that still have `this`.
        fresh = co_await _grant(QStringLiteral("refresh_token"), body);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        throw PcError(QStringLiteral("backend client was closed"));
    // A session set meanwhile (another account, a sign-out) wins over this result.
    if (generation == m_generation) {
        if (fresh)
            co_await _adopt(*fresh, BackendAuthEvent::TokenRefreshed);
        else if (!isRetryable(error))
            co_await _clear();
    }
    if (!self)
        throw PcError(QStringLiteral("backend client was closed"));
    m_refreshing = false;
    m_refreshError = error;
    // Waiters loop on m_refreshing, which has just become false, and then read m_refreshError.
    emit refreshSettled();
    if (error)
        std::rethrow_exception(error);
    // Returns the current session, which may be a newer one set in the meantime. `fresh` is used
    // only when no session is left.
    co_return BackendSession(m_session ? *m_session : *fresh);
}

QCoro::Task<void> BackendAuth::signOut()
{
    if (m_session) {
        try {
            // The server is asked to end only this session, with its own access token as the
            // bearer.
            co_await _authCall(QByteArrayLiteral("POST"), QStringLiteral("/logout"), QStringLiteral("scope=local"),
                               QJsonObject{}, m_session->accessToken);
        } catch (const BackendError &error) {
            // The session is gone on the server already (expired token, logged out elsewhere).
            if (error.status() != 401 && error.status() != 403 && error.status() != 404)
                throw;
        }
    }
    co_await _clear();
}

QCoro::Task<void> BackendAuth::forgetSession()
{
    // Drops the local session without telling the server.
    co_await _clear();
}

QCoro::Task<BackendUser> BackendAuth::getUser()
{
    // When no one is signed in this yields the anon key, and the check below then fails.
    const QString token = co_await accessTokenForRequest();
    if (!m_session)
        throw PcError(QStringLiteral("Auth session missing!"));
    const QJsonObject reply =
        co_await _authCall(QByteArrayLiteral("GET"), QStringLiteral("/user"), QString(), QJsonObject{}, token);
    // Accepts the user either nested under "user" or as the reply object itself.
    const BackendUser user = BackendUser::fromJson(
        reply.value(QStringLiteral("user")).isObject() ? reply.value(QStringLiteral("user")).toObject() : reply);
    if (user.isNull())
        throw PcError(QStringLiteral("auth service answered without a user"));
    // The reply updates the stored session only if it is still the same user; a session switched
    // during the request is left alone.
    if (m_session && m_session->user.id == user.id) {
        BackendSession updated = *m_session;
        updated.user = user;
        m_session = updated;
        co_await _persist();
        emit authStateChanged(BackendAuthEvent::UserUpdated, m_session);
    }
    co_return user;
}

QMetaObject::Connection
BackendAuth::onAuthStateChange(QObject *context,
                               std::function<void(BackendAuthEvent, const std::optional<BackendSession> &)> callback)
{
    // The connection is tied to `context`, so it ends when that object is destroyed.
    const QMetaObject::Connection connection = connect(this, &BackendAuth::authStateChanged, context, callback);
    if (m_initialized) {
        QPointer<BackendAuth> self(this);
        // A subscriber that arrives after initialization still gets one InitialSession, delivered
        // from the event loop after this call returns. Earlier subscribers get the one that
        // initialize emits.
        QTimer::singleShot(0, context, [self, connection, callback] {
            // Qt 6 connections report whether they are still connected.
            if (self && connection)
                callback(BackendAuthEvent::InitialSession, self->m_session);
        });
    }
    return connection;
}

QCoro::Task<QString> BackendAuth::accessTokenForRequest()
{
    // When no one is signed in, requests go out under the anon key.
    if (!m_session)
        co_return m_client.anonKey();
    // With the 10-second margin, a token that expires 5 seconds from now is refreshed first, and
    // one that has 60 seconds left is used as it is.
    if (m_session->expiresWithin(kRequestRefreshMarginSeconds, nowSeconds())) {
        try {
            co_await refreshSession();
        } catch (const PcError &) {
            // A refusal means nobody is signed in any more; on a transport failure the old token
            // still gets the server's own answer.
            if (!isRetryable(std::current_exception()))
                throw;
        }
        // A refusal may have cleared the session during the refresh.
        if (!m_session)
            co_return m_client.anonKey();
    }
    co_return QString(m_session->accessToken);
}

void BackendAuth::setRefreshMarginSeconds(qint64 seconds)
{
    m_refreshMarginSeconds = seconds;
    // During a refresh the timer is left alone, because _adopt or the retry path reschedules it.
    if (m_session && !m_refreshing)
        _scheduleRefresh();
}

QString BackendAuth::generatePkceVerifier()
{
    // 48 bytes is a multiple of 3, so the encoding needs no padding.
    QByteArray bytes(48, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return base64Url(bytes); // 64 characters of [A-Za-z0-9_-]
}

QString BackendAuth::pkceChallenge(const QString &verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

// Statuses 429, 500 and above, and anything below 400 are retryable, while other 4xx codes are
// refusals; for example, 401 gives false and 503 gives true. Any exception that is not a
// BackendError is retryable, and a null pointer is not.
bool BackendAuth::isRetryable(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const BackendError &backendError) {
        const int status = backendError.status();
        return status == 429 || status >= 500 || status < 400;
    } catch (...) {
        return true;
    }
}

QCoro::Task<QJsonObject> BackendAuth::_authCall(const QByteArray &method, const QString &path, const QString &query,
                                                const QJsonObject &body, const QString &bearer)
{
    QList<QPair<QByteArray, QByteArray>> headers;
    headers.emplaceBack("X-Supabase-Api-Version", "2024-01-01");
    QByteArray bytes;
    // GET sends neither Content-Type nor a body. Other methods always send Content-Type but attach
    // bytes only for a non-empty body.
    if (method != "GET") {
        headers.emplaceBack("Content-Type", "application/json;charset=UTF-8");
        if (!body.isEmpty())
            bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    const BackendHttpReply reply =
        co_await m_client.sendWithToken(bearer, method, QStringLiteral("/auth/v1") + path, query, headers, bytes);
    // Any non-success reply becomes the exception that BackendHttp builds from it.
    if (!reply.isSuccess())
        throw BackendHttp::errorFromReply(reply);
    // An empty body, as an answer without content gives, yields an empty object instead of a parse
    // error.
    if (reply.body.trimmed().isEmpty())
        co_return QJsonObject{};
    const QJsonValue value = BackendHttp::parseJson(reply.body);
    if (!value.isObject())
        throw PcError(QStringLiteral("auth service answered %1 with something other than a JSON object").arg(path));
    co_return value.toObject();
}

QCoro::Task<BackendSession> BackendAuth::_grant(const QString &grantType, const QJsonObject &body)
{
    // Every grant goes to /token with the anon key; the grant type travels in the query.
    const QJsonObject reply = co_await _authCall(QByteArrayLiteral("POST"), QStringLiteral("/token"),
                                                 QStringLiteral("grant_type=") + BackendQuery::percentEncode(grantType),
                                                 body, m_client.anonKey());
    const auto session = BackendSession::fromTokenResponse(reply, nowSeconds());
    // A reply that cannot be read as a session, or one without a user, fails the grant.
    if (!session || session->user.isNull())
        throw PcError(QStringLiteral("auth service answered the %1 grant without a session").arg(grantType));
    co_return *session;
}

QCoro::Task<void> BackendAuth::_adopt(const BackendSession &session, BackendAuthEvent event)
{
    QPointer<BackendAuth> self(this);
    const BackendSession adopted = session; // the caller's object may not outlive the awaits below
    // The bump makes any refresh still in flight discard its result.
    ++m_generation;
    m_session = adopted;
    // A fresh session starts the retry delays from the first entry again.
    m_retryAttempt = 0;
    _scheduleRefresh();
    // The session is stored before listeners hear of it.
    co_await _persist();
    if (self)
        emit authStateChanged(event, std::optional<BackendSession>(adopted));
}

QCoro::Task<void> BackendAuth::_clear()
{
    QPointer<BackendAuth> self(this);
    ++m_generation;
    // The timer is stopped because there is nothing left to refresh.
    m_session.reset();
    m_refreshTimer.stop();
    co_await _persist();
    if (self)
        emit authStateChanged(BackendAuthEvent::SignedOut, std::nullopt);
}

QCoro::Task<void> BackendAuth::_persist()
{
    QPointer<BackendAuth> self(this);
    // Writes are serialized. A woken waiter loops because another waiter may already have taken
    // the slot.
    while (m_persisting) {
        co_await qCoro(this, &BackendAuth::persistSettled);
        if (!self)
            co_return;
    }
    m_persisting = true;
    // Whoever writes writes the latest state, so writes finishing in order leave the newest behind.
    try {
        if (m_session) {
            QJsonObject record;
            record.insert(QStringLiteral("backend_url"), m_client.backendUrl());
            record.insert(QStringLiteral("session"), m_session->toJson());
            const QString text = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
            co_await m_client.secureStore().write(kSessionKey, text);
        } else {
            co_await m_client.secureStore().remove(kSessionKey);
        }
    } catch (const PcError &error) {
        PcLog::line(QStringLiteral("BACKEND AUTH SESSION SAVE FAIL: ") + error.message());
    }
    if (!self)
        co_return;
    // Each write wakes the waiters, and the next one writes whatever the state is by then.
    m_persisting = false;
    emit persistSettled();
}

QCoro::Task<void> BackendAuth::_autoRefresh()
{
    QPointer<BackendAuth> self(this);
    if (!m_session)
        co_return;
    try {
        co_await refreshSession();
        co_return;
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        // Uses the PcError message when there is one, otherwise what().
        const QString text = dynamic_cast<const PcError *>(&error) ? static_cast<const PcError &>(error).message()
                                                                   : QString::fromUtf8(error.what());
        // Retries only while a session remains and the error is retryable. A refusal has already
        // cleared the session in refreshSession.
        if (m_session && isRetryable(std::current_exception())) {
            const int delay = retryDelay(m_retryDelaysMs, m_retryAttempt++);
            PcLog::line(QStringLiteral("BACKEND AUTH REFRESH FAIL: %1; retry in %2 ms").arg(text).arg(delay));
            m_refreshTimer.start(delay);
        } else {
            PcLog::line(QStringLiteral("BACKEND AUTH REFRESH FAIL: %1; signed out").arg(text));
        }
    }
}

void BackendAuth::_scheduleRefresh()
{
    if (!m_session) {
        m_refreshTimer.stop();
        return;
    }
    // For example, expiresAt 3600 seconds ahead with a 60-second margin gives 3540 s, so the timer
    // starts at 3,540,000 ms.
    const qint64 delaySeconds = m_session->expiresAt - m_refreshMarginSeconds - nowSeconds();
    // A time already past gives 0, so the refresh fires at once; the upper bound keeps the
    // milliseconds within QTimer's int range.
    const qint64 delayMs = std::clamp<qint64>(delaySeconds * 1000, 0, std::numeric_limits<int>::max());
    m_refreshTimer.start(static_cast<int>(delayMs));
}
