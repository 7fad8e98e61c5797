/*
 * Starts the program with one window. run applies the theme, builds the program services and
 * queues the start for the first pass of the event loop. start initialises the backend client,
 * names the notifications, then builds, shows and focuses the root window and calls the optional
 * shown-hook. The new window is stored in a QPointer that run deletes after the event loop ends.
 */
#include "frame/tavlo_desktop_entry.h"

#include "accounts/pc_program_services.h"
#include "backend/backend_client.h"
#include "core/pc_config.h"
#include "core/pc_coroutine.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "frame/tavlo_desktop_notifications.h"
#include "frame/tavlo_pc_uploader_app.h"
#include "frame/tavlo_window_geometry.h"
#include "frame/tavlo_window_resize_edges.h"
#include "ui/tavlo_glyphs.h"
#include "ui/tavlo_theme.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <exception>
#include <memory>

namespace {

// A function-local static holds the hook; whatever was set last is read by start, and it is empty
// by default.
TavloDesktopEntry::WindowHook &windowShownHook()
{
    static TavloDesktopEntry::WindowHook hook;
    return hook;
}

// Wraps start so that the detached task can store the window in run's QPointer, which run deletes
// after the event loop ends; run's locals outlive the loop, so the pointer stays valid.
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
    // The size comes from kNormalSize, centred on the given area.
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
    // When the pointer is over no display, screenAt gives null and the primary display is used.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    window.setGeometry(initialBounds(TavloWindowGeometry::visibleArea(screen)));
}

QCoro::Task<TavloPcUploaderApp *> TavloDesktopEntry::start(BackendClient *client)
{
    try {
        // A failed initialisation does not stop the start: it is logged and the window still
        // opens.
        co_await client->initialize();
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
    // The hook is called only when one has been set.
    if (windowShownHook())
        windowShownHook()(*window);
    co_return window;
}

int TavloDesktopEntry::run(QApplication &app, const PcConfig &config)
{
    TavloTheme::apply(app);
    QApplication::setWindowIcon(TavloGlyphs::appIcon());

    PcProgramServices services(config);

    QPointer<TavloPcUploaderApp> window;
    // The zero-delay timer defers the start until app.exec runs the event loop, so the coroutine's
    // waits have a loop to resume in; both captured locals live until exec returns.
    QTimer::singleShot(0, &app, [&services, &window] {
        // The window it makes is deleted below.
        pcDetach(startInto(&services.client(), &window), QStringLiteral("PC WINDOW START"));
    });
    const int code = app.exec();

    // The QPointer reads null when the window is already gone or start never finished, and
    // deleting null does nothing.
    delete window.data();
    return code;
}
