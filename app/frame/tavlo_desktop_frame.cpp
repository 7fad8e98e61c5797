/*
 * Lays out the title bar above a two-page QStackedWidget: one page holds the current route's
 * content, the other the status card made by the registered factory. The frame follows the shared
 * notification-window mode; both its changed signal and its value at construction go to _showMode,
 * which only switches the visible page. setRouteContent keeps one widget on the route page and
 * defers deleting the one it replaces.
 */
#include "frame/tavlo_desktop_frame.h"

#include "frame/tavlo_desktop_title_bar.h"
#include "frame/tavlo_notification_window_mode.h"
#include "ui/tavlo_theme.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// A single static factory serves every frame; because the constructor reads it once, setting it
// later affects only frames built afterwards.
TavloDesktopFrame::StatusCardFactory &statusCardFactory()
{
    static TavloDesktopFrame::StatusCardFactory factory;
    return factory;
}

QWidget *emptyBox(const QString &name, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(name);
    return box;
}

} // namespace

void TavloDesktopFrame::setStatusCardFactory(StatusCardFactory factory)
{
    statusCardFactory() = std::move(factory);
}

TavloDesktopFrame::TavloDesktopFrame(QWidget *parent)
    : QWidget(parent)
    , m_titleBar(new TavloDesktopTitleBar(this))
    , m_stack(new QStackedWidget(this))
    , m_routePage(new QWidget(m_stack))
    , m_cardPage(new QWidget(m_stack))
{
    setObjectName(QStringLiteral("tavloDesktopFrame"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor::fromRgba(TavloTheme::kPageBackground));
    setPalette(background);

    m_stack->setObjectName(QStringLiteral("tavloFrameStack"));
    m_routePage->setObjectName(QStringLiteral("tavloRoutePage"));
    m_cardPage->setObjectName(QStringLiteral("tavloStatusCardPage"));
    // The docked window is far smaller than any screen; the hidden route must not hold it open.
    m_routePage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_cardPage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_stack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    for (QWidget *page : {m_routePage, m_cardPage}) {
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        pageLayout->setSpacing(0);
    }
    m_stack->addWidget(m_routePage);
    m_stack->addWidget(m_cardPage);

    const StatusCardFactory &factory = statusCardFactory();
    // A factory that returns null is treated the same as having no factory.
    m_statusCard = factory ? factory(m_cardPage) : nullptr;
    if (!m_statusCard)
        m_statusCard = emptyBox(QStringLiteral("statusCardMissing"), m_cardPage);
    m_cardPage->layout()->addWidget(m_statusCard);
    // Starting with an empty box means m_routeContent is never null once construction is done.
    setRouteContent(nullptr);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_titleBar);
    column->addWidget(m_stack, 1);

    connect(&kTavloNotificationWindowMode(), &TavloNotificationWindowMode::changed, this,
            &TavloDesktopFrame::_showMode);
    _showMode(kTavloNotificationWindowMode().value());
}

void TavloDesktopFrame::setRouteContent(QWidget *content)
{
    // Passing the current content again does nothing; passing null always builds a fresh empty
    // box, even when the current content is already one.
    if (content && content == m_routeContent)
        return;
    if (m_routeContent) {
        QWidget *previous = m_routeContent;
        m_routePage->layout()->removeWidget(previous);
        // The old widget leaves the layout and is hidden at once, because deleteLater deletes it
        // only after control returns to the event loop.
        previous->hide();
        previous->deleteLater();
    }
    if (!content)
        content = emptyBox(QStringLiteral("routeContentEmpty"), m_routePage);
    // Reparenting hides a widget, so the content is shown explicitly after it joins the route
    // page's layout.
    content->setParent(m_routePage);
    m_routePage->layout()->addWidget(content);
    content->show();
    m_routeContent = content;
}

void TavloDesktopFrame::_showMode(bool notificationMode)
{
    m_stack->setCurrentWidget(notificationMode ? m_cardPage : m_routePage);
}
