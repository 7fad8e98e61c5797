#pragma once

#include <QCoroTask>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;
class TavloTitleAction;
class TavloWindowButton;

// The window's own title bar (the system one is hidden): moves the window, offers the window
// buttons and view actions, and docks the window as the small always-on-top notification window.
// It is the only writer of the notification-window mode.
class TavloDesktopTitleBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    explicit TavloDesktopTitleBar(QWidget *parent = nullptr);
    ~TavloDesktopTitleBar() override;

    // The window state as last read.
    bool windowIsFullScreen() const { return m_fullScreen; }
    bool windowIsMaximized() const { return m_maximized; }

    // Fades out, switches the content to the status card, docks 390 x 150 in the bottom-right corner
    // of the primary display above the taskbar, always on top and fixed in size, then fades in.
    QCoro::Task<void> _dockToNotificationWindow();
    // Fades out, gives back resizing and the normal stacking, 1700 x 1000 centred on the primary
    // display, switches the content back, then fades in.
    QCoro::Task<void> _restoreNormalWindow();
    void _toggleVerticalExpand();
    void _toggleFullScreen();
    void _toggleMaximize();
    // Seven steps of 20 ms from `from` to `to`, then `to`; every opacity clamped to 0 .. 1.
    QCoro::Task<void> _fadeWindowOpacity(double from, double to);
    // Reads full screen and maximised from the window and updates the signs and texts.
    void _syncWindowState();

signals:
    // A window action finished its sequence (tests wait for it).
    void windowActionFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _buildNormalRow();
    void _buildNotificationRow();
    void _applyMode(bool notificationMode);
    void _startWindowAction(QCoro::Task<void> (TavloDesktopTitleBar::*action)());
    // Moves the window while it is faded out; bounds are read before the fade.
    using WindowPlacement = QCoro::Task<void> (*)(QPointer<QWidget> target, QRect bounds);
    QCoro::Task<void> _moveWindowFaded(QRect bounds, WindowPlacement place, QString failurePrefix);
    void _watchWindow();

    QWidget *m_normalRow = nullptr;
    QWidget *m_notificationRow = nullptr;
    TavloTitleAction *m_fullScreenAction = nullptr;
    TavloWindowButton *m_maximizeButton = nullptr;
    QWidget *m_watchedWindow = nullptr;
    bool m_fullScreen = false;
    bool m_maximized = false;
    bool m_manualDrag = false;
    QPoint m_dragOffset;
};
