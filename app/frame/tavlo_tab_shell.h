#pragma once

#include "frame/tavlo_pc_tab.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>

class PcCompactTaskCard;
class QFrame;
class QLabel;
class QStackedWidget;
class QVBoxLayout;
class SideHeader;
class SideMenuItem;
class TavloAccountMenu;
class TavloTabShellController;

// The main window after sign-in: the six work pages (all mounted at once, one shown), the side
// panel with the account header and page menu, the account menu and the floating task card.
class TavloTabShell : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kNarrowWindowWidth = 720;

    // Uses the process-wide backend client, vault and settings (PcAppServices); throws PcError
    // when they are not set.
    TavloTabShell(const QString &familyId, bool serverOnly, QWidget *parent = nullptr);
    ~TavloTabShell() override;

    TavloTabShellController *controller() const { return m_controller; }

    // Puts `page` in the place of `tab`'s current page (the old one is deleted). The server and
    // editor pages are shown only while the account may open them.
    void setPageWidget(TavloPcTab tab, QWidget *page);
    QWidget *pageWidget(TavloPcTab tab) const;
    // The page area's widget for `tab` (holding its page, or nothing when not offered).
    QWidget *pageSlot(TavloPcTab tab) const;

    // Opens the account menu under the header and answers it.
    TavloAccountMenu *openAccountMenu();
    TavloAccountMenu *accountMenu() const;

    QFrame *sidePanel() const { return m_sidePanel; }
    PcCompactTaskCard *taskCard() const { return m_taskCard; }
    QList<SideMenuItem *> menuItems() const { return m_menuItems; }

    // The side panel's width for a window `windowWidth` wide whose header e-mail line is
    // `emailLineWidth` wide.
    static int sidePanelWidth(double windowWidth, double emailLineWidth);
    static bool sidePanelShown(int windowWidth, TavloPcTab page, bool editorFocusMode);
    // The width of the header's e-mail line (10.5-point bold; "로그인 계정" when empty).
    static double emailLineWidth(const QString &email);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _rebuildMenu();
    void _showCurrentPage();
    void _updateHeader();
    void _updateTaskCard();
    void _updateLayout();
    void _applyAccess();

    TavloTabShellController *m_controller = nullptr;
    QStackedWidget *m_pages = nullptr;
    std::array<QWidget *, kTavloPcTabCount> m_slots{};
    std::array<QPointer<QWidget>, kTavloPcTabCount> m_pageWidgets{};
    QFrame *m_sidePanel = nullptr;
    SideHeader *m_header = nullptr;
    QWidget *m_menuHolder = nullptr;
    QVBoxLayout *m_menuLayout = nullptr;
    QList<SideMenuItem *> m_menuItems;
    PcCompactTaskCard *m_taskCard = nullptr;
    QPointer<TavloAccountMenu> m_accountMenu;
};
