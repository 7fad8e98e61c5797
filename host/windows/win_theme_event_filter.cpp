/*
 * Keeps one top-level widget's native frame styled: attach styles its native window once, then
 * creates a filter, owned by the widget, that passes that window's native messages to
 * WinWindowFrame::handleMessage.
 */
#include "win_theme_event_filter.h"

#include "win_window_frame.h"

#include <QCoreApplication>
#include <QWidget>

WinThemeEventFilter::WinThemeEventFilter(QWidget &window, void *nativeWindow)
    : QObject(&window)
    , m_nativeWindow(nativeWindow)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WinThemeEventFilter::~WinThemeEventFilter()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

WinThemeEventFilter *WinThemeEventFilter::attach(QWidget &window)
{
    // winId() creates the native window when there is none yet, so the handle is real before it is
    // styled.
    HWND native = reinterpret_cast<HWND>(window.winId());
    WinWindowFrame::apply(native);
    return new WinThemeEventFilter(window, native);
}

bool WinThemeEventFilter::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "windows_generic_MSG" || !message)
        return false;
    const MSG *msg = static_cast<const MSG *>(message);
    // The filter is installed for the whole application, so messages for other windows are skipped
    // here.
    if (msg->hwnd == static_cast<HWND>(m_nativeWindow))
        WinWindowFrame::handleMessage(msg->hwnd, msg->message);
    // Qt still handles the message itself.
    return false;
}
