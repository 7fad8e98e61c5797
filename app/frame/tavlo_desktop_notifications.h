#pragma once

#include "core/pc_desktop_notifier.h"

#include <QString>

// Desktop notifications through the system tray (D-Bus notifications on Linux).
class TavloDesktopNotifications
{
public:
    // The name notifications appear under ("TAVLO PC Server").
    static void setApplicationName(const QString &name);
    static QString applicationName();

    // Shows one notification; throws PcError when the desktop offers no tray or no notifications.
    static void deliver(const QString &title, const QString &body);

    // While an object lives, every PcDesktopNotifier::show of the process goes through
    // showTavloDesktopNotification; the previous sink comes back when it is destroyed.
    class SinkInstallation
    {
    public:
        SinkInstallation();
        ~SinkInstallation();
        SinkInstallation(const SinkInstallation &) = delete;
        SinkInstallation &operator=(const SinkInstallation &) = delete;

    private:
        PcDesktopNotifier::Sink m_previous;
    };
};

// Shows a desktop notification; a failure is logged as "TAVLO DESKTOP NOTIFICATION FAIL: " and
// never reaches the caller.
void showTavloDesktopNotification(const QString &title, const QString &body);
