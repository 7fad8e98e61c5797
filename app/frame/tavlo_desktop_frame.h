#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedWidget;
class TavloDesktopTitleBar;

// What every route is drawn in: the title bar on top and, below it, a two-page stack with the
// route's content or, in the notification-window mode, the mini server status card. Both pages
// stay alive, so switching the mode neither stops nor restarts the work in the hidden page.
class TavloDesktopFrame : public QWidget
{
    Q_OBJECT
public:
    using StatusCardFactory = std::function<QWidget *(QWidget *parent)>;

    // The mini server status card; without a factory an empty box stands in its place.
    static void setStatusCardFactory(StatusCardFactory factory);

    explicit TavloDesktopFrame(QWidget *parent = nullptr);

    // Takes `content` as the route page; the previous content is deleted once control returns to
    // the event loop (it may be the caller). Null shows an empty box.
    void setRouteContent(QWidget *content);
    QWidget *routeContent() const { return m_routeContent; }
    QWidget *statusCard() const { return m_statusCard; }
    TavloDesktopTitleBar *titleBar() const { return m_titleBar; }
    QStackedWidget *stack() const { return m_stack; }

private:
    void _showMode(bool notificationMode);

    TavloDesktopTitleBar *m_titleBar;
    QStackedWidget *m_stack;
    QWidget *m_routePage;
    QWidget *m_cardPage;
    QPointer<QWidget> m_routeContent;
    QWidget *m_statusCard = nullptr;
};
