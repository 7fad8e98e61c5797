/*
 * Keeps the accounts signed in on this PC as one compact JSON array in secure storage, along with
 * the id of the account used last, and moves the backend session between those accounts. Saves,
 * activations, removals and token-rotation updates go through _locked. It hands out tickets from
 * m_nextTicket and makes each caller wait on lockReleased until m_servingTicket reaches its
 * ticket, so these run one after another in call order. Each locked step reads the whole list with
 * _loadAccountsRaw, edits it in memory and writes it back with _writeAccountsRaw, which trims
 * records, drops incomplete ones, merges duplicates and sorts the list.
 */
#include "accounts/pc_account_vault.h"

#include "backend/backend_client.h"
#include "core/pc_coroutine.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_secure_store.h"
#include "core/pc_time.h"
#include "core/pc_value_reader.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>

#include <algorithm>
#include <type_traits>
#include <typeinfo>

// Every read and write of the list and of the active id goes through these two constants, so data
// stored under any other key is never looked at.
const QString PcAccountVault::kAccountsKey = QStringLiteral("tavlo_pc_saved_accounts_v1");
const QString PcAccountVault::kActiveUserIdKey = QStringLiteral("tavlo_pc_active_user_id_v1");

namespace {

// Where an unreadable account list is kept before a write replaces it, so that nothing that may
// still hold a login is thrown away unseen.
const QString kUnreadableAccountsKey = QStringLiteral("tavlo_pc_saved_accounts_v1.unreadable");

// Used when the given name, every metadata key and the e-mail all fail to give non-blank text.
const QString kFallbackDisplayName = QStringLiteral("TA:VLO 가족");

// A function-local QPointer clears itself when the registered vault is destroyed, so instance()
// then returns null instead of a dangling pointer.
QPointer<PcAccountVault> &instancePointer()
{
    static QPointer<PcAccountVault> vault;
    return vault;
}

// Rethrows the captured failure only to recover its dynamic type. A std::exception subclass gives
// its typeid name, whose spelling depends on the compiler; anything else gives "unknown".
QString errorTypeName(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &stdError) {
        return QString::fromLatin1(typeid(stdError).name());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// A case-insensitive substring test. For example, "JWT Expired" lowercases to "jwt expired", which
// contains "jwt", so it counts as dead. The last two markers are the lowercased texts of the
// PcError messages that _activateLocked throws itself, so those failures also drop the stored
// login.
bool PcAccountVault::isDeadLoginError(const QString &text)
{
    static const QStringList markers{
        QStringLiteral("invalid refresh token"),
        QStringLiteral("already used"),
        QStringLiteral("refresh_token_already_used"),
        QStringLiteral("expired"),
        QStringLiteral("jwt"),
        QStringLiteral("setsession returned null session"),
        QStringLiteral("setsession returned empty refresh token"),
    };
    const QString lower = text.toLower();
    return std::any_of(markers.begin(), markers.end(),
                       [&lower](const QString &marker) { return lower.contains(marker); });
}

namespace {

// Newest first; records with equal times keep their order.
void sortNewestFirst(QList<PcSavedAccount> &accounts)
{
    std::stable_sort(accounts.begin(), accounts.end(), [](const PcSavedAccount &a, const PcSavedAccount &b) {
        return a.updatedAt > b.updatedAt;
    });
}

struct DecodedAccounts
{
    QList<PcSavedAccount> accounts;
    QString problem; // why some or all of the stored text could not be used; empty when all of it was
};

// Blank text gives no accounts and no problem, so an empty store is not reported. Text that is not
// JSON, or not an array, gives no accounts and a problem. For example, an array of three where one
// element is a number and one has no refresh token yields one account and "2 unusable entries".
DecodedAccounts decodeAccounts(const QString &text)
{
    DecodedAccounts decoded;
    if (text.trimmed().isEmpty())
        return decoded;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        decoded.problem = QStringLiteral("not JSON (%1 at offset %2)").arg(parseError.errorString()).arg(parseError.offset);
        return decoded;
    }
    if (!document.isArray()) {
        decoded.problem = QStringLiteral("not a JSON array");
        return decoded;
    }
    int skipped = 0;
    for (const QJsonValue &element : document.array()) {
        if (!element.isObject()) {
            ++skipped;
            continue;
        }
        const PcSavedAccount account = PcSavedAccount::fromJson(element.toObject());
        if (account.userId.isEmpty() || account.refreshToken.isEmpty()) {
            ++skipped;
            continue;
        }
        decoded.accounts.append(account);
    }
    if (skipped > 0)
        decoded.problem = QStringLiteral("%1 unusable entries").arg(skipped);
    sortNewestFirst(decoded.accounts);
    return decoded;
}

// A key counts as present whenever PcValueReader does not call it absent, even if its text is
// empty. That stops the key search in resolveDisplayName and resolveAvatarUrl at that key.
QString metadataText(const QJsonObject &metadata, const QString &key, bool *present)
{
    const QJsonValue value = metadata.value(key);
    *present = !PcValueReader::isAbsent(value.toVariant());
    return *present ? PcValueReader::textForm(value.toVariant()) : QString();
}

} // namespace

QString PcAccountVault::resolveDisplayName(const BackendUser &user, const QString &given)
{
    if (!given.trimmed().isEmpty())
        return given.trimmed();
    QString name;
    bool found = false;
    for (const char *key : {"display_name", "full_name", "name"}) {
        name = metadataText(user.userMetadata, QLatin1String(key), &found);
        if (found)
            break;
    }
    if (!found) {
        // section keeps the text before the first '@', so "name@host" gives "name"; an e-mail
        // without '@' is kept whole.
        if (!user.email.isEmpty())
            name = user.email.section(QLatin1Char('@'), 0, 0);
        else
            name = kFallbackDisplayName;
    }
    // A present but blank "display_name" ends the search with empty text, so it lands here on the
    // fallback name without trying "full_name" or the e-mail.
    name = name.trimmed();
    return name.isEmpty() ? kFallbackDisplayName : name;
}

QString PcAccountVault::resolveAvatarUrl(const BackendUser &user, const QString &given)
{
    if (!given.trimmed().isEmpty())
        return given.trimmed();
    // As with display names, a present but blank "avatar_url" returns "" without looking at
    // "picture".
    bool found = false;
    for (const char *key : {"avatar_url", "picture"}) {
        const QString value = metadataText(user.userMetadata, QLatin1String(key), &found);
        if (found)
            return value.trimmed();
    }
    return QString();
}

namespace {

// Lowercased and trimmed so the same address is stored one way whichever letter case the backend
// reports.
QString normalisedEmail(const QString &email)
{
    return email.trimmed().toLower();
}

} // namespace

// The client is held by reference and must outlive the vault. The signal connection is what lets
// backend token refreshes reach the stored records.
PcAccountVault::PcAccountVault(BackendClient &client, std::shared_ptr<PcSecureStore> secureStore, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_secureStore(std::move(secureStore))
{
    connect(&m_client.auth(), &BackendAuth::authStateChanged, this, &PcAccountVault::_onAuthStateChanged);
}

PcAccountVault::~PcAccountVault() = default;

PcAccountVault *PcAccountVault::instance()
{
    return instancePointer().data();
}

void PcAccountVault::setInstance(PcAccountVault *vault)
{
    instancePointer() = vault;
}

// Not locked: it can return the list as it was before a queued save, activation or removal has
// written.
QCoro::Task<QList<PcSavedAccount>> PcAccountVault::loadAccounts()
{
    co_return co_await _loadAccountsRaw();
}

QCoro::Task<QString> PcAccountVault::loadActiveUserId()
{
    // Trimmed so stray whitespace in storage does not break the comparisons with trimmed user ids.
    const QString stored = co_await m_secureStore->read(kActiveUserIdKey);
    co_return stored.trimmed();
}

QCoro::Task<void> PcAccountVault::saveCurrentSession(const QString &familyId, const QString &displayName,
                                                     const QString &avatarUrl, bool refreshBeforeSave)
{
    // Named, not a temporary: GCC 12 destroys a prvalue handed to a by-value coroutine parameter twice.
    const auto action = [this, familyId, displayName, avatarUrl, refreshBeforeSave] {
        return _saveCurrentSessionLocked(familyId, displayName, avatarUrl, refreshBeforeSave);
    };
    co_await _locked(action);
}

QCoro::Task<PcSavedAccount> PcAccountVault::activate(const QString &userId)
{
    const auto action = [this, userId] { return _activateLocked(userId); };
    const PcSavedAccount account = co_await _locked(action);
    co_return account;
}

QCoro::Task<void> PcAccountVault::remove(const QString &userId)
{
    const auto action = [this, userId] { return _removeLocked(userId); };
    co_await _locked(action);
}

// Both failure paths log and return nothing instead of throwing, so start-up can fall back to the
// sign-in page. When the failure was a dead login, activate has already removed that record.
QCoro::Task<std::optional<PcSavedAccount>> PcAccountVault::restoreLastActive()
{
    QString activeId;
    try {
        activeId = co_await loadActiveUserId();
    } catch (...) {
        PcLog::line(QStringLiteral("VAULT RESTORE LAST ACTIVE FAIL: ") + errorTextOf(std::current_exception()));
        co_return std::nullopt;
    }
    if (activeId.isEmpty())
        co_return std::nullopt;
    std::optional<PcSavedAccount> restored;
    try {
        restored = co_await activate(activeId);
    } catch (...) {
        PcLog::line(QStringLiteral("VAULT RESTORE LAST ACTIVE FAIL: ") + errorTextOf(std::current_exception()));
    }
    co_return std::optional<PcSavedAccount>(restored);
}

// Storage read failures propagate, while decode problems are only logged, so callers still get
// whatever part of the list was usable.
QCoro::Task<QList<PcSavedAccount>> PcAccountVault::_loadAccountsRaw()
{
    const QString text = co_await m_secureStore->read(kAccountsKey);
    const DecodedAccounts decoded = decodeAccounts(text);
    if (!decoded.problem.isEmpty())
        PcLog::line(QStringLiteral("VAULT SAVED ACCOUNTS UNREADABLE: ") + decoded.problem);
    co_return decoded.accounts;
}

// Keeps one record per trimmed user id, and the later updatedAt wins. On equal times the first one
// seen stays, which is the record that callers prepend. For example, [A at 10:00, B, A at 09:00]
// is written as A at 10:00 followed by B, sorted newest first.
QCoro::Task<void> PcAccountVault::_writeAccountsRaw(const QList<PcSavedAccount> &accounts)
{
    const QList<PcSavedAccount> input = accounts; // the caller's list may not outlive the awaits below

    QList<PcSavedAccount> kept;
    for (const PcSavedAccount &account : input) {
        PcSavedAccount record = account;
        record.userId = record.userId.trimmed();
        record.refreshToken = record.refreshToken.trimmed();
        if (record.userId.isEmpty() || record.refreshToken.isEmpty())
            continue;
        const auto same = std::find_if(kept.begin(), kept.end(),
                                       [&record](const PcSavedAccount &other) { return other.userId == record.userId; });
        if (same == kept.end())
            kept.append(record);
        else if (record.updatedAt > same->updatedAt)
            *same = record;
    }
    sortNewestFirst(kept);

    QJsonArray array;
    for (const PcSavedAccount &account : kept)
        array.append(account.toJson());

    // Whatever of the stored text could not be read is set aside before it is replaced.
    const QString previous = co_await m_secureStore->read(kAccountsKey);
    if (!decodeAccounts(previous).problem.isEmpty()) {
        co_await m_secureStore->write(kUnreadableAccountsKey, previous);
        PcLog::line(QStringLiteral("VAULT SAVED ACCOUNTS UNREADABLE KEPT AS: ") + kUnreadableAccountsKey);
    }
    co_await m_secureStore->write(kAccountsKey, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

// The lock is released whether or not the action throws, and the error is rethrown only after
// that, so a failed write does not hold up later ones. If the vault is destroyed during the
// action, _release is skipped because it would touch the vault's members.
template <typename Action> auto PcAccountVault::_locked(Action action) -> decltype(action())
{
    using Result = typename decltype(action())::value_type;
    QPointer<PcAccountVault> self(this);
    co_await _acquire();
    std::exception_ptr error;
    if constexpr (std::is_void_v<Result>) {
        try {
            co_await action();
        } catch (...) {
            error = std::current_exception();
        }
        if (self)
            _release();
        if (error)
            std::rethrow_exception(error);
    } else {
        // Held in an optional so a Result without a default constructor can still be filled after
        // the try block.
        std::optional<Result> result;
        try {
            result.emplace(co_await action());
        } catch (...) {
            error = std::current_exception();
        }
        if (self)
            _release();
        if (error)
            std::rethrow_exception(error);
        co_return Result(*result);
    }
}

// For example, three calls get tickets 0, 1 and 2 while m_servingTicket is 0. The first runs at
// once, and the other two wake on every lockReleased and recheck their tickets. Every _acquire
// must be matched by exactly one _release, or every later ticket waits forever.
QCoro::Task<bool> PcAccountVault::_acquire()
{
    // Taken before the first suspension: tasks start at once, so tickets follow call order.
    const quint64 ticket = m_nextTicket++;
    while (m_servingTicket != ticket)
        co_await qCoro(this, &PcAccountVault::lockReleased);
    co_return true;
}

void PcAccountVault::_release()
{
    // The counter is advanced before the signal is emitted, so the waiters that wake see the next
    // ticket as being served.
    ++m_servingTicket;
    emit lockReleased();
}

// A failed or empty refresh is only logged, and the backend's current session is used instead. The
// self check follows the refresh because the vault may have been destroyed while it was suspended.
QCoro::Task<void> PcAccountVault::_saveCurrentSessionLocked(QString familyId, QString displayName, QString avatarUrl,
                                                            bool refreshBeforeSave)
{
    QPointer<PcAccountVault> self(this);
    std::optional<BackendSession> session;
    if (refreshBeforeSave) {
        try {
            const BackendSession refreshed = co_await m_client.auth().refreshSession();
            PcLog::line(QStringLiteral("VAULT REFRESH BEFORE SAVE OK: ") + refreshed.user.email +
                        QStringLiteral(" session=") + boolText(!refreshed.isNull()) + QStringLiteral(" refreshEmpty=") +
                        boolText(refreshed.refreshToken.trimmed().isEmpty()));
            if (!refreshed.isNull() && !refreshed.user.isNull())
                session = refreshed;
        } catch (...) {
            PcLog::line(QStringLiteral("VAULT REFRESH BEFORE SAVE FAIL: ") + errorTextOf(std::current_exception()));
        }
        if (!self)
            throw PcError(QStringLiteral("account vault was closed"));
    }
    if (!session) {
        const auto &current = m_client.auth().currentSession();
        if (current && !current->isNull() && !current->user.isNull())
            session = *current;
    }
    if (!session)
        throw PcError(QStringLiteral("저장할 로그인 세션이 없어요."));
    const QString refreshToken = session->refreshToken.trimmed();
    // A record without a refresh token could never be activated again, so the save fails instead
    // of storing it.
    if (refreshToken.isEmpty())
        throw PcError(QStringLiteral("저장할 refresh token이 없어요."));

    const BackendUser &user = session->user;
    PcSavedAccount record;
    record.userId = user.id.trimmed();
    record.email = normalisedEmail(user.email);
    record.displayName = resolveDisplayName(user, displayName);
    record.avatarUrl = resolveAvatarUrl(user, avatarUrl);
    record.familyId = familyId.trimmed();
    record.refreshToken = refreshToken;
    // Setting the time to now puts this record first when _writeAccountsRaw sorts the list.
    record.updatedAt = QDateTime::currentDateTimeUtc();

    QList<PcSavedAccount> accounts = co_await _loadAccountsRaw();
    // Any older record for the same user is removed rather than merged, so fields left empty by
    // this save do not carry over from the old one.
    accounts.removeIf([&record](const PcSavedAccount &other) { return other.userId.trimmed() == record.userId; });
    accounts.prepend(record);
    // The list is written before the active id. If the second write fails, the record is saved but
    // the active id may still name the previous account.
    co_await _writeAccountsRaw(accounts);
    co_await m_secureStore->write(kActiveUserIdKey, record.userId);

    PcLog::line(QStringLiteral("VAULT SAVE SESSION OK: ") + record.email + QLatin1Char('/') + record.userId +
                QLatin1Char('/') + record.familyId + QStringLiteral(" refreshBeforeSave=") +
                boolText(refreshBeforeSave));
}

// Trades the stored refresh token for a backend session through setSession, then stores the
// updated record first in the list and marks it active. Any failure is captured together with the
// step it happened in and logged. A failure whose text looks like a dead login removes the record
// and throws a sign-in-again error, while any other failure is rethrown unchanged.
QCoro::Task<PcSavedAccount> PcAccountVault::_activateLocked(QString userId)
{
    QPointer<PcAccountVault> self(this);
    const QString id = userId.trimmed();
    QList<PcSavedAccount> accounts = co_await _loadAccountsRaw();
    const auto found = std::find_if(accounts.begin(), accounts.end(),
                                    [&id](const PcSavedAccount &account) { return account.userId.trimmed() == id; });
    if (found == accounts.end())
        throw PcError(QStringLiteral("저장된 계정을 찾지 못했어요."));
    // The position is kept because the old entry is removed by position once the session has
    // answered.
    const qsizetype index = found - accounts.begin();
    const PcSavedAccount record = *found;

    PcLog::line(QStringLiteral("VAULT ACTIVATE START: ") + record.email + QLatin1Char('/') + record.userId +
                QLatin1Char('/') + record.familyId + QStringLiteral(" updatedAt=") + PcTime::toIsoUtc(record.updatedAt));

    QString step = QStringLiteral("setSession");
    std::exception_ptr failure;
    // Every local that lives across a co_await is declared outside the try block: GCC 12 destroys
    // such locals twice otherwise.
    std::optional<BackendSession> session;
    std::optional<PcSavedAccount> updated;
    try {
        session = co_await m_client.auth().setSession(record.refreshToken);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (!self)
            throw PcError(QStringLiteral("account vault was closed"));
        const bool hasSession = !session->isNull() && !session->user.isNull();
        const QString newToken = session->refreshToken.trimmed();
        PcLog::line(QStringLiteral("VAULT ACTIVATE SET SESSION RESULT: session=") + boolText(hasSession) +
                    QStringLiteral(" user=") + session->user.email + QStringLiteral(" refreshEmpty=") +
                    boolText(newToken.isEmpty()));
        if (!hasSession)
            failure = std::make_exception_ptr(PcError(QStringLiteral("setSession returned null session")));
        else if (newToken.isEmpty())
            failure = std::make_exception_ptr(PcError(QStringLiteral("setSession returned empty refresh token")));
        else {
            // The stored e-mail is kept when the session reports a blank one.
            const QString email =
                normalisedEmail(session->user.email.trimmed().isEmpty() ? record.email : session->user.email);
            // The session's trimmed user id is passed in, so the stored record takes whatever id
            // the backend now reports.
            updated = record.copyWith(email, newToken, QDateTime::currentDateTimeUtc(), session->user.id.trimmed());
            const QString updatedId = updated->userId;
            // The old entry is removed by position even if the backend returned a different user
            // id. Then any other entry already stored under the returned id is removed, so the
            // list keeps a single record for it.
            accounts.removeAt(index);
            accounts.removeIf([&updatedId](const PcSavedAccount &other) { return other.userId.trimmed() == updatedId; });
            accounts.prepend(*updated);
        }
    }
    if (!failure) {
        // Recorded so that the failure log can tell a rejected login apart from a storage failure.
        step = QStringLiteral("write");
        try {
            co_await _writeAccountsRaw(accounts);
            co_await m_secureStore->write(kActiveUserIdKey, updated->userId);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!failure) {
        PcLog::line(QStringLiteral("VAULT ACTIVATE OK: ") + updated->email + QLatin1Char('/') + updated->userId +
                    QLatin1Char('/') + updated->familyId);
        co_return PcSavedAccount(*updated);
    }

    const QString text = errorTextOf(failure);
    PcLog::line(QStringLiteral("VAULT ACTIVATE FAIL RAW: ") + text);
    // No portable stack trace of a caught C++ error: name where and what it was instead.
    PcLog::line(QStringLiteral("    at PcAccountVault::activate (%1, %2)").arg(step, errorTypeName(failure)));
    // Only dead-login failures, and only while the vault still exists, remove the stored record.
    // Anything else, such as a network error, leaves the record in place for a later retry.
    if (!self || !isDeadLoginError(text))
        std::rethrow_exception(failure);

    co_await _dropDeadLogin(id);
    throw PcError(QStringLiteral("저장된 로그인이 만료됐어요. 다시 로그인해 주세요. 원인: ") + text);
}

// Runs inside the ticket that activate already holds. Going through _locked here would wait for a
// ticket that is never served, because the current one is only released after this returns. The
// active id is cleared only if it names the dropped account.
QCoro::Task<void> PcAccountVault::_dropDeadLogin(const QString &userId)
{
    const QString id = userId; // the caller's text may not outlive the awaits below
    QList<PcSavedAccount> accounts = co_await _loadAccountsRaw();
    accounts.removeIf([&id](const PcSavedAccount &account) { return account.userId.trimmed() == id; });
    co_await _writeAccountsRaw(accounts);
    const QString activeId = co_await m_secureStore->read(kActiveUserIdKey);
    if (activeId.trimmed() == id)
        co_await m_secureStore->remove(kActiveUserIdKey);
}

// An unknown id still rewrites the list, which trims, merges and re-sorts it.
QCoro::Task<void> PcAccountVault::_removeLocked(QString userId)
{
    const QString id = userId.trimmed();
    QList<PcSavedAccount> accounts = co_await _loadAccountsRaw();
    accounts.removeIf([&id](const PcSavedAccount &account) { return account.userId.trimmed() == id; });
    co_await _writeAccountsRaw(accounts);
    const QString activeId = co_await m_secureStore->read(kActiveUserIdKey);
    if (activeId.trimmed() == id)
        co_await m_secureStore->remove(kActiveUserIdKey);
}

// Only records whose stored token differs are touched, and updatedAt is left alone. Storage errors
// are logged and swallowed, because this task is not awaited by anyone who could handle them.
QCoro::Task<void> PcAccountVault::_adoptRotatedTokenLocked(BackendSession session)
{
    const QString id = session.user.id.trimmed();
    const QString token = session.refreshToken.trimmed();
    if (id.isEmpty() || token.isEmpty())
        co_return;
    try {
        QList<PcSavedAccount> accounts = co_await _loadAccountsRaw();
        bool changed = false;
        QString email;
        for (PcSavedAccount &account : accounts) {
            if (account.userId.trimmed() != id || account.refreshToken == token)
                continue;
            // Only the token changes: the record was not saved by anyone, so its place stays.
            account.refreshToken = token;
            email = account.email;
            changed = true;
        }
        if (!changed)
            co_return;
        co_await _writeAccountsRaw(accounts);
        PcLog::line(QStringLiteral("VAULT TOKEN ROTATED: ") + email + QLatin1Char('/') + id);
    } catch (...) {
        PcLog::line(QStringLiteral("VAULT TOKEN ROTATED SAVE FAIL: ") + errorTextOf(std::current_exception()));
    }
}

// Only TokenRefreshed events that carry a session are handled. The session is copied before being
// captured, and the update goes through _locked so it cannot interleave with another
// read-modify-write of the list and be overwritten. The task is handed to pcDetach with a log
// label rather than awaited.
void PcAccountVault::_onAuthStateChanged(BackendAuthEvent event, const std::optional<BackendSession> &session)
{
    if (event != BackendAuthEvent::TokenRefreshed || !session)
        return;
    const BackendSession rotated = *session;
    const auto action = [this, rotated] { return _adoptRotatedTokenLocked(rotated); };
    pcDetach(_locked(action), QStringLiteral("VAULT TOKEN ROTATED"));
}
