#pragma once

#include <QList>
#include <QWidget>

class BackendClient;
class LocalServerRegistrationCard;
class PcServerHeartbeat;
class PcSettingsStore;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class ServerPcCard;
class ServerTabController;
class TavloSpinner;

// The "처리 서버" page: the family's processing PCs with their live state, this PC's registration
// and worker accounts. A thin screen over ServerTabController; it runs only while active.
class ServerTab : public QWidget
{
    Q_OBJECT
public:
    ServerTab(BackendClient &client, PcSettingsStore &settings, PcServerHeartbeat *heartbeat,
              QWidget *parent = nullptr);
    ~ServerTab() override;

    ServerTabController *controller() const { return m_controller; }

    // Starts the page when the account may open it, stops its timers when it may not.
    void setActive(bool active);

    QList<ServerPcCard *> cards() const { return m_cards; }
    // Opens the detail view of the PC at `position` (from 1) and runs the action chosen there.
    void openDetail(int position);

    // Side margin: 3.5 % of the width, 18 to 54 pixels.
    static int sideMargin(int width);
    // The PC card's side for a content `width`.
    static int cardWidth(int width);
    // Summary cards per line.
    static int summaryColumns(int width);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _installHandlers();
    void _update();
    void _layoutSummary();
    void _rebuildGrid();
    void _runAction(const QString &action, int position);
    void _showJobList(int position, const QString &mode);
    void _showHeldJobs(int position);
    int _contentWidth() const;

    ServerTabController *m_controller;
    bool m_active = false;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;
    QPushButton *m_refresh = nullptr;
    TavloSpinner *m_refreshSpinner = nullptr;
    QPushButton *m_issueWorker = nullptr;
    QGridLayout *m_summaryGrid = nullptr;
    QList<QWidget *> m_summaryCards;
    QList<QLabel *> m_summaryValues;
    LocalServerRegistrationCard *m_registration = nullptr;
    QStackedWidget *m_listArea = nullptr;
    QWidget *m_gridHolder = nullptr;
    QGridLayout *m_grid = nullptr;
    QList<ServerPcCard *> m_cards;
    int m_laidOutCardWidth = 0;
};
