/*
 * Registers the concrete widgets with the frame through factory setters, so the frame code builds
 * the sign-in page, signed-in shell and status card only through QWidget-returning callbacks. On
 * Windows it also adds a hook run once the window is shown, which attaches the theme event filter
 * and places the window by its native handle. Control then passes to TavloDesktopEntry::run, whose
 * return value is the exit code.
 */
#include "host_window.h"

#include "accounts/pc_login_page.h"
#include "frame/tavlo_desktop_entry.h"
#include "frame/tavlo_desktop_frame.h"
#include "frame/tavlo_main_shell.h"
#include "frame/tavlo_mini_server_status_card.h"
#include "frame/tavlo_pc_uploader_app.h"

#include <QApplication>

#ifdef Q_OS_WIN
#include "win_theme_event_filter.h"
#include "win_window_frame.h"
#endif

int HostWindow::run(QApplication &app, const PcConfig &config)
{
    // All factories and the hook are set before run is called, the last step here.
    TavloPcUploaderApp::setLoginPageFactory(
        [](bool addAccountMode, QWidget *parent) -> QWidget * { return new PcLoginPage(addAccountMode, parent); });
    TavloPcUploaderApp::setMainShellFactory(
        [](const PcLoginResult &result, QWidget *parent) -> QWidget * { return new TavloMainShell(result, parent); });
    TavloDesktopFrame::setStatusCardFactory(
        [](QWidget *parent) -> QWidget * { return new TavloMiniServerStatusCard(parent); });
#ifdef Q_OS_WIN
    TavloDesktopEntry::setWindowShownHook([](QWidget &window) {
        WinThemeEventFilter::attach(window);
        WinWindowFrame::placeInitially(reinterpret_cast<HWND>(window.winId()));
    });
#endif
    return TavloDesktopEntry::run(app, config);
}
