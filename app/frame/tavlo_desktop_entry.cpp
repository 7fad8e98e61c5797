#include "frame/tavlo_desktop_entry.h"

#include "accounts/pc_account_vault.h"
#include "backend/backend_client.h"
#include "core/pc_app_services.h"
#include "core/pc_config.h"
#include "core/pc_error.h"
#include "core/pc_keychain_secure_store.h"
#include "core/pc_log.h"
#include "core/pc_settings_store.h"
#include "frame/tavlo_desktop_notifications.h"
#include "frame/tavlo_glyphs.h"
#include "frame/tavlo_pc_uploader_app.h"
#include "frame/tavlo_theme.h"
#include "frame/tavlo_window_geometry.h"
#include "frame/tavlo_window_resize_edges.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTimer>

#include <exception>
#include <memory>

namespace {

TavloDesktopEntry::WindowHook &windowShownHook()
{
    static TavloDesktopEntry::WindowHook hook;
    return hook;
}

QCoro::Task<void> startInto(BackendClient *client, QPointer<TavloPcUploaderApp> *window)
{
    TavloPcUploaderApp *shown = co_await TavloDesktopEntry::start(client);
    *window = shown;
}

} // namespace

void TavloDesktopEntry::setWindowShownHook(WindowHook hook)
{
    windowShownHook() = std::move(hook);
}

QRect TavloDesktopEntry::initialBounds(const QRect &visibleArea)
{
    return TavloWindowGeometry::centredBounds(visibleArea, TavloWindowGeometry::kNormalSize);
}

void TavloDesktopEntry::applyWindowOptions(QWidget &window)
{
    // A normal top-level window keeps its taskbar entry; the app draws its own title bar and buttons.
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setWindowIcon(TavloGlyphs::appIcon());
    // Without the system frame the window needs its own resize borders.
    if (!window.findChild<TavloWindowResizeEdges *>(QString(), Qt::FindDirectChildrenOnly))
        new TavloWindowResizeEdges(&window);
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    window.setGeometry(initialBounds(TavloWindowGeometry::visibleArea(screen)));
}

QCoro::Task<TavloPcUploaderApp *> TavloDesktopEntry::start(BackendClient *client)
{
    try {
        auto restoring = client->initialize();
        co_await std::move(restoring);
    } catch (const std::exception &error) {
        // Without a restored session the boot decision falls back to the saved accounts.
        PcLog::line(QStringLiteral("PC START SESSION RESTORE FAIL: ") + QString::fromUtf8(error.what()));
    }
    TavloDesktopNotifications::setApplicationName(QString::fromUtf8(kNotificationAppName));
    auto *window = new TavloPcUploaderApp();
    applyWindowOptions(*window);
    window->show();
    window->raise();
    window->activateWindow();
    if (windowShownHook())
        windowShownHook()(*window);
    co_return window;
}

int TavloDesktopEntry::run(QApplication &app, const PcConfig &config)
{
    TavloTheme::apply(app);
    QApplication::setWindowIcon(TavloGlyphs::appIcon());

    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString settingsFile = environment.value(QStringLiteral("TAVLO_SETTINGS_FILE")).trimmed();
    const QString service = environment.value(QStringLiteral("TAVLO_KEYCHAIN_SERVICE")).trimmed();
    auto secureStore = service.isEmpty() ? std::make_shared<PcKeychainSecureStore>()
                                         : std::make_shared<PcKeychainSecureStore>(service);
    auto settings =
        settingsFile.isEmpty() ? std::make_unique<PcSettingsStore>() : std::make_unique<PcSettingsStore>(settingsFile);
    auto client = std::make_unique<BackendClient>(config, secureStore);
    auto vault = std::make_unique<PcAccountVault>(*client, secureStore);
    BackendClient::setInstance(client.get());
    PcAccountVault::setInstance(vault.get());
    PcAppServices &services = PcAppServices::current();
    services.backend = client.get();
    services.vault = vault.get();
    services.settings = settings.get();
    services.workerUrl = config.workerUrl;

    QPointer<TavloPcUploaderApp> window;
    QTimer::singleShot(0, &app, [&client, &window] {
        QCoro::Task<void> starting = startInto(client.get(), &window);
        Q_UNUSED(starting); // runs on; the window it makes is deleted below
    });
    const int code = app.exec();

    delete window.data();
    services = PcAppServices();
    PcAccountVault::setInstance(nullptr);
    BackendClient::setInstance(nullptr);
    return code;
}
