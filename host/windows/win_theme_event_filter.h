#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class QWidget;

// Keeps the top-level window's frame in the user's app theme: applies the frame colours and the
// theme once, then again whenever Windows reports a colour or setting change for that window.
class WinThemeEventFilter : public QObject, public QAbstractNativeEventFilter
{
public:
    // Lives as long as `window`; creates its native window when it has none yet.
    static WinThemeEventFilter *attach(QWidget &window);
    ~WinThemeEventFilter() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    WinThemeEventFilter(QWidget &window, void *nativeWindow);

    void *m_nativeWindow;
};
