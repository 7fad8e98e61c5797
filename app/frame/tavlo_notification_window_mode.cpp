/*
 * Holds one process-wide docked-window flag, created on first use and never freed, and emits
 * `changed` only when the value really changes.
 */
#include "frame/tavlo_notification_window_mode.h"

TavloNotificationWindowMode::TavloNotificationWindowMode(QObject *parent)
    : QObject(parent)
{}

TavloNotificationWindowMode &TavloNotificationWindowMode::instance()
{
    static TavloNotificationWindowMode *mode = new TavloNotificationWindowMode();
    return *mode;
}

void TavloNotificationWindowMode::setValue(bool value)
{
    if (m_value == value)
        return;
    m_value = value;
    emit changed(value);
}
