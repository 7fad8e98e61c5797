/*
 * Acts as the application's root window: the constructor lays the desktop frame edge to edge,
 * shows the boot page and detaches _boot, which runs the boot decision and then shows the main
 * shell or the sign-in page. Routes from TavloNavigator arrive in _onRouteReplaced and go through
 * the same _showLogin and _showMainShell. Those build their pages from factories kept in
 * function-local statics and report each page through routeShown. m_bootFinished and
 * m_routedBeforeBoot order the two paths, so a route taken during boot is not overwritten by the
 * boot outcome.
 */
#include "frame/tavlo_pc_uploader_app.h"

#include "accounts/pc_boot_decision.h"
#include "accounts/tavlo_navigator.h"
#include "core/pc_app_services.h"
#include "core/pc_coroutine.h"
#include "core/pc_error.h"
#include "frame/pc_boot_page.h"
#include "frame/tavlo_desktop_frame.h"
#include "frame/tavlo_desktop_notifications.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>

namespace {

TavloPcUploaderApp::LoginPageFactory &loginPageFactory()
{
    // One factory per process, shared by every root; until setLoginPageFactory is called it is
    // empty and the login route shows the named label page.
    static TavloPcUploaderApp::LoginPageFactory factory;
    return factory;
}

TavloPcUploaderApp::MainShellFactory &mainShellFactory()
{
    static TavloPcUploaderApp::MainShellFactory factory;
    return factory;
}

QWidget *missingPage(const QString &name, const QString &text, QWidget *parent)
{
    // The label is created without a parent and handed to the frame; its object name lets the page
    // be found by name.
    auto *page = new QLabel(text, parent);
    page->setObjectName(name);
    page->setAlignment(Qt::AlignCenter);
    page->setWordWrap(true);
    return page;
}

} // namespace

// Desktop notifications go through the tray while the window exists.
struct TavloPcUploaderApp::Notifications
{
    TavloDesktopNotifications::SinkInstallation sink;
};

void TavloPcUploaderApp::setLoginPageFactory(LoginPageFactory factory)
{
    // Only routes shown after this call use the new factory; a page already on screen stays.
    loginPageFactory() = std::move(factory);
}

void TavloPcUploaderApp::setMainShellFactory(MainShellFactory factory)
{
    mainShellFactory() = std::move(factory);
}

TavloPcUploaderApp::TavloPcUploaderApp(QWidget *parent)
    : QWidget(parent)
    , m_frame(new TavloDesktopFrame(this))
    , m_currentRoute(QStringLiteral("boot"))
    , m_notifications(std::make_unique<Notifications>())
{
    setObjectName(QStringLiteral("tavloPcUploaderApp"));
    setWindowTitle(QString::fromUtf8(kTitle));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_frame);

    // The boot page fills the frame until _boot or an earlier route replaces it.
    m_frame->setRouteContent(new PcBootPage());
    // Connected before the boot starts, so a route asked for while the decision runs is seen and
    // recorded.
    connect(&TavloNavigator::instance(), &TavloNavigator::routeReplaced, this, &TavloPcUploaderApp::_onRouteReplaced);

    // It checks that the root still exists after each wait.
    pcDetach(_boot(), QStringLiteral("PC BOOT"));
}

TavloPcUploaderApp::~TavloPcUploaderApp() = default;

QCoro::Task<std::optional<PcLoginResult>> TavloPcUploaderApp::_loadInitialLoginResult()
{
    // The services are copied out and checked first; a missing one throws, and _boot turns that
    // into the sign-in page.
    const PcAppServices services = PcAppServices::current();
    if (!services.backend || !services.vault || !services.settings)
        throw PcError(QStringLiteral("the backend services are not set up"));
    PcBootDecision decision(*services.backend, *services.vault, *services.settings);
    // The decision is a local of this coroutine, so it and the service references it was given
    // stay alive across the wait.
    const std::optional<PcLoginResult> result = co_await decision._loadInitialLoginResult();
    co_return result;
}

QCoro::Task<void> TavloPcUploaderApp::_boot()
{
    // The root can be destroyed while the decision is awaited; the guard is checked before any
    // member is touched.
    QPointer<TavloPcUploaderApp> self(this);
    std::optional<PcLoginResult> result;
    try {
        result = co_await _loadInitialLoginResult();
    } catch (const std::exception &) {
        // A failed decision shows the sign-in page; the decision logged what it had reached.
        result.reset();
    }
    if (!self)
        co_return;
    // Set before a page is shown, so route changes arriving after this point no longer mark
    // m_routedBeforeBoot.
    self->m_bootFinished = true;
    // A route asked for while the decision ran wins over its outcome.
    if (!self->m_routedBeforeBoot) {
        if (result)
            self->_showMainShell(*result);
        else
            self->_showLogin(false);
    }
    // Emitted even when an earlier route kept its page and the decision's outcome was dropped.
    emit self->bootDone();
}

void TavloPcUploaderApp::_onRouteReplaced(const QString &routeName, const QVariant &argument)
{
    if (routeName == QLatin1String(TavloNavigator::kLoginRoute)) {
        // Only a boolean true argument opens the add-account mode; a missing or other argument
        // gives the plain sign-in page.
        _showLogin(argument.typeId() == QMetaType::Bool && argument.toBool());
    } else if (routeName == QLatin1String(TavloNavigator::kUploaderRoute)) {
        // Without a PcLoginResult argument there is nothing to build the main shell from, so the
        // sign-in page is shown instead.
        if (argument.metaType() == QMetaType::fromType<PcLoginResult>())
            _showMainShell(argument.value<PcLoginResult>());
        else
            _showLogin(false);
    } else {
        return; // an unknown route produces nothing
    }
    // Recorded only for the two known routes and only before the boot ends; _boot then leaves the
    // routed page in place.
    if (!m_bootFinished)
        m_routedBeforeBoot = true;
}

void TavloPcUploaderApp::_showLogin(bool addAccountMode)
{
    QWidget *page = nullptr;
    // An empty factory is skipped, and a factory that returns null is treated the same way, so the
    // named label page is shown.
    if (const LoginPageFactory &factory = loginPageFactory())
        page = factory(addAccountMode, m_frame);
    if (!page)
        page = missingPage(QStringLiteral("loginPageMissing"), QStringLiteral("로그인 화면이 연결되지 않았습니다."),
                           nullptr);
    m_frame->setRouteContent(page);
    m_currentRoute = QString::fromLatin1(TavloNavigator::kLoginRoute);
    emit routeShown(m_currentRoute);
}

void TavloPcUploaderApp::_showMainShell(const PcLoginResult &result)
{
    QWidget *shell = nullptr;
    if (const MainShellFactory &factory = mainShellFactory())
        shell = factory(result, m_frame);
    if (!shell)
        shell = missingPage(QStringLiteral("mainShellMissing"), QStringLiteral("메인 화면이 연결되지 않았습니다."),
                            nullptr);
    m_frame->setRouteContent(shell);
    m_currentRoute = QString::fromLatin1(TavloNavigator::kUploaderRoute);
    emit routeShown(m_currentRoute);
}
