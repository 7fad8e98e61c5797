#pragma once

#include "accounts/pc_login_result.h"
#include "accounts/pc_saved_account.h"
#include "frame/tavlo_pc_tab.h"
#include "workspace/pc_task_overlay_state.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class BackendClient;
class PcAccountVault;
class PcSettingsStore;

// The tab shell without its widgets: which pages the signed-in account may open, the account
// shown in the header, the saved accounts, switching between them, logging out and the task card.
// Toasts, questions and route changes leave through signals and handlers so that it runs headless.
class TavloTabShellController : public QObject
{
    Q_OBJECT

public:
    // The avatar and name a profile row gives.
    struct ProfileDisplay
    {
        QString displayName;
        QString avatarUrl;
    };

    // A one-line text question (the profile name dialog).
    struct TextQuestion
    {
        QString title;
        QString label;
        QString hint;
        QString initialText;
        int maxLength = 0;
        QString cancelText;
        QString acceptText;
    };
    // Answers the chosen button's text, "" when closed.
    using AskHandler = std::function<QString(const QString &title, const QString &text, const QStringList &buttons)>;
    // Answers the typed text, nothing when cancelled.
    using AskTextHandler = std::function<std::optional<QString>(const TextQuestion &question)>;


    TavloTabShellController(QString familyId, bool serverOnly, BackendClient &client, PcAccountVault &vault,
                            PcSettingsStore &settings, QObject *parent = nullptr);

    // Without handlers every question counts as dismissed.
    void setQuestionHandlers(AskHandler ask, AskTextHandler askText);

    // Subscribes to the task overlay and starts the profile, saved-account and access loads.
    void start();

    const QString &familyId() const { return m_familyId; }
    bool serverOnly() const { return m_serverOnly; }
    TavloPcTab currentPage() const { return m_currentPage; }
    bool editorFocusMode() const { return m_editorFocusMode; }
    bool profileLoading() const { return m_profileLoading; }
    const QString &displayName() const { return m_displayName; }
    const QString &email() const { return m_email; }
    const QString &avatarUrl() const { return m_avatarUrl; }
    const QList<PcSavedAccount> &savedAccounts() const { return m_savedAccounts; }
    bool switching() const { return m_switching; }
    bool serverPageAllowed() const { return m_serverPageAllowed; }
    bool editorPageAllowed() const { return m_editorPageAllowed; }
    const PcTaskOverlayState &taskOverlay() const { return m_taskOverlay; }
    bool taskCardCollapsed() const { return m_taskCardCollapsed; }

    // The signed-in user's id ("" when signed out).
    QString currentUserId() const;
    // The pages the menu offers, in page order.
    QList<TavloPcTab> offeredPages() const;
    // Saved accounts other than the signed-in one: the switchable rows of the account menu.
    QList<PcSavedAccount> switchableAccounts() const;

    void showPage(TavloPcTab page);
    void setEditorFocusMode(bool on);
    void setTaskCardCollapsed(bool collapsed);

    // A value of the account menu: "switch-account:<userId>", "edit-name", "another-account", "logout".
    void onAccountMenuChoice(const QString &value);

    // "<email>/<userId>/<familyId>" joined by " | ".
    static QString describeAccounts(const QList<PcSavedAccount> &accounts);

    QCoro::Task<void> _loadAdminAccess();
    QCoro::Task<void> _loadProfile();
    QCoro::Task<void> _reloadSavedAccounts();
    QCoro::Task<bool> _saveCurrentAccountAndReload(bool refreshBeforeSave = false);
    QCoro::Task<void> _switchAccount(QString userId);
    QCoro::Task<void> _removeSavedAccount(QString userId);
    QCoro::Task<void> _openAnotherAccountLogin();
    QCoro::Task<void> _logout();
    QCoro::Task<void> _editProfileName();
    void _saveLocalServerKey(const QString &key);
    QCoro::Task<QString> _loadAssignedServerKeyForCurrentUser();
    // The user's newest non-server family; "" when none. Throws when the query fails.
    QCoro::Task<QString> _loadFamilyIdForUser(QString userId);
    QCoro::Task<ProfileDisplay> _loadProfileDisplayForCurrentUser();

signals:
    void pageChanged(TavloPcTab page);
    void accessChanged();
    void profileChanged();
    void savedAccountsChanged();
    void switchingChanged(bool switching);
    void taskOverlayChanged(const PcTaskOverlayState &state);
    void taskCardCollapsedChanged(bool collapsed);
    void toast(const QString &text, int milliseconds);
    // Replace every route with the main shell for `result`.
    void openUploaderRequested(const PcLoginResult &result);
    // Replace every route with the sign-in page.
    void openLoginRequested(bool addAccountMode);

private:
    QCoro::Task<void> _switchAccountSteps(QString target);
    // The profile row's display name and avatar as stored (empty texts when there is no row).
    QCoro::Task<ProfileDisplay> queryProfileRow(QString userId);
    // A stored avatar path as a signed URL of the avatars bucket; web addresses and "" unchanged.
    QCoro::Task<QString> signedAvatarUrl(QString avatar);
    // True when the current account was saved fresh and this controller is still there; on a failed
    // save `action` is logged as blocked.
    QCoro::Task<bool> _saveBeforeLeaving(QString action);
    void _setSavedAccounts(const QList<PcSavedAccount> &accounts);
    void _setSwitching(bool on);
    void _onTaskOverlay(const PcTaskOverlayState &state);
    QString _currentEmail() const;

    BackendClient &m_client;
    PcAccountVault &m_vault;
    PcSettingsStore &m_settings;
    AskHandler m_ask;
    AskTextHandler m_askText;

    QString m_familyId;
    bool m_serverOnly = false;
    TavloPcTab m_currentPage = TavloPcTab::cloud;
    bool m_editorFocusMode = false;
    bool m_profileLoading = true;
    QString m_displayName;
    QString m_email;
    QString m_avatarUrl;
    QList<PcSavedAccount> m_savedAccounts;
    bool m_switching = false;
    bool m_serverPageAllowed = false;
    bool m_editorPageAllowed = false;
    PcTaskOverlayState m_taskOverlay;
    bool m_taskCardCollapsed = false;
    bool m_started = false;
};
