#pragma once

#include "accounts/pc_login_result.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class TavloDesktopFrame;

// The application's root: the frame with the title bar, the boot decision shown through the boot
// page, then the sign-in page or the main shell; later routes come from TavloNavigator.
class TavloPcUploaderApp : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *kTitle = "Ta:vlo PC Uploader";

    using LoginPageFactory = std::function<QWidget *(bool addAccountMode, QWidget *parent)>;
    using MainShellFactory = std::function<QWidget *(const PcLoginResult &result, QWidget *parent)>;

    // The sign-in page and the main shell come from their own modules; without a factory a
    // labelled stand-in page ("loginPageMissing", "mainShellMissing") is shown.
    static void setLoginPageFactory(LoginPageFactory factory);
    static void setMainShellFactory(MainShellFactory factory);

    // Builds the frame, shows the boot page and starts the boot decision (once per root).
    explicit TavloPcUploaderApp(QWidget *parent = nullptr);
    ~TavloPcUploaderApp() override;

    TavloDesktopFrame *frame() const { return m_frame; }
    // "boot", "/login" or "/uploader".
    const QString &currentRoute() const { return m_currentRoute; }
    bool bootFinished() const { return m_bootFinished; }

    // The boot decision on the process-wide services; nothing means the sign-in page.
    // Throws when a service is missing or the decision fails.
    QCoro::Task<std::optional<PcLoginResult>> _loadInitialLoginResult();

signals:
    // A route's content was put in place ("/login" or "/uploader").
    void routeShown(const QString &routeName);
    void bootDone();

private:
    QCoro::Task<void> _boot();
    void _onRouteReplaced(const QString &routeName, const QVariant &argument);
    void _showLogin(bool addAccountMode);
    void _showMainShell(const PcLoginResult &result);

    TavloDesktopFrame *m_frame;
    QString m_currentRoute;
    bool m_bootFinished = false;
    bool m_routedBeforeBoot = false;
    struct Notifications;
    std::unique_ptr<Notifications> m_notifications;
};
