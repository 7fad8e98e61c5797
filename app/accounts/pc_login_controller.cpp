/*
 * Runs the sign-in flows (e-mail sign-in, sign-up, password-reset mail and Google code exchange)
 * and the shared setup that follows any sign-in. Each flow checks the busy flag, validates its
 * input, then holds a BusyScope while it awaits the backend. After that it touches the profile row
 * and hands over to _finishLogin, which accepts an invite, repairs family ownership, stores an
 * assigned server key, finds the family, records presence and saves the session to the vault.
 * Members are re-checked through QPointer after awaits, because the controller may be destroyed
 * while a coroutine is suspended. Flow failures are rethrown as PcError with a flow-specific
 * prefix, and best-effort steps only log.
 */
#include "accounts/pc_login_controller.h"

#include "accounts/pc_boot_decision.h"

#include "accounts/pc_account_vault.h"
#include "backend/backend_client.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_settings_store.h"
#include "core/pc_time.h"
#include "core/pc_value_reader.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>

namespace {

// Rows whose group_type equals this are left out of both the owner repair and the family lookup,
// so a server group never counts as the user's family.
const QString kServerGroupType = QStringLiteral("server");
// Thrown by _finishLogin only when the user has neither a non-server family nor an assigned server
// key.
const QString kNoFamilyMessage =
    QStringLiteral("연결된 가족이 없어요. 일반 계정은 모바일 앱에서 가족을 만들거나 초대코드로 연결해 주세요. "
                   "서버 계정은 서버탭에서 워커 계정을 발급해 주세요.");
// 604800 = 7 × 24 × 3600. It is passed to createSignedUrl for avatar paths that are not already
// web addresses.
constexpr qint64 kAvatarUrlSeconds = 604800;

// Renders a lookup result for the log. A missing row prints as the word null, so "no row" is told
// apart from an empty object "{}".
QString rowText(const std::optional<QJsonObject> &row)
{
    if (!row)
        return QStringLiteral("null");
    return QString::fromUtf8(QJsonDocument(*row).toJson(QJsonDocument::Compact));
}

// The prefix check is case-sensitive, so only lower-case schemes count as ready-to-use addresses;
// anything else is treated as a storage path.
bool isWebAddress(const QString &text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

} // namespace

const QString PcLoginController::kGoogleRedirectUrl = QStringLiteral("http://127.0.0.1:3000/auth/callback");

// Clears a flag on every way out of a flow, unless its owner is gone by then.
class PcLoginController::BusyScope
{
public:
    // Raising the flag here and lowering it in the destructor gives exactly one busyChanged(true)
    // and one busyChanged(false) per flow, since _setBusy ignores repeats.
    explicit BusyScope(PcLoginController *owner)
        : m_owner(owner)
    {
        m_owner->_setBusy(true);
    }
    ~BusyScope()
    {
        if (m_owner)
            m_owner->_setBusy(false);
    }
    // Copying is forbidden so that one scope can reset the flag only once.
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    // The QPointer reads null once the controller is destroyed, so a coroutine frame that outlives
    // the controller skips the reset instead of writing to freed memory.
    QPointer<PcLoginController> m_owner;
};

// Same pattern as BusyScope for m_finishing, which makes a second, overlapping _finishLogin give
// nothing.
class PcLoginController::FinishingScope
{
public:
    explicit FinishingScope(PcLoginController *owner)
        : m_owner(owner)
    {
        m_owner->m_finishing = true;
    }
    ~FinishingScope()
    {
        if (m_owner)
            m_owner->m_finishing = false;
    }
    FinishingScope(const FinishingScope &) = delete;
    FinishingScope &operator=(const FinishingScope &) = delete;

private:
    QPointer<PcLoginController> m_owner;
};

// Only references are kept, so the client, vault and settings must outlive the controller.
PcLoginController::PcLoginController(BackendClient &client, PcAccountVault &vault, PcSettingsStore &settings,
                                     bool addAccountMode, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_vault(vault)
    , m_settings(settings)
    , m_addAccountMode(addAccountMode)
{}

void PcLoginController::_setBusy(bool busy)
{
    // The early return keeps busyChanged from firing when the value does not change.
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged(busy);
}

QString PcLoginController::_currentEmail() const
{
    // Gives an empty string when nobody is signed in; callers treat empty as "no e-mail".
    const auto user = m_client.auth().currentUser();
    return user ? user->email.trimmed() : QString();
}

std::optional<QString> PcLoginController::signInInputError(const QString &email, const QString &password)
{
    // Only emptiness after trimming is checked, so a password of spaces alone fails here.
    if (normalisedEmail(email).isEmpty() || password.trimmed().isEmpty())
        return QStringLiteral("이메일과 비밀번호를 입력해 주세요.");
    return std::nullopt;
}

std::optional<QString> PcLoginController::signUpInputError(const QString &name, const QString &email,
                                                           const QString &password)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("이름을 입력해 주세요.");
    const QString address = normalisedEmail(email);
    const QString secret = password.trimmed();
    if (address.isEmpty() || secret.isEmpty())
        return QStringLiteral("이메일과 비밀번호를 입력해 주세요.");
    if (!address.contains(QLatin1Char('@')) || !address.contains(QLatin1Char('.')))
        return QStringLiteral("이메일 형식을 확인해 주세요.");
    if (secret.size() < 6)
        return QStringLiteral("비밀번호는 6자리 이상 입력해 주세요.");
    return std::nullopt;
}

bool PcLoginController::handlesAuthEvent(BackendAuthEvent event, bool hasSession, bool addAccountMode)
{
    // No session gives false. SignedIn starts the setup even in add-account mode, InitialSession
    // only outside it, and every other event gives false.
    if (!hasSession)
        return false;
    if (event == BackendAuthEvent::SignedIn)
        return true;
    return event == BackendAuthEvent::InitialSession && !addAccountMode;
}

QCoro::Task<std::optional<PcLoginResult>> PcLoginController::_signInEmail(const QString &email, const QString &password)
{
    // The busy check comes before validation, so while another flow runs even invalid input gives
    // nothing instead of throwing.
    if (m_busy)
        co_return std::nullopt;
    // Input errors are thrown before the try, so they keep their bare text without the failure
    // prefix.
    if (const auto problem = signInInputError(email, password))
        throw PcError(*problem);
    const QString address = normalisedEmail(email);
    const QString secret = password.trimmed();
    // The scope is created only after validation, so rejected input never toggles busy.
    BusyScope busy(this);
    try {
        co_await m_client.auth().signInWithPassword(address, secret);
        // The profile is touched before the setup, which later reads the display name and avatar
        // from this row.
        co_await _touchProfileWithoutOverwriting(QStringLiteral("email"));
        co_return co_await _finishLogin();
    } catch (const std::exception &error) {
        // Every std::exception is wrapped here, including PcError thrown by _finishLogin, so for
        // example the no-family message arrives prefixed.
        throw PcError(QStringLiteral("로그인 실패: ") + errorTextOf(error));
    }
}

QCoro::Task<std::optional<PcLoginResult>> PcLoginController::_signUpEmail(const QString &name, const QString &email,
                                                                          const QString &password)
{
    if (m_busy)
        co_return std::nullopt;
    if (const auto problem = signUpInputError(name, email, password))
        throw PcError(*problem);
    const QString displayName = name.trimmed();
    const QString address = normalisedEmail(email);
    const QString secret = password.trimmed();
    // The trimmed name goes into three metadata keys for the sign-up call. It is also passed to
    // the profile touch, which writes it only where no name is stored yet.
    BusyScope busy(this);
    try {
        QJsonObject metadata;
        metadata.insert(QStringLiteral("name"), displayName);
        metadata.insert(QStringLiteral("full_name"), displayName);
        metadata.insert(QStringLiteral("display_name"), displayName);
        co_await m_client.auth().signUp(address, secret, metadata);
        co_await _touchProfileWithoutOverwriting(QStringLiteral("email"), displayName);
        co_return co_await _finishLogin();
    } catch (const std::exception &error) {
        throw PcError(QStringLiteral("회원가입 실패: ") + errorTextOf(error));
    }
}

QCoro::Task<void> PcLoginController::_resetPassword(const QString &email)
{
    if (m_busy)
        co_return;
    const QString address = normalisedEmail(email);
    if (address.isEmpty())
        throw PcError(QStringLiteral("비밀번호를 재설정할 이메일을 입력해 주세요."));
    // Taken before the await, so the toast is skipped if the controller was destroyed while the
    // mail request was pending.
    QPointer<PcLoginController> self(this);
    BusyScope busy(this);
    try {
        co_await m_client.auth().resetPasswordForEmail(address);
    } catch (const std::exception &error) {
        throw PcError(QStringLiteral("비밀번호 찾기 실패: ") + errorTextOf(error));
    }
    if (self)
        emit toast(QStringLiteral("비밀번호 재설정 메일을 보냈어요."));
}

QCoro::Task<std::optional<PcLoginResult>> PcLoginController::_signInGoogle(GoogleCodeWaiter waitForCode)
{
    // Takes the authorize URL from the backend with prompt=select_account, waits for the waiter's
    // code and exchanges it for a session. An empty code is thrown inside the try, so it gets the
    // Google failure prefix.
    if (m_busy)
        co_return std::nullopt;
    QPointer<PcLoginController> self(this);
    BusyScope busy(this);
    try {
        const QList<QPair<QString, QString>> extra{{QStringLiteral("prompt"), QStringLiteral("select_account")}};
        const QUrl authorizeUrl =
            m_client.auth().getOAuthSignInUrl(QStringLiteral("google"), kGoogleRedirectUrl, extra);
        const QString code = (co_await waitForCode(authorizeUrl)).trimmed();
        // The wait can be long, so the controller is re-checked before any member is used.
        if (!self)
            co_return std::nullopt;
        if (code.isEmpty())
            throw PcError(QStringLiteral("구글 로그인 콜백에 code가 없어요."));
        co_await m_client.auth().exchangeCodeForSession(code);
        co_await _touchProfileWithoutOverwriting(QStringLiteral("google"));
        co_return co_await _finishLogin();
    } catch (const std::exception &error) {
        throw PcError(QStringLiteral("구글 로그인 실패: ") + errorTextOf(error));
    }
}

QCoro::Task<std::optional<PcLoginResult>>
PcLoginController::handleAuthEvent(BackendAuthEvent event, const std::optional<BackendSession> &session)
{
    // A session counts only when it is present and not null. There is no try, so errors carry bare
    // text. The busy flag is not checked; a run that overlaps a flow's setup is stopped by the
    // m_finishing guard in _finishLogin and gives nothing.
    if (!handlesAuthEvent(event, session.has_value() && !session->isNull(), m_addAccountMode))
        co_return std::nullopt;
    // The provider is recorded as "google" for every event that gets this far.
    co_await _touchProfileWithoutOverwriting(QStringLiteral("google"));
    co_return co_await _finishLogin();
}

QCoro::Task<std::optional<PcLoginResult>> PcLoginController::_finishLogin()
{
    // Re-entry while a run is in progress gives nothing, so overlapping auth events and flows
    // finish the setup only once.
    if (m_finishing)
        co_return std::nullopt;
    QPointer<PcLoginController> self(this);
    FinishingScope finishing(this);

    const auto user = m_client.auth().currentUser();
    // Runs before any other step, so no backend call is made without a user id.
    if (!user || user->id.trimmed().isEmpty())
        throw PcError(QStringLiteral("로그인 정보가 없어요."));
    const QString userId = user->id.trimmed();

    // The stored input is normalised, so for example " ab12 " is looked up as "AB12". The invite's
    // boolean result is ignored, but exceptions from its queries propagate and end the setup.
    const QString code = normalisedInviteCode(m_inviteCode);
    if (!code.isEmpty())
        co_await _acceptInviteIfNeeded(code);

    if (!self)
        co_return std::nullopt;
    // Never throws; its failures are only logged.
    co_await _syncOwnerFamilyAdmin();
    if (!self)
        co_return std::nullopt;

    const QString serverKey = (co_await _loadAssignedServerKeyForCurrentUser()).trimmed();
    if (!self)
        co_return std::nullopt;
    // Only a non-empty key is written, so a failed or empty lookup leaves any previously stored
    // key in place.
    if (!serverKey.isEmpty())
        m_settings.setValue(PcBootDecision::kServerKeySetting, serverKey);

    const std::optional<QString> familyId = co_await _loadFamilyId(userId);
    if (!self)
        co_return std::nullopt;

    // On the family path a failing vault save is not caught and fails the sign-in, unlike on the
    // server-only path below.
    if (familyId) {
        co_await _upsertPresence(*familyId);
        if (!self)
            co_return std::nullopt;
        const PcProfileDisplay display = co_await _loadProfileDisplayForCurrentUser();
        if (!self)
            co_return std::nullopt;
        // The family id, display name and avatar URL are saved to the vault, with true as the last
        // argument.
        co_await m_vault.saveCurrentSession(*familyId, display.displayName, display.avatarUrl, true);
        PcLoginResult result;
        result.familyId = *familyId;
        result.serverOnly = false;
        co_return result;
    }

    // Reached only without a family, so a server key alone is what lets the sign-in continue.
    if (serverKey.isEmpty())
        throw PcError(kNoFamilyMessage);

    // A processing-server account: reaching the shell matters more than being listed.
    const PcProfileDisplay display = co_await _loadProfileDisplayForCurrentUser();
    if (!self)
        co_return std::nullopt;
    try {
        // The vault entry gets an empty family id, and a failure here is only logged.
        co_await m_vault.saveCurrentSession(QString(), display.displayName, display.avatarUrl, true);
    } catch (const std::exception &error) {
        PcLog::line(QStringLiteral("PC LOGIN SERVER ACCOUNT VAULT SAVE FAIL: ") + errorTextOf(error));
    }
    PcLoginResult result;
    result.serverOnly = true;
    co_return result;
}

// Gives true only after membership is ensured and the invite is marked used. Every refusal toasts
// and gives false, while query failures propagate.
QCoro::Task<bool> PcLoginController::_acceptInviteIfNeeded(const QString &rawCode)
{
    const auto user = m_client.auth().currentUser();
    const QString code = normalisedInviteCode(rawCode);
    if (!user || user->id.trimmed().isEmpty() || code.isEmpty())
        co_return false;
    const QString userId = user->id.trimmed();
    QPointer<PcLoginController> self(this);
    // Captures self by reference; self lives in this coroutine frame, so it stays valid for every
    // call.
    const auto notify = [&self](const QString &message) {
        if (self)
            emit self->toast(message);
    };

    // maybeSingle gives no value when no row matches the code.
    const std::optional<QJsonObject> invite = co_await m_client.from(QStringLiteral("family_invites"))
                                                  .select(QStringLiteral("id, family_id, role, is_active, expires_at"))
                                                  .eq(QStringLiteral("code"), code)
                                                  .maybeSingle();
    if (!invite) {
        notify(QStringLiteral("초대코드를 찾을 수 없어요."));
        co_return false;
    }
    if (!PcValueReader::asBool(invite->value(QStringLiteral("is_active")))) {
        notify(QStringLiteral("비활성화된 초대코드예요."));
        co_return false;
    }
    const auto expiresAt = PcValueReader::asDate(invite->value(QStringLiteral("expires_at")));
    // A missing or unreadable expires_at gives no date, so the invite is then treated as never
    // expiring.
    if (expiresAt && expiresAt->toUTC() < QDateTime::currentDateTimeUtc()) {
        notify(QStringLiteral("만료된 초대코드예요."));
        co_return false;
    }
    const QString familyId = PcValueReader::asString(invite->value(QStringLiteral("family_id")));
    QString role = PcValueReader::asString(invite->value(QStringLiteral("role")));
    // An invite without a role makes the user a plain member.
    if (role.isEmpty())
        role = QStringLiteral("member");
    if (familyId.isEmpty()) {
        notify(QStringLiteral("초대 정보가 올바르지 않아요."));
        co_return false;
    }

    const std::optional<QJsonObject> membership = co_await m_client.from(QStringLiteral("family_members"))
                                                      .select(QStringLiteral("id"))
                                                      .eq(QStringLiteral("user_id"), userId)
                                                      .eq(QStringLiteral("family_id"), familyId)
                                                      .maybeSingle();
    // An existing membership is left as it is, so the invite's role is not applied to someone who
    // is already in the family.
    if (!membership) {
        QJsonObject row;
        row.insert(QStringLiteral("family_id"), familyId);
        row.insert(QStringLiteral("user_id"), userId);
        row.insert(QStringLiteral("role"), role);
        co_await m_client.from(QStringLiteral("family_members")).insert(row).execute();
    }

    // The invite is deactivated even when the user was already a member, so a code works once.
    QJsonObject used;
    used.insert(QStringLiteral("used_by"), userId);
    used.insert(QStringLiteral("used_at"), PcTime::nowIsoUtc());
    used.insert(QStringLiteral("is_active"), false);
    co_await m_client.from(QStringLiteral("family_invites"))
        .update(used)
        .eq(QStringLiteral("id"), PcValueReader::asString(invite->value(QStringLiteral("id"))))
        .execute();

    notify(QStringLiteral("가족 초대 연결 완료"));
    co_return true;
}

// Finds non-server families owned by this user id or this e-mail, and stamps both owner fields
// onto each one. It then gives the user an admin membership where they hold neither owner nor
// admin. Any failure is logged and swallowed.
QCoro::Task<void> PcLoginController::_syncOwnerFamilyAdmin()
{
    const auto user = m_client.auth().currentUser();
    if (!user)
        co_return;
    const QString userId = user->id.trimmed();
    const QString email = normalisedEmail(user->email);
    if (userId.isEmpty() || email.isEmpty())
        co_return;
    const QString columns = QStringLiteral("id, owner_user_id, owner_email, group_type");
    try {
        const QJsonArray byId = co_await m_client.from(QStringLiteral("families"))
                                    .select(columns)
                                    .eq(QStringLiteral("owner_user_id"), userId)
                                    .neq(QStringLiteral("group_type"), kServerGroupType)
                                    .execute();
        const QJsonArray byEmail = co_await m_client.from(QStringLiteral("families"))
                                       .select(columns)
                                       .eq(QStringLiteral("owner_email"), email)
                                       .neq(QStringLiteral("group_type"), kServerGroupType)
                                       .execute();
        QStringList familyIds;
        // Rows found by id come first and duplicates are dropped; for example id rows [A] and
        // e-mail rows [A, B] give [A, B].
        for (const QJsonArray &rows : {byId, byEmail}) {
            for (const QJsonValue &row : rows) {
                const QString id = PcValueReader::asString(row.toObject().value(QStringLiteral("id")));
                if (!id.isEmpty() && !familyIds.contains(id))
                    familyIds.append(id);
            }
        }
        if (familyIds.isEmpty())
            co_return;

        // An "owner" membership is already an administrator; rewriting it to "admin" would
        // lose who made the family.
        QSet<QString> administered;
        const QJsonArray memberships = co_await m_client.from(QStringLiteral("family_members"))
                                           .select(QStringLiteral("family_id, role"))
                                           .eq(QStringLiteral("user_id"), userId)
                                           .in(QStringLiteral("family_id"), familyIds)
                                           .execute();
        for (const QJsonValue &value : memberships) {
            const QJsonObject row = value.toObject();
            // Roles are lower-cased, so "Owner" or "ADMIN" also count as administering.
            const QString role = PcValueReader::asString(row.value(QStringLiteral("role"))).toLower();
            if (role == QLatin1String("owner") || role == QLatin1String("admin"))
                administered.insert(PcValueReader::asString(row.value(QStringLiteral("family_id"))));
        }

        for (const QString &familyId : familyIds) {
            QJsonObject owner;
            owner.insert(QStringLiteral("owner_user_id"), userId);
            owner.insert(QStringLiteral("owner_email"), email);
            // Each family gets both owner fields, which links a family found only by e-mail to
            // this user id.
            co_await m_client.from(QStringLiteral("families"))
                .update(owner)
                .eq(QStringLiteral("id"), familyId)
                .execute();
            if (administered.contains(familyId))
                continue;
            QJsonObject member;
            member.insert(QStringLiteral("family_id"), familyId);
            member.insert(QStringLiteral("user_id"), userId);
            member.insert(QStringLiteral("role"), QStringLiteral("admin"));
            // The upsert on the family_id,user_id conflict columns means an existing member row is
            // raised to admin rather than duplicated.
            co_await m_client.from(QStringLiteral("family_members"))
                .upsert(member, QStringLiteral("family_id,user_id"))
                .execute();
        }
    } catch (const std::exception &error) {
        PcLog::line(QStringLiteral("PC OWNER FAMILY SYNC FAIL: ") + errorTextOf(error));
    }
}

QCoro::Task<QString> PcLoginController::_loadAssignedServerKeyForCurrentUser()
{
    // The e-mail only gates the call and is logged; the RPC itself is sent without arguments.
    const QString email = normalisedEmail(_currentEmail());
    if (email.isEmpty())
        co_return QString();
    try {
        const QJsonValue reply = co_await m_client.rpc(QStringLiteral("get_assigned_pc_server_key"));
        const QString key = PcValueReader::asString(reply);
        PcLog::line(QStringLiteral("PC LOGIN ASSIGNED SERVER EMAIL: ") + email);
        PcLog::line(QStringLiteral("PC LOGIN ASSIGNED SERVER KEY: ") + key);
        co_return key;
    } catch (const std::exception &error) {
        PcLog::line(QStringLiteral("PC LOGIN ASSIGNED SERVER KEY FAIL: ") + errorTextOf(error));
        // A failure gives an empty key, which _finishLogin treats as "no server assigned".
        co_return QString();
    }
}

QCoro::Task<std::optional<QString>> PcLoginController::_loadFamilyId(const QString &rawUserId)
{
    const QString userId = rawUserId.trimmed();
    if (userId.isEmpty())
        co_return std::nullopt;
    // The inner join keeps only memberships whose family row exists and is not a server group, and
    // the query takes a single row ordered by created_at. Query failures propagate to
    // _finishLogin.
    const std::optional<QJsonObject> row = co_await m_client.from(QStringLiteral("family_members"))
                                               .select(QStringLiteral("family_id, families!inner(group_type)"))
                                               .eq(QStringLiteral("user_id"), userId)
                                               .neq(QStringLiteral("families.group_type"), kServerGroupType)
                                               .order(QStringLiteral("created_at"), false)
                                               .limit(1)
                                               .maybeSingle();
    PcLog::line(QStringLiteral("PC LOGIN LOAD FAMILY uid=") + userId);
    PcLog::line(QStringLiteral("PC LOGIN LOAD FAMILY row=") + rowText(row));
    if (!row)
        co_return std::nullopt;
    const QString familyId = PcValueReader::asString(row->value(QStringLiteral("family_id")));
    // A row without a family id is treated like no row.
    if (familyId.isEmpty())
        co_return std::nullopt;
    co_return familyId;
}

QCoro::Task<void> PcLoginController::_upsertPresence(const QString &familyId)
{
    const auto user = m_client.auth().currentUser();
    if (!user)
        co_return;
    // One timestamp fills all four time columns, so they match exactly.
    const QString now = PcTime::nowIsoUtc();
    QJsonObject row;
    row.insert(QStringLiteral("user_id"), user->id);
    row.insert(QStringLiteral("family_id"), familyId);
    row.insert(QStringLiteral("email"), user->email);
    row.insert(QStringLiteral("is_online"), true);
    row.insert(QStringLiteral("last_seen_at"), now);
    row.insert(QStringLiteral("last_login_at"), now);
    row.insert(QStringLiteral("last_activity_at"), now);
    row.insert(QStringLiteral("updated_at"), now);
    try {
        co_await m_client.from(QStringLiteral("user_presence")).upsert(row).execute();
    } catch (const std::exception &) {
        // Presence is a courtesy to the phones; a sign-in never fails for it.
    }
}

QCoro::Task<PcProfileDisplay> PcLoginController::_loadProfileDisplayForCurrentUser()
{
    // An empty display is given when there is no user or when any step fails.
    PcProfileDisplay display;
    const auto user = m_client.auth().currentUser();
    if (!user)
        co_return display;
    try {
        const std::optional<QJsonObject> row = co_await m_client.from(QStringLiteral("profiles"))
                                                   .select(QStringLiteral("display_name, avatar_url"))
                                                   .eq(QStringLiteral("user_id"), user->id)
                                                   .maybeSingle();
        PcProfileDisplay found;
        if (row) {
            found.displayName = PcValueReader::asString(row->value(QStringLiteral("display_name")));
            found.avatarUrl = PcValueReader::asString(row->value(QStringLiteral("avatar_url")));
        }
        if (!found.avatarUrl.isEmpty() && !isWebAddress(found.avatarUrl))
            found.avatarUrl =
                co_await m_client.createSignedUrl(QStringLiteral("avatars"), found.avatarUrl, kAvatarUrlSeconds);
        co_return found;
    } catch (const std::exception &error) {
        PcLog::line(QStringLiteral("PC LOGIN PROFILE DISPLAY LOAD FAIL: ") + errorTextOf(error));
    }
    co_return display;
}

// Reads the stored profile first so the upsert never replaces a stored name or avatar. A failed
// read is logged and treated as an empty row. The final upsert is not caught, so its failure ends
// the calling flow.
QCoro::Task<void> PcLoginController::_touchProfileWithoutOverwriting(const QString &provider,
                                                                     std::optional<QString> displayName)
{
    const auto user = m_client.auth().currentUser();
    if (!user)
        co_return;
    QString storedName;
    QString storedAvatar;
    try {
        const std::optional<QJsonObject> row = co_await m_client.from(QStringLiteral("profiles"))
                                                   .select(QStringLiteral("display_name, avatar_url"))
                                                   .eq(QStringLiteral("user_id"), user->id)
                                                   .maybeSingle();
        if (row) {
            storedName = PcValueReader::asString(row->value(QStringLiteral("display_name")));
            storedAvatar = PcValueReader::asString(row->value(QStringLiteral("avatar_url")));
        }
    } catch (const std::exception &error) {
        PcLog::line(QStringLiteral("PC LOGIN PROFILE BEFORE TOUCH FAIL: ") + errorTextOf(error));
    }

    QJsonObject row;
    row.insert(QStringLiteral("user_id"), user->id);
    row.insert(QStringLiteral("email"), user->email.trimmed());
    row.insert(QStringLiteral("provider"), provider);
    row.insert(QStringLiteral("updated_at"), PcTime::nowIsoUtc());
    const QString givenName = displayName ? displayName->trimmed() : QString();
    // A given name is written only when none is stored. For example, a stored "Kim" keeps "Kim"
    // even when sign-up passed "Lee".
    if (storedName.isEmpty() && !givenName.isEmpty())
        row.insert(QStringLiteral("display_name"), givenName);
    // The stored avatar is sent back unchanged; no avatar is written when none is stored.
    if (!storedAvatar.isEmpty())
        row.insert(QStringLiteral("avatar_url"), storedAvatar);
    // The upsert keys on user_id, so a user has at most one profile row.
    co_await m_client.from(QStringLiteral("profiles")).upsert(row, QStringLiteral("user_id")).execute();
}
