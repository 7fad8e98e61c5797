/*
 * Builds the signed-in main window around a TavloTabShellController: a stacked page area with one
 * slot per tab, a side panel with the account header and the offered-page menu, and a floating
 * task card. The controller owns the state (current page, access, profile, task overlay). The
 * shell only redraws from it, in signal handlers that call _showCurrentPage, _applyAccess,
 * _rebuildMenu, _updateHeader, _updateTaskCard and _updateLayout. Menu clicks, the header and the
 * task card send requests back to the controller, and its navigation signals go on to
 * TavloNavigator. The controller is created first and started last, after every widget and
 * connection exists.
 */
#include "frame/tavlo_tab_shell.h"

#include "accounts/tavlo_navigator.h"
#include "backup/backup_tab.h"
#include "cloud/cloud_tab.h"
#include "core/pc_app_services.h"
#include "core/pc_error.h"
#include "editor/editor_tab.h"
#include "frame/pc_compact_task_card.h"
#include "frame/settings_tab.h"
#include "frame/side_header.h"
#include "frame/side_menu_item.h"
#include "frame/tab_placeholder_page.h"
#include "frame/tavlo_account_menu.h"
#include "frame/tavlo_tab_shell_controller.h"
#include "ui/tavlo_dialogs.h"
#include "ui/tavlo_theme.h"
#include "ui/tavlo_toast.h"

#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

struct MenuEntry
{
    TavloPcTab tab;
    const char *title;
    const char *subtitle;
    const char *icon;
    QRgb accent;
};

// entryFor indexes this table by the tab's enum value, so the rows must stay in TavloPcTab order,
// one per tab.
const MenuEntry kMenuEntries[] = {
    {TavloPcTab::cloud, "클라우드", "R2 · 미디어 확인", "☁", 0xFF2F6FDB},
    {TavloPcTab::upload, "업로드", "선택 · 압축 · 업로드", "⬆", 0xFFF28C28},
    {TavloPcTab::server, "처리 서버", "PC 노드 · 대기열 · 기록", "▤", 0xFF2E9E5B},
    {TavloPcTab::editor, "콘텐츠 제작", "쇼츠 · 플레이리스트 · 가사", "✂", 0xFF8E55D6},
    {TavloPcTab::backup, "PC 백업", "다운로드 · 보관", "⬇", 0xFF1A9AA8},
    {TavloPcTab::settings, "설정", "경로 · 자동 정리", "⚙", 0xFF6B7385},
};

const MenuEntry &entryFor(TavloPcTab tab)
{
    return kMenuEntries[static_cast<int>(tab)];
}

// The pages later work puts in place; until then each says so.
QWidget *unbuiltPage(TavloPcTab tab)
{
    const MenuEntry &entry = entryFor(tab);
    const QString title = QString::fromUtf8(entry.title);
    return new TabPlaceholderPage(QString::fromUtf8(entry.icon), title,
                                  QStringLiteral("'") + title + QStringLiteral("' 화면은 아직 만들어지지 않았습니다. (") +
                                      QString::fromUtf8(entry.subtitle) + QStringLiteral(")"),
                                  QStringLiteral("다음 작업: 이 자리에 실제 화면을 붙입니다."));
}

// Runs in the constructor's initializer list, so a missing service throws before any widget is
// built; the controller becomes a child of the shell.
TavloTabShellController *makeController(const QString &familyId, bool serverOnly, QObject *parent)
{
    const PcAppServices &services = PcAppServices::current();
    if (!services.backend || !services.vault || !services.settings)
        throw PcError(QStringLiteral("tab shell: backend client, account vault and settings must be set up first"));
    return new TavloTabShellController(familyId, serverOnly, *services.backend, *services.vault, *services.settings,
                                       parent);
}

} // namespace

TavloTabShell::TavloTabShell(const QString &familyId, bool serverOnly, QWidget *parent)
    : QWidget(parent)
    , m_controller(makeController(familyId, serverOnly, this))
{
    setObjectName(QStringLiteral("tavloTabShell"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(TavloTheme::kPageBackground));
    setPalette(pal);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_pages = new QStackedWidget;
    m_pages->setObjectName(QStringLiteral("shellPages"));
    // Every tab gets a slot in enum order, so the stack index equals the tab's value; pages go
    // into the slots later and can be swapped without touching the stack.
    for (TavloPcTab tab : allTavloPcTabs()) {
        auto *slot = new QWidget;
        // The slot name reuses the menu item's object name with its first 13 characters dropped,
        // so slot and menu item share the same suffix.
        slot->setObjectName(QStringLiteral("pageSlot_") + SideMenuItem::objectNameFor(tab).mid(13));
        auto *slotLayout = new QVBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        m_slots[static_cast<int>(tab)] = slot;
        m_pages->addWidget(slot);
    }
    row->addWidget(m_pages, 1);

    m_sidePanel = new QFrame;
    m_sidePanel->setObjectName(QStringLiteral("sidePanel"));
    m_sidePanel->setStyleSheet(QStringLiteral("QFrame#sidePanel { background: #FBF8F4; border-left: 1px solid #ECE4DA; }"));
    auto *panel = new QVBoxLayout(m_sidePanel);
    panel->setContentsMargins(8, 12, 8, 12);
    panel->setSpacing(10);
    m_header = new SideHeader;
    panel->addWidget(m_header);
    m_menuHolder = new QWidget;
    m_menuHolder->setObjectName(QStringLiteral("sideMenu"));
    m_menuLayout = new QVBoxLayout(m_menuHolder);
    m_menuLayout->setContentsMargins(0, 0, 0, 0);
    m_menuLayout->setSpacing(0);
    panel->addWidget(m_menuHolder);
    panel->addStretch(1);
    auto *caption = new QLabel(QStringLiteral("TA:VLO CLOUD"));
    caption->setObjectName(QStringLiteral("sideCaption"));
    caption->setAlignment(Qt::AlignCenter);
    caption->setStyleSheet(QStringLiteral("color: #A39A8E; font-size: 8pt; font-weight: bold; letter-spacing: 2px;"));
    panel->addWidget(caption);
    row->addWidget(m_sidePanel);

    // The card is not in the row layout and floats over the shell; _updateLayout sets its
    // geometry, and it starts hidden.
    m_taskCard = new PcCompactTaskCard(this);
    m_taskCard->hide();

    // Settings, cloud, editor and backup get real pages; upload and server get the placeholder
    // from unbuiltPage.
    for (TavloPcTab tab : allTavloPcTabs()) {
        if (tab == TavloPcTab::settings)
            setPageWidget(tab, new SettingsTab);
        else if (tab == TavloPcTab::cloud)
            // The storage menu's backup button shows the backup page, where the kind is chosen.
            setPageWidget(tab, new CloudTab(*PcAppServices::current().backend, familyId,
                                            PcAppServices::current().workerUrl,
                                            [this] { m_controller->showPage(TavloPcTab::backup); }));
        else if (tab == TavloPcTab::editor)
            setPageWidget(tab, new EditorTab([controller = QPointer<TavloTabShellController>(m_controller)](bool on) {
                // The guarded pointer turns a focus request arriving after the controller is
                // deleted into nothing.
                if (controller)
                    controller->setEditorFocusMode(on);
            }));
        else if (tab == TavloPcTab::backup)
            setPageWidget(tab, new BackupTab(*PcAppServices::current().backend, PcAppServices::current().workerUrl,
                                             familyId));
        else
            setPageWidget(tab, unbuiltPage(tab));
    }

    TavloTabShellController *controller = m_controller;
    // The controller asks its questions through these callbacks, so the dialogs open over the
    // shell without the controller holding any widget; the text question's fields are copied one
    // to one.
    controller->setQuestionHandlers(
        [this](const QString &title, const QString &text, const QStringList &buttons) {
            return TavloDialogs::ask(this, title, text, buttons);
        },
        [this](const TavloTabShellController::TextQuestion &question) {
            TavloDialogs::TextInput input;
            input.title = question.title;
            input.label = question.label;
            input.hint = question.hint;
            input.initialText = question.initialText;
            input.maxLength = question.maxLength;
            input.cancelText = question.cancelText;
            input.acceptText = question.acceptText;
            return TavloDialogs::askText(this, input);
        });
    // Each controller signal redraws only what depends on it; page, access and profile changes
    // also re-lay out, since the side panel's visibility and width depend on the page and the
    // e-mail.
    connect(controller, &TavloTabShellController::pageChanged, this, [this] {
        _showCurrentPage();
        _updateLayout();
    });
    connect(controller, &TavloTabShellController::accessChanged, this, [this] {
        _applyAccess();
        _rebuildMenu();
        _updateLayout();
    });
    connect(controller, &TavloTabShellController::profileChanged, this, [this] {
        _updateHeader();
        _updateLayout();
    });
    connect(controller, &TavloTabShellController::taskOverlayChanged, this, [this] { _updateTaskCard(); });
    connect(controller, &TavloTabShellController::taskCardCollapsedChanged, this, [this] { _updateTaskCard(); });
    connect(controller, &TavloTabShellController::toast, this,
            [this](const QString &text, int milliseconds) { TavloToast::show(this, text, milliseconds); });
    connect(controller, &TavloTabShellController::openUploaderRequested, this,
            [](const PcLoginResult &result) { TavloNavigator::instance().openUploader(result); });
    connect(controller, &TavloTabShellController::openLoginRequested, this,
            [](bool addAccountMode) { TavloNavigator::instance().openLogin(addAccountMode); });
    connect(m_header, &SideHeader::clicked, this, [this] { openAccountMenu(); });
    // The card's collapse request goes straight to the controller, which comes back through
    // taskCardCollapsedChanged to redraw the card.
    connect(m_taskCard, &PcCompactTaskCard::collapseRequested, controller,
            &TavloTabShellController::setTaskCardCollapsed);

    // The first draw reads the controller's initial state; start() comes last so the signals from
    // the loads it launches find every widget in place.
    _applyAccess();
    _rebuildMenu();
    _updateHeader();
    _showCurrentPage();
    _updateTaskCard();
    controller->start();
}

TavloTabShell::~TavloTabShell() = default;

void TavloTabShell::setPageWidget(TavloPcTab tab, QWidget *page)
{
    const int index = static_cast<int>(tab);
    // Setting the same page again keeps it; a different old page is hidden and taken out of the
    // slot at once and deleted on a later event-loop pass.
    if (QWidget *old = m_pageWidgets[index]; old && old != page) {
        old->hide();
        m_slots[index]->layout()->removeWidget(old);
        old->deleteLater();
    }
    m_pageWidgets[index] = page;
    if (page) {
        m_slots[index]->layout()->addWidget(page);
        // Re-applied so a newly set server or editor page starts hidden when the account may not
        // open it.
        _applyAccess();
    }
}

QWidget *TavloTabShell::pageWidget(TavloPcTab tab) const
{
    return m_pageWidgets[static_cast<int>(tab)];
}

QWidget *TavloTabShell::pageSlot(TavloPcTab tab) const
{
    return m_slots[static_cast<int>(tab)];
}

void TavloTabShell::_applyAccess()
{
    // A page the account may not open is an empty box; it stays mounted for when access comes.
    if (QWidget *server = m_pageWidgets[static_cast<int>(TavloPcTab::server)])
        server->setVisible(m_controller->serverPageAllowed());
    if (QWidget *editor = m_pageWidgets[static_cast<int>(TavloPcTab::editor)])
        editor->setVisible(m_controller->editorPageAllowed());
}

void TavloTabShell::_rebuildMenu()
{
    // Both the old items and the dividers go: the layout is emptied completely before the offered
    // pages are laid out again.
    for (SideMenuItem *item : std::as_const(m_menuItems))
        item->deleteLater();
    m_menuItems.clear();
    while (QLayoutItem *child = m_menuLayout->takeAt(0)) {
        if (QWidget *widget = child->widget(); widget)
            widget->deleteLater();
        delete child;
    }

    const QList<TavloPcTab> offered = m_controller->offeredPages();
    // A divider goes between items, never before the first: three offered pages give item,
    // divider, item, divider, item.
    for (qsizetype i = 0; i < offered.size(); ++i) {
        if (i > 0) {
            auto *divider = new QFrame;
            divider->setObjectName(QStringLiteral("sideMenuDivider"));
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: #EFE8DF; margin: 0 10px;"));
            m_menuLayout->addWidget(divider);
        }
        const MenuEntry &entry = entryFor(offered.at(i));
        auto *item = new SideMenuItem(entry.tab, QString::fromUtf8(entry.title), QString::fromUtf8(entry.subtitle),
                                      QString::fromUtf8(entry.icon), QColor::fromRgba(entry.accent));
        item->setSelected(entry.tab == m_controller->currentPage());
        const TavloPcTab tab = entry.tab;
        // The connection's context is the controller, so the handler goes away with it; each item
        // captures its own tab.
        connect(item, &SideMenuItem::clicked, m_controller, [this, tab] { m_controller->showPage(tab); });
        m_menuLayout->addWidget(item);
        m_menuItems.append(item);
    }
}

void TavloTabShell::_showCurrentPage()
{
    const TavloPcTab current = m_controller->currentPage();
    // Only the shown page may set the window's minimum size: a hidden editor must not stop the
    // window from going narrow.
    for (int i = 0; i < m_pages->count(); ++i) {
        const bool shown = i == static_cast<int>(current);
        m_pages->widget(i)->setSizePolicy(shown ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                          shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    m_pages->setCurrentIndex(static_cast<int>(current));
    // Menu selection is updated here too, because a page change does not rebuild the menu.
    for (SideMenuItem *item : std::as_const(m_menuItems))
        item->setSelected(item->tab() == current);
}

void TavloTabShell::_updateHeader()
{
    m_header->setProfile(m_controller->profileLoading(), m_controller->displayName(), m_controller->email(),
                         m_controller->avatarUrl());
}

void TavloTabShell::_updateTaskCard()
{
    // Hiding needs no re-layout; showing calls _updateLayout, which places the card only while it
    // is not hidden.
    if (!m_controller->taskOverlay().visible) {
        m_taskCard->hide();
        return;
    }
    m_taskCard->show();
    _updateLayout();
}

void TavloTabShell::_updateLayout()
{
    const int windowWidth = width();
    // The width is computed and fixed even while the panel is hidden, so it is already right when
    // the panel shows again.
    const bool shown =
        sidePanelShown(windowWidth, m_controller->currentPage(), m_controller->editorFocusMode());
    const int panelWidth = sidePanelWidth(windowWidth, emailLineWidth(m_controller->email()));
    m_sidePanel->setFixedWidth(panelWidth);
    m_sidePanel->setVisible(shown);

    if (!m_taskCard->isHidden()) {
        const bool collapsed = m_controller->taskCardCollapsed();
        // The state goes in first and the layout is activated so sizeHint reflects the new
        // content; the placement then gets the card's height, whether the panel is shown and the
        // panel's width.
        const int cardWidth = PcCompactTaskCard::cardWidth(windowWidth, collapsed);
        m_taskCard->setState(m_controller->taskOverlay(), collapsed, cardWidth);
        m_taskCard->layout()->activate();
        const int cardHeight = m_taskCard->sizeHint().height();
        m_taskCard->setGeometry(PcCompactTaskCard::placement(size(), cardHeight, collapsed, shown, panelWidth));
        // Raised so it stays above the page area and side panel, which are its siblings.
        m_taskCard->raise();
    }
}

void TavloTabShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _updateLayout();
}

TavloAccountMenu *TavloTabShell::accountMenu() const
{
    return m_accountMenu;
}

TavloAccountMenu *TavloTabShell::openAccountMenu()
{
    // Only one account menu lives at a time: the previous one is deleted later, and with
    // WA_DeleteOnClose the guarded m_accountMenu reads null once the menu closes.
    if (m_accountMenu)
        m_accountMenu->deleteLater();
    auto *menu = new TavloAccountMenu(m_controller->currentUserId(), m_controller->displayName(), m_controller->email(),
                                      m_controller->avatarUrl(), m_controller->switchableAccounts(), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &TavloAccountMenu::chosen, m_controller, &TavloTabShellController::onAccountMenuChoice);
    // Removal is forwarded with the controller captured by value; the coroutine it starts is not
    // awaited here.
    connect(menu, &TavloAccountMenu::removeRequested, m_controller,
            [controller = m_controller](const QString &userId) { controller->_removeSavedAccount(userId); });
    m_accountMenu = menu;
    // Opens 4 pixels under the header's bottom-left corner, in screen coordinates.
    menu->popup(m_header->mapToGlobal(QPoint(0, m_header->height() + 4)));
    return menu;
}

int TavloTabShell::sidePanelWidth(double windowWidth, double emailLineWidth)
{
    // The panel takes 17% of the window, kept between 176 and 214, unless the e-mail line plus 122
    // needs more; the result is capped at 34% of the window and at 340, never below 176. A
    // 1000-wide window with a 150-wide e-mail gives 176 by window, 272 by e-mail, cap 340, so 272;
    // a 400-wide window has cap 176, so 176.
    const double byWindow = std::clamp(windowWidth * 0.17, 176.0, 214.0);
    const double byEmail = emailLineWidth + 122.0;
    const double upper = std::max(176.0, std::min(windowWidth * 0.34, 340.0));
    return static_cast<int>(std::lround(std::clamp(std::max(byWindow, byEmail), 176.0, upper)));
}

bool TavloTabShell::sidePanelShown(int windowWidth, TavloPcTab page, bool editorFocusMode)
{
    // Windows narrower than 720 never show the panel; otherwise only the editor page in focus mode
    // hides it.
    if (windowWidth < kNarrowWindowWidth)
        return false;
    return !(page == TavloPcTab::editor && editorFocusMode);
}

double TavloTabShell::emailLineWidth(const QString &email)
{
    QFont font = TavloTheme::baseFont();
    font.setPointSizeF(10.5);
    font.setBold(true);
    // An e-mail of only spaces counts as empty, but a non-empty one is measured untrimmed, as
    // given.
    const QString text = email.trimmed().isEmpty() ? QStringLiteral("로그인 계정") : email;
    return QFontMetricsF(font).horizontalAdvance(text);
}
