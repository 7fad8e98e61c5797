#pragma once

#include "accounts/pc_google_loopback_listener.h"
#include "accounts/pc_login_result.h"
#include "backend/backend_auth.h"

#include <QCoroTask>
#include <QWidget>

#include <chrono>
#include <optional>

class BackendClient;
class PcAccountVault;
class PcLoginController;
class PcLoginField;
class PcSettingsStore;
class TavloSpinner;
class QLabel;
class QPushButton;

// The sign-in screen: e-mail sign-in, sign-up, the reset mail and Google through the system
// browser. A thin screen over PcLoginController, which does the work and the setup after a
// sign-in; on success the page hands the result to TavloNavigator.
class PcLoginPage : public QWidget
{
    Q_OBJECT

public:
    // Uses the process-wide services (PcAppServices::current()).
    explicit PcLoginPage(bool addAccountMode, QWidget *parent = nullptr);
    PcLoginPage(BackendClient &client, PcAccountVault &vault, PcSettingsStore &settings, bool addAccountMode,
                QWidget *parent = nullptr);
    ~PcLoginPage() override;

    bool addAccountMode() const { return m_addAccountMode; }
    bool busy() const;
    bool signUpMode() const { return m_signUpMode; }
    void setSignUpMode(bool signUpMode);

    PcLoginController &controller() { return *m_controller; }

    // Where the Google listener listens and how long it waits (tests use a free port and a short
    // wait), and how the system browser is opened (tests drive the page with an HTTP client).
    void setGoogleLoopback(quint16 port, std::chrono::milliseconds timeout);
    void setBrowserOpener(PcGoogleLoopbackListener::BrowserOpener opener);

private:
    void _buildUi();
    void _applyBusy(bool busy);
    void _toast(const QString &text);
    void _openUploader(const PcLoginResult &result);
    void _onAuthEvent(BackendAuthEvent event, const std::optional<BackendSession> &session);

    QCoro::Task<void> _signInEmail();
    QCoro::Task<void> _signUpEmail();
    QCoro::Task<void> _resetPassword();
    QCoro::Task<void> _signInGoogle();
    QCoro::Task<void> _handleAuthEvent(BackendAuthEvent event, std::optional<BackendSession> session);
    template<typename Result>
    QCoro::Task<void> _runFlow(QCoro::Task<Result> flow);

    BackendClient &m_client;
    bool m_addAccountMode = false;
    bool m_signUpMode = false;
    bool m_navigated = false;
    PcLoginController *m_controller = nullptr;

    quint16 m_googlePort = PcGoogleLoopbackListener::kDefaultPort;
    std::chrono::milliseconds m_googleTimeout = PcGoogleLoopbackListener::kDefaultTimeout;
    PcGoogleLoopbackListener::BrowserOpener m_openBrowser;

    PcLoginField *m_inviteField = nullptr;
    PcLoginField *m_nameField = nullptr;
    PcLoginField *m_emailField = nullptr;
    PcLoginField *m_passwordField = nullptr;
    QPushButton *m_googleButton = nullptr;
    QPushButton *m_primaryButton = nullptr;
    QPushButton *m_modeSwitchButton = nullptr;
    QPushButton *m_resetButton = nullptr;
    TavloSpinner *m_spinner = nullptr;
};
