#pragma once

#include <QCoroTask>
#include <QPoint>
#include <QRect>

#include <functional>

class BackendClient;
class QApplication;
class QWidget;
class TavloPcUploaderApp;
struct PcConfig;

// The program's start-up with a window: backend client and its restored session, desktop
// notifications, the window's shape and place, then the root.
class TavloDesktopEntry
{
public:
    static constexpr const char *kNotificationAppName = "TAVLO PC Server";

    // Runs the program until its window is closed and returns the exit code. The secure store and
    // the settings file are the program's own unless TAVLO_KEYCHAIN_SERVICE / TAVLO_SETTINGS_FILE
    // name others.
    static int run(QApplication &app, const PcConfig &config);

    // Initialises `client` (restoring its persisted session), sets up notifications, then shows and
    // focuses a new root window. The process-wide services must already be set. The caller owns
    // the window.
    static QCoro::Task<TavloPcUploaderApp *> start(BackendClient *client);

    // Called with the window right after it is first shown (the platform host adds its frame colours).
    using WindowHook = std::function<void(QWidget &window)>;
    static void setWindowShownHook(WindowHook hook);

    // Frameless, transparent background, taskbar entry, 1700 x 1000 centred on the display under
    // the pointer (the primary display when none holds it).
    static void applyWindowOptions(QWidget &window);
    // The start-up bounds on a display's visible area.
    static QRect initialBounds(const QRect &visibleArea);
};
