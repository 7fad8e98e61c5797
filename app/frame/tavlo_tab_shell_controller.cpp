/*
 * Holds the state the main window shows (current page, which pages the account may open, the
 * profile header, the saved accounts, the task overlay) and runs the account actions against the
 * backend client, the account vault and the settings store. The question handlers are set first,
 * then start() subscribes to the pending-process bus and detaches three independent loads.
 * Account-menu choices arrive through onAccountMenuChoice, and each starts a detached coroutine.
 * Switching, adding an account and logging out end by emitting openUploaderRequested or
 * openLoginRequested for the shell to pass on. The coroutines check a guarded pointer or go
 * through pcGuarded after their waits, so a controller destroyed mid-wait is left alone.
 */
#include "frame/tavlo_tab_shell_controller.h"

#include "accounts/pc_account_vault.h"
#include "accounts/pc_boot_decision.h"
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_coroutine.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_settings_store.h"
#include "core/pc_value_reader.h"
#include "workspace/pc_pending_process_bus.h"

#include <QJsonObject>
#include <QPointer>

namespace {

// Account-menu values that start with this prefix carry the target user id after it.
const QString kSwitchPrefix = QStringLiteral("switch-account:");
const QString kTargetMissing =
    QStringLiteral("저장된 계정 목록에서 대상 계정을 찾지 못했어요. 계정 메뉴를 다시 열어 주세요.");
const QString kNoFamilyNoKey =
    QStringLiteral("연결된 가족이 없어요. 일반 계정은 모바일 앱에서 가족을 만들거나 초대코드로 연결해 주세요. "
                   "서버 계정이면 서버탭에서 워커 계정을 다시 확인해 주세요.");
const QString kDefaultFamilyName = QStringLiteral("TA:VLO 가족");
// Lifetime of a signed avatar link in seconds: 604800 is seven days.
constexpr qint64 kAvatarUrlSeconds = 604800;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool isWebAddress(const QString &text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

QString firstMetadataText(const QJsonObject &metadata, std::initializer_list<const char *> keys)
{
    // Keys are tried in the given order and the first non-empty value wins: with an empty
    // "avatar_url", "picture" is used.
    for (const char *key : keys) {
        const QString value = PcValueReader::asString(metadata.value(QLatin1String(key)));
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

} // namespace


// The page, server access and task overlay start from the arguments and from the bus's current
// state, so the first draw is right before any load finishes; a server-only shell opens on the
// server page with access already granted.
TavloTabShellController::TavloTabShellController(QString familyId, bool serverOnly, BackendClient &client,
                                                 PcAccountVault &vault, PcSettingsStore &settings, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_vault(vault)
    , m_settings(settings)
    , m_familyId(std::move(familyId))
    , m_serverOnly(serverOnly)
    , m_currentPage(serverOnly ? TavloPcTab::server : TavloPcTab::cloud)
    , m_serverPageAllowed(serverOnly)
    , m_taskOverlay(PcPendingProcessBus::instance().current())
{
}

void TavloTabShellController::setQuestionHandlers(AskHandler ask, AskTextHandler askText)
{
    m_ask = std::move(ask);
    m_askText = std::move(askText);
}

void TavloTabShellController::start()
{
    // A second call does nothing, so the bus connection and the three loads happen once.
    if (m_started)
        return;
    m_started = true;
    connect(&PcPendingProcessBus::instance(), &PcPendingProcessBus::taskOverlayChanges, this,
            &TavloTabShellController::_onTaskOverlay);
    // The three loads run side by side; each writes its own part of the state and handles its own failures.
    pcDetach(_reloadSavedAccounts(), QStringLiteral("SHELL VAULT LOAD"));
    pcDetach(_loadProfile(), QStringLiteral("SHELL PROFILE LOAD"));
    pcDetach(_loadAdminAccess(), QStringLiteral("ADMIN TAB ACCESS CHECK"));
}

QString TavloTabShellController::currentUserId() const
{
    // Empty when no one is signed in; trimmed so it compares with the trimmed saved-account ids.
    const auto user = m_client.auth().currentUser();
    return user ? user->id.trimmed() : QString();
}

QString TavloTabShellController::_currentEmail() const
{
    const auto user = m_client.auth().currentUser();
    return user ? user->email.trimmed() : QString();
}

QList<TavloPcTab> TavloTabShellController::offeredPages() const
{
    // Follows the enum order with the restricted pages left out, so the menu order matches the
    // page order; cloud, upload, backup and settings are always offered.
    QList<TavloPcTab> pages{TavloPcTab::cloud, TavloPcTab::upload};
    if (m_serverPageAllowed)
        pages.append(TavloPcTab::server);
    if (m_editorPageAllowed)
        pages.append(TavloPcTab::editor);
    pages.append(TavloPcTab::backup);
    pages.append(TavloPcTab::settings);
    return pages;
}

QList<PcSavedAccount> TavloTabShellController::switchableAccounts() const
{
    const QString current = currentUserId();
    QList<PcSavedAccount> rows;
    // Accounts whose trimmed id equals the current user are left out, so the menu lists only
    // accounts to switch to.
    for (const PcSavedAccount &account : m_savedAccounts) {
        if (account.userId.trimmed() != current)
            rows.append(account);
    }
    return rows;
}

void TavloTabShellController::showPage(TavloPcTab page)
{
    if (m_currentPage == page)
        return;
    m_currentPage = page;
    emit pageChanged(page);
}

void TavloTabShellController::setEditorFocusMode(bool on)
{
    if (m_editorFocusMode == on)
        return;
    // Re-announces the current page so the shell re-lays out; on the editor page, focus mode hides
    // the side panel.
    m_editorFocusMode = on;
    emit pageChanged(m_currentPage);
}

void TavloTabShellController::setTaskCardCollapsed(bool collapsed)
{
    if (m_taskCardCollapsed == collapsed)
        return;
    m_taskCardCollapsed = collapsed;
    emit taskCardCollapsedChanged(collapsed);
}

void TavloTabShellController::_onTaskOverlay(const PcTaskOverlayState &state)
{
    // Stored before any signal, so handlers reading taskOverlay() see the new state; with a hidden
    // overlay the collapse reset fires before taskOverlayChanged.
    m_taskOverlay = state;
    // The next task starts with the full card again.
    if (!state.visible)
        setTaskCardCollapsed(false);
    emit taskOverlayChanged(state);
}

void TavloTabShellController::onAccountMenuChoice(const QString &value)
{
    // "switch-account:u1" starts a switch to user u1; the other values are fixed words, and an
    // unrecognised value is ignored.
    if (value.startsWith(kSwitchPrefix))
        pcDetach(_switchAccount(value.mid(kSwitchPrefix.size())), QStringLiteral("SWITCH"));
    else if (value == QLatin1String("edit-name"))
        pcDetach(_editProfileName(), QStringLiteral("PROFILE NAME EDIT"));
    else if (value == QLatin1String("another-account"))
        pcDetach(_openAnotherAccountLogin(), QStringLiteral("ADD ACCOUNT"));
    else if (value == QLatin1String("logout"))
        pcDetach(_logout(), QStringLiteral("LOGOUT"));
}

QString TavloTabShellController::describeAccounts(const QList<PcSavedAccount> &accounts)
{
    QStringList parts;
    for (const PcSavedAccount &account : accounts)
        parts.append(account.email + QLatin1Char('/') + account.userId + QLatin1Char('/') + account.familyId);
    return parts.join(QStringLiteral(" | "));
}

void TavloTabShellController::_setSavedAccounts(const QList<PcSavedAccount> &accounts)
{
    // Always emits, even when the list is unchanged.
    m_savedAccounts = accounts;
    emit savedAccountsChanged();
}

void TavloTabShellController::_setSwitching(bool on)
{
    if (m_switching == on)
        return;
    m_switching = on;
    emit switchingChanged(on);
}

QCoro::Task<void> TavloTabShellController::_loadAdminAccess()
{
    // A server-only shell gets the server page without asking the backend, and never the editor
    // page.
    if (m_serverOnly) {
        m_serverPageAllowed = true;
        m_editorPageAllowed = false;
        emit accessChanged();
        showPage(TavloPcTab::server);
        co_return;
    }

    // Without an e-mail there is nothing to check, so both restricted pages close and a shell
    // showing one of them moves to the cloud page.
    const QString email = _currentEmail().toLower();
    if (email.isEmpty()) {
        m_serverPageAllowed = false;
        m_editorPageAllowed = false;
        emit accessChanged();
        if (m_currentPage == TavloPcTab::server || m_currentPage == TavloPcTab::editor)
            showPage(TavloPcTab::cloud);
        co_return;
    }

    QPointer<TavloTabShellController> self(this);
    bool allowed = false;
    try {
        const QJsonValue answer = co_await m_client.rpc(QStringLiteral("can_open_pc_server_tab"));
        // Only a boolean true opens the pages; null, text or any other answer counts as refused,
        // and so does a failed call.
        allowed = answer.isBool() && answer.toBool();
        PcLog::line(QStringLiteral("ADMIN TAB LOGIN EMAIL: ") + email);
        PcLog::line(QStringLiteral("ADMIN TAB ACCESS: ") +
                    (answer.isBool() ? boolText(answer.toBool())
                                     : (answer.isNull() ? QStringLiteral("null") : PcValueReader::asString(answer))));
    } catch (const std::exception &error) {
        PcLog::line(QStringLiteral("ADMIN TAB ACCESS CHECK FAIL: ") + errorTextOf(error));
        allowed = false;
    }
    if (!self)
        co_return;

    m_serverPageAllowed = allowed;
    m_editorPageAllowed = allowed;
    emit accessChanged();
    // Leaving the editor also clears focus mode directly, with no signal of its own; showPage's
    // pageChanged then redraws the side panel.
    if (!allowed) {
        if (m_currentPage == TavloPcTab::server) {
            showPage(TavloPcTab::cloud);
        } else if (m_currentPage == TavloPcTab::editor) {
            m_editorFocusMode = false;
            showPage(TavloPcTab::cloud);
        }
    }
}

QCoro::Task<void> TavloTabShellController::_loadProfile()
{
    // Without a user the header shows a fixed notice, and the session is still saved to the vault.
    const auto user = m_client.auth().currentUser();
    if (!user) {
        m_displayName = QStringLiteral("로그인 정보 없음");
        m_email.clear();
        m_avatarUrl.clear();
        m_profileLoading = false;
        emit profileChanged();
        co_await _saveCurrentAccountAndReload(false);
        co_return;
    }

    const QString userId = user->id;
    const QString email = user->email.trimmed();
    const QString emailName = email.section(QLatin1Char('@'), 0, 0);
    const auto fallbackName = [&](const QString &name) {
        if (!name.isEmpty())
            return name;
        if (!email.isEmpty())
            return emailName;
        return kDefaultFamilyName;
    };

    try {
        // Name sources are tried in order: the profiles row, then the user metadata, then the
        // family membership; the avatar likewise falls back to metadata before it is signed.
        const ProfileDisplay stored = co_await pcGuarded(this, queryProfileRow(userId));
        QString name = stored.displayName;
        QString avatar = stored.avatarUrl;
        if (avatar.isEmpty())
            avatar = firstMetadataText(user->userMetadata, {"avatar_url", "picture"});
        if (name.isEmpty())
            name = firstMetadataText(user->userMetadata, {"display_name", "full_name", "name"});
        // A server-only shell has no family, so no membership can name the user.
        if (name.isEmpty() && !m_familyId.isEmpty()) {
            auto memberQuery = m_client.from(QStringLiteral("family_members"))
                                   .select(QStringLiteral("name"))
                                   .eq(QStringLiteral("family_id"), m_familyId)
                                   .eq(QStringLiteral("user_id"), userId)
                                   .limit(1)
                                   .maybeSingle();
            const std::optional<QJsonObject> member = co_await pcGuarded(this, std::move(memberQuery));
            if (member)
                name = PcValueReader::asString(member->value(QStringLiteral("name")));
        }
        // A storage path becomes a signed link; a web address or an empty value passes through
        // unchanged.
        avatar = co_await pcGuarded(this, signedAvatarUrl(avatar));
        m_displayName = fallbackName(name);
        m_email = email;
        m_avatarUrl = avatar;
    } catch (const PcCancelled &) {
        co_return;
    } catch (const std::exception &error) {
        PcLog::line(QStringLiteral("SHELL PROFILE LOAD FAIL: ") + errorTextOf(error));
        // Any other failure keeps the e-mail, uses the fallback name and drops the avatar, so a
        // partly loaded profile is not shown.
        m_displayName = fallbackName(QString());
        m_email = email;
        m_avatarUrl.clear();
    }
    // Loading ends on both paths before the vault save, so the header does not wait for it.
    m_profileLoading = false;
    emit profileChanged();
    co_await _saveCurrentAccountAndReload(false);
}

QCoro::Task<TavloTabShellController::ProfileDisplay> TavloTabShellController::queryProfileRow(QString userId)
{
    // A missing row leaves both fields empty, which the callers treat as not set.
    const std::optional<QJsonObject> row = co_await m_client.from(QStringLiteral("profiles"))
                                               .select(QStringLiteral("display_name, avatar_url"))
                                               .eq(QStringLiteral("user_id"), userId)
                                               .limit(1)
                                               .maybeSingle();
    ProfileDisplay stored;
    if (row) {
        stored.displayName = PcValueReader::asString(row->value(QStringLiteral("display_name")));
        stored.avatarUrl = PcValueReader::asString(row->value(QStringLiteral("avatar_url")));
    }
    co_return stored;
}

QCoro::Task<QString> TavloTabShellController::signedAvatarUrl(QString avatar)
{
    if (avatar.isEmpty() || isWebAddress(avatar))
        co_return avatar;
    co_return co_await m_client.createSignedUrl(QStringLiteral("avatars"), avatar, kAvatarUrlSeconds);
}

QCoro::Task<void> TavloTabShellController::_reloadSavedAccounts()
{
    QPointer<TavloTabShellController> self(this);
    // Failures are only logged; the shown list then stays as it was.
    try {
        const QList<PcSavedAccount> accounts = co_await m_vault.loadAccounts();
        if (self)
            _setSavedAccounts(accounts);
    } catch (const std::exception &error) {
        PcLog::line(QStringLiteral("SHELL VAULT LOAD FAIL: ") + errorTextOf(error));
    }
}

QCoro::Task<bool> TavloTabShellController::_saveCurrentAccountAndReload(bool refreshBeforeSave)
{
    QPointer<TavloTabShellController> self(this);
    // Family, name and avatar are read before the first wait, so the save uses the values of the
    // moment it started; a server-only shell saves no family.
    const QString familyId = m_serverOnly ? QString() : m_familyId;
    const QString displayName = m_displayName;
    const QString avatarUrl = m_avatarUrl;
    try {
        co_await m_vault.saveCurrentSession(familyId, displayName, avatarUrl, refreshBeforeSave);
        // Once the save itself has succeeded, a vanished controller still counts as success.
        if (!self)
            co_return true;
        const QList<PcSavedAccount> accounts = co_await m_vault.loadAccounts();
        if (!self)
            co_return true;
        _setSavedAccounts(accounts);
        PcLog::line(QStringLiteral("SHELL VAULT SAVE OK: count=") + QString::number(accounts.size()) +
                    QStringLiteral(" current=") + _currentEmail() + QStringLiteral(" familyId=") + familyId +
                    QStringLiteral(" refreshBeforeSave=") + boolText(refreshBeforeSave));
        PcLog::line(QStringLiteral("SHELL VAULT ACCOUNTS: ") + describeAccounts(accounts));
        co_return true;
    } catch (const std::exception &error) {
        const QString text = errorTextOf(error);
        PcLog::line(QStringLiteral("SHELL VAULT SAVE FAIL: ") + text);
        if (self)
            emit toast(QStringLiteral("현재 계정 저장 실패: ") + text, 5000);
    }
    co_return false;
}

QCoro::Task<void> TavloTabShellController::_switchAccount(QString userId)
{
    // One switch at a time: a request made while m_switching is set is dropped, not queued.
    if (m_switching) {
        PcLog::line(QStringLiteral("SWITCH BLOCKED: already switching"));
        co_return;
    }
    const QString target = userId.trimmed();
    const QString currentId = currentUserId();
    PcLog::line(QStringLiteral("========== SWITCH START =========="));
    PcLog::line(QStringLiteral("SWITCH CURRENT: ") + _currentEmail() + QStringLiteral(" / ") + currentId);
    PcLog::line(QStringLiteral("SWITCH TARGET USER ID: ") + target);
    if (target.isEmpty()) {
        PcLog::line(QStringLiteral("SWITCH CANCEL: empty target userId"));
        co_return;
    }
    if (target == currentId) {
        PcLog::line(QStringLiteral("SWITCH CANCEL: target is current user"));
        co_return;
    }

    QPointer<TavloTabShellController> self(this);
    // m_switching stays set across all the steps and is cleared at the end on success or failure,
    // as long as the controller still exists.
    _setSwitching(true);
    QString failure;
    try {
        co_await _switchAccountSteps(target);
    } catch (const std::exception &error) {
        // Also PcCancelled: the shell was closed meanwhile, or a service it waited on was.
        failure = errorTextOf(error);
        PcLog::line(QStringLiteral("SWITCH FAIL: ") + failure);
        PcLog::line(QStringLiteral("========== SWITCH END WITH ERROR =========="));
    }
    // A null failure text means the steps finished; after a failure the saved list is reloaded so
    // the menu shows what the vault now holds.
    if (!failure.isNull() && self) {
        co_await _reloadSavedAccounts();
        if (self)
            emit toast(QStringLiteral("계정 전환 실패: ") + failure, 5000);
    }
    if (self)
        _setSwitching(false);
}

QCoro::Task<void> TavloTabShellController::_switchAccountSteps(QString target)
{
    // Every wait ends the switch with PcCancelled when the shell was closed meanwhile.
    const QList<PcSavedAccount> before = co_await pcGuarded(this, m_vault.loadAccounts());
    PcLog::line(QStringLiteral("SWITCH VAULT BEFORE COUNT: ") + QString::number(before.size()));
    PcLog::line(QStringLiteral("SWITCH VAULT BEFORE ACCOUNTS: ") + describeAccounts(before));
    bool exists = false;
    // Ids are compared trimmed; a target missing from the vault ends the switch with
    // kTargetMissing after the shown list is refreshed.
    for (const PcSavedAccount &account : before)
        exists = exists || account.userId.trimmed() == target;
    PcLog::line(QStringLiteral("SWITCH TARGET EXISTS: ") + boolText(exists));
    if (!exists) {
        co_await pcGuarded(this, _reloadSavedAccounts());
        throw PcError(kTargetMissing);
    }

    PcLog::line(QStringLiteral("SWITCH ACTIVATE START: ") + target);
    // The server-key and profile lookups below read the current user, so they come after
    // activation.
    const PcSavedAccount record = co_await pcGuarded(this, m_vault.activate(target));
    PcLog::line(QStringLiteral("SWITCH ACTIVATE OK: ") + record.email + QStringLiteral(" / ") + record.userId);
    PcLog::line(QStringLiteral("SWITCH AUTH AFTER ACTIVATE: ") + _currentEmail() + QStringLiteral(" / ") +
                currentUserId());

    const QString serverKey = co_await pcGuarded(this, _loadAssignedServerKeyForCurrentUser());
    PcLog::line(QStringLiteral("SWITCH ASSIGNED SERVER KEY: ") + serverKey);
    // Stored under the boot decision's setting only when non-empty; a failed lookup returns empty
    // and leaves the setting as it was.
    _saveLocalServerKey(serverKey);

    PcLog::line(QStringLiteral("SWITCH ROUTE CHECK: FAMILY"));
    const QString familyId = co_await pcGuarded(this, _loadFamilyIdForUser(record.userId));
    PcLog::line(QStringLiteral("SWITCH FAMILY ID: ") + familyId);

    // An account needs a family or an assigned server key; with neither, the switch stops before
    // the session is saved.
    if (familyId.isEmpty() && serverKey.isEmpty())
        throw PcError(kNoFamilyNoKey);

    // No family means the account opens as server-only, which the check above allows only with a
    // key.
    const bool serverOnly = familyId.isEmpty();
    if (serverOnly) {
        PcLog::line(QStringLiteral("SWITCH ROUTE: SERVER ONLY"));
        _saveLocalServerKey(serverKey);
    }

    const ProfileDisplay display = co_await pcGuarded(this, _loadProfileDisplayForCurrentUser());
    // The saved record's own name and avatar stand in where the profile gives none.
    const QString name = display.displayName.isEmpty() ? record.displayName : display.displayName;
    const QString avatar = display.avatarUrl.isEmpty() ? record.avatarUrl : display.avatarUrl;
    // The session is saved with the new family (empty for server-only), then the list is reloaded
    // so the menu holds the result.
    co_await pcGuarded(this, m_vault.saveCurrentSession(familyId, name, avatar, false));
    const QList<PcSavedAccount> after = co_await pcGuarded(this, m_vault.loadAccounts());
    _setSavedAccounts(after);

    // Both routes hand the same result to openUploaderRequested; only serverOnly and the log lines
    // differ.
    PcLoginResult result;
    result.familyId = familyId;
    result.serverOnly = serverOnly;
    if (serverOnly) {
        PcLog::line(QStringLiteral("SWITCH SERVER SAVE OK COUNT: ") + QString::number(after.size()));
        PcLog::line(QStringLiteral("SWITCH SERVER SAVE ACCOUNTS: ") + describeAccounts(after));
        emit openUploaderRequested(result);
        PcLog::line(QStringLiteral("SWITCH NAVIGATED: SERVER ONLY"));
    } else {
        PcLog::line(QStringLiteral("SWITCH FAMILY SAVE OK COUNT: ") + QString::number(after.size()));
        PcLog::line(QStringLiteral("SWITCH FAMILY SAVE ACCOUNTS: ") + describeAccounts(after));
        emit openUploaderRequested(result);
        PcLog::line(QStringLiteral("SWITCH NAVIGATED: FAMILY / ADMIN"));
    }
    PcLog::line(QStringLiteral("========== SWITCH END =========="));
}

QCoro::Task<void> TavloTabShellController::_removeSavedAccount(QString userId)
{
    const QString id = userId.trimmed();
    if (id.isEmpty())
        co_return;
    if (id == currentUserId()) {
        emit toast(QStringLiteral("현재 로그인 중인 계정은 로그아웃으로 제거해 주세요."), 3000);
        co_return;
    }

    // The row leaves the menu at once; the vault reload after the removal brings it back if the
    // vault still holds it.
    QList<PcSavedAccount> shown;
    for (const PcSavedAccount &account : m_savedAccounts) {
        if (account.userId.trimmed() != id)
            shown.append(account);
    }
    _setSavedAccounts(shown);

    QPointer<TavloTabShellController> self(this);
    QString failure;
    try {
        co_await m_vault.remove(id);
    } catch (const std::exception &error) {
        failure = errorTextOf(error);
        PcLog::line(QStringLiteral("SHELL VAULT REMOVE FAIL: ") + failure);
    }
    if (!self)
        co_return;
    co_await _reloadSavedAccounts();
    if (!self)
        co_return;
    if (failure.isNull())
        emit toast(QStringLiteral("저장된 계정을 삭제했어요."), 2000);
    else
        emit toast(QStringLiteral("저장 계정 삭제 실패: ") + failure, 3000);
}

QCoro::Task<bool> TavloTabShellController::_saveBeforeLeaving(QString action)
{
    QPointer<TavloTabShellController> self(this);
    // Saves with refreshBeforeSave set; a failed save has already shown its toast, and the caller
    // does not leave.
    auto save = _saveCurrentAccountAndReload(true);
    const bool saved = co_await std::move(save);
    if (!self)
        co_return false;
    if (!saved)
        PcLog::line(action + QStringLiteral(" BLOCKED: current account fresh vault save failed."));
    co_return saved;
}

QCoro::Task<void> TavloTabShellController::_openAnotherAccountLogin()
{
    QPointer<TavloTabShellController> self(this);
    const bool saved = co_await _saveBeforeLeaving(QStringLiteral("ADD ACCOUNT"));
    if (!saved)
        co_return;
    try {
        const QList<PcSavedAccount> accounts = co_await m_vault.loadAccounts();
        if (!self)
            co_return;
        _setSavedAccounts(accounts);
        PcLog::line(QStringLiteral("ADD ACCOUNT KEEP SESSION: count=") + QString::number(accounts.size()) +
                    QStringLiteral(" current=") + _currentEmail());
        PcLog::line(QStringLiteral("ADD ACCOUNT KEEP SESSION ACCOUNTS: ") + describeAccounts(accounts));
    } catch (const std::exception &error) {
        const QString text = errorTextOf(error);
        PcLog::line(QStringLiteral("ADD ACCOUNT PREPARE FAIL: ") + text);
        if (self)
            emit toast(QStringLiteral("다른 계정 로그인 준비 실패: ") + text, 5000);
        co_return;
    }
    // The current session stays signed in until the new account replaces it.
    emit openLoginRequested(true);
}

QCoro::Task<void> TavloTabShellController::_logout()
{
    // Without an ask handler the answer is empty and nothing happens; only the exact logout button
    // text continues.
    const QString answer =
        m_ask ? m_ask(QStringLiteral("로그아웃"),
                      QStringLiteral("현재 계정에서 나갈까요?\n저장된 계정 목록은 유지됩니다."),
                      {QStringLiteral("취소"), QStringLiteral("로그아웃")})
              : QString();
    if (answer != QStringLiteral("로그아웃"))
        co_return;

    QPointer<TavloTabShellController> self(this);
    const bool saved = co_await _saveBeforeLeaving(QStringLiteral("LOGOUT"));
    if (!saved)
        co_return;
    // A server-side sign-out would end the very session the saved account was just given, and
    // the account could never come back without its password; this PC only lets go of it.
    try {
        // A failed local sign-out is logged, and the sign-in page still opens.
        co_await m_client.auth().forgetSession();
    } catch (const std::exception &error) {
        PcLog::line(QStringLiteral("LOGOUT LOCAL SIGN OUT FAIL: ") + errorTextOf(error));
    }
    if (self)
        emit openLoginRequested(false);
}

QCoro::Task<void> TavloTabShellController::_editProfileName()
{
    const auto user = m_client.auth().currentUser();
    if (!user || !m_askText)
        co_return;
    TextQuestion question;
    question.title = QStringLiteral("프로필 이름 수정");
    question.label = QStringLiteral("표시할 이름");
    question.hint = QStringLiteral("예: 별·달 아빠");
    question.initialText = m_displayName;
    question.maxLength = 24;
    question.cancelText = QStringLiteral("취소");
    question.acceptText = QStringLiteral("저장");
    const std::optional<QString> answer = m_askText(question);
    if (!answer)
        co_return;
    // The answer is trimmed; a cancelled or empty answer changes nothing.
    const QString name = answer->trimmed();
    if (name.isEmpty())
        co_return;

    QPointer<TavloTabShellController> self(this);
    try {
        QJsonObject row;
        row.insert(QStringLiteral("user_id"), user->id);
        row.insert(QStringLiteral("display_name"), name);
        // Upserts on user_id, so a missing profiles row is created; the local name and header
        // change only after the write succeeds.
        co_await m_client.from(QStringLiteral("profiles")).upsert(row, QStringLiteral("user_id")).execute();
        if (!self)
            co_return;
        m_displayName = name;
        emit profileChanged();
        emit toast(QStringLiteral("프로필 이름을 수정했어요."), 2000);
    } catch (const std::exception &error) {
        if (self)
            emit toast(QStringLiteral("프로필 이름 수정 실패: ") + errorTextOf(error), 3000);
    }
}

void TavloTabShellController::_saveLocalServerKey(const QString &key)
{
    const QString trimmed = key.trimmed();
    // An empty key never overwrites a stored one.
    if (trimmed.isEmpty())
        return;
    m_settings.setValue(PcBootDecision::kServerKeySetting, trimmed);
}

QCoro::Task<QString> TavloTabShellController::_loadAssignedServerKeyForCurrentUser()
{
    const QString email = _currentEmail().toLower();
    // Without an e-mail no call is made; a failure also gives empty, so a failed lookup behaves as
    // no key.
    if (email.isEmpty())
        co_return QString();
    try {
        const QJsonValue reply = co_await m_client.rpc(QStringLiteral("get_assigned_pc_server_key"));
        const QString key = PcValueReader::asString(reply).trimmed();
        PcLog::line(QStringLiteral("SHELL SWITCH SERVER EMAIL: ") + email);
        PcLog::line(QStringLiteral("SHELL SWITCH SERVER KEY: ") + key);
        co_return key;
    } catch (const std::exception &error) {
        PcLog::line(QStringLiteral("SHELL SWITCH SERVER KEY FAIL: ") + errorTextOf(error));
    }
    co_return QString();
}

QCoro::Task<QString> TavloTabShellController::_loadFamilyIdForUser(QString userId)
{
    // Failures of the row lookup are not caught here; they propagate to the caller and end the
    // switch.
    const std::optional<QJsonObject> row = co_await PcBootDecision::loadFamilyRow(m_client, userId.trimmed());
    if (!row)
        co_return QString();
    co_return PcValueReader::asString(row->value(QStringLiteral("family_id"))).trimmed();
}

QCoro::Task<TavloTabShellController::ProfileDisplay> TavloTabShellController::_loadProfileDisplayForCurrentUser()
{
    const auto user = m_client.auth().currentUser();
    if (!user)
        co_return ProfileDisplay();
    // PcCancelled is passed on so a closed shell stops the switch; other failures give an empty
    // display, and the switch then uses the saved record's name and avatar.
    try {
        ProfileDisplay found = co_await pcGuarded(this, queryProfileRow(user->id));
        found.avatarUrl = co_await pcGuarded(this, signedAvatarUrl(found.avatarUrl));
        co_return found;
    } catch (const PcCancelled &) {
        throw;
    } catch (const std::exception &error) {
        PcLog::line(QStringLiteral("SHELL PROFILE DISPLAY LOAD FAIL: ") + errorTextOf(error));
    }
    co_return ProfileDisplay();
}
