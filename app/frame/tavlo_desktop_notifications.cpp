/*
 * Sends desktop notifications through one shared QSystemTrayIcon. setApplicationName stores the
 * sender name, sets the application display name and updates the tray tooltip. deliver checks for
 * an application, a system tray and message support, throwing PcError when any is missing.
 * showTavloDesktopNotification wraps deliver and logs failures, and SinkInstallation routes
 * PcDesktopNotifier through that function for as long as it lives.
 */
#include "frame/tavlo_desktop_notifications.h"

#include "core/pc_error.h"
#include "core/pc_log.h"
#include "ui/tavlo_glyphs.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSystemTrayIcon>

#include <exception>

namespace {

QString &nameStorage()
{
    static QString name;
    return name;
}

QSystemTrayIcon *trayIcon()
{
    // The QPointer reads null if the icon is ever deleted, so the next call builds a new one; each
    // icon is parented to the application instance.
    static QPointer<QSystemTrayIcon> icon;
    if (!icon) {
        icon = new QSystemTrayIcon(TavloGlyphs::appIcon(), QCoreApplication::instance());
        // The tooltip uses applicationName, which falls back to QCoreApplication::applicationName
        // while no name has been set.
        icon->setToolTip(TavloDesktopNotifications::applicationName());
    }
    return icon;
}

} // namespace

void TavloDesktopNotifications::setApplicationName(const QString &name)
{
    nameStorage() = name;
    // Desktop notification services (D-Bus on Linux) show the display name as the sender.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::setApplicationDisplayName(name);
    // The icon is only touched, and so only created, when a tray exists and there is an
    // application to parent it.
    if (QSystemTrayIcon::isSystemTrayAvailable() && QCoreApplication::instance())
        trayIcon()->setToolTip(name);
}

QString TavloDesktopNotifications::applicationName()
{
    return nameStorage().isEmpty() ? QCoreApplication::applicationName() : nameStorage();
}

void TavloDesktopNotifications::deliver(const QString &title, const QString &body)
{
    if (!QCoreApplication::instance())
        throw PcError(QStringLiteral("no application instance for desktop notifications"));
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        throw PcError(QStringLiteral("the desktop has no system tray for notifications"));
    if (!QSystemTrayIcon::supportsMessages())
        throw PcError(QStringLiteral("the system tray does not show notifications"));
    QSystemTrayIcon *icon = trayIcon();
    // Messages appear only for an icon that is shown.
    if (!icon->isVisible())
        icon->show();
    // The message is shown with the app icon and an 8000 ms timeout.
    icon->showMessage(title, body, TavloGlyphs::appIcon(), 8000);
}

TavloDesktopNotifications::SinkInstallation::SinkInstallation()
    : m_previous(PcDesktopNotifier::setSink(&showTavloDesktopNotification))
{}

TavloDesktopNotifications::SinkInstallation::~SinkInstallation()
{
    // Restoring the saved sink means nested installations unwind in the reverse order of their
    // construction.
    PcDesktopNotifier::setSink(std::move(m_previous));
}

void showTavloDesktopNotification(const QString &title, const QString &body)
{
    try {
        TavloDesktopNotifications::deliver(title, body);
    } catch (const PcError &error) {
        PcLog::line(QStringLiteral("TAVLO DESKTOP NOTIFICATION FAIL: ") + error.message());
    } catch (const std::exception &error) {
        PcLog::line(QStringLiteral("TAVLO DESKTOP NOTIFICATION FAIL: ") + QString::fromUtf8(error.what()));
    }
}
