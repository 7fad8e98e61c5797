/*
 * Builds the server page and keeps it in step with ServerTabController. The constructor lays out a
 * header, four summary cards, this PC's registration card and a three-page stack (first-load
 * spinner, empty card, PC grid), and gives the controller a set of dialog callbacks. Each change
 * or refresh-state signal from the controller runs _update, which rewrites the counts and button
 * states and rebuilds the grid from the controller's rows. Clicking a card opens the detail
 * dialog; the action chosen there runs after it closes, either as a controller task or as a job
 * dialog loaded asynchronously. Card size and summary columns follow the viewport width and are
 * recomputed on resize.
 */
#include "server/server_tab.h"

#include "server/empty_server_card.h"
#include "server/local_server_registration_card.h"
#include "server/server_held_jobs_dialog.h"
#include "server/server_job_list_dialog.h"
#include "server/server_pc_card.h"
#include "server/server_pc_detail_dialog.h"
#include "server/server_role_dialog.h"
#include "server/server_tab_controller.h"
#include "server/worker_access_dialog.h"
#include "ui/tavlo_dialogs.h"
#include "ui/tavlo_spinner.h"
#include "ui/tavlo_toast.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Runs a controller action from a button or a dialog; the action reports its own failures.
void launch(QCoro::Task<bool> task)
{
    // The task is started inside a coroutine that nobody awaits, so the caller returns at once and
    // the task's bool result is dropped.
    auto run = [](QCoro::Task<bool> action) -> QCoro::Task<void> { co_await std::move(action); };
    run(std::move(task));
}

// Makes one white card with a caption above a number that starts at "0". The number label is
// handed back through `value` so _update can set it later. The style is scoped to the frame's
// object name because QLabel is also a QFrame and would otherwise take the border too.
QWidget *summaryCard(const QString &name, const QString &title, QLabel **value, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(name);
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border-radius: 12px; border: 1px solid #ECE4DA; }").arg(name));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 10, 14, 10);
    auto *caption = new QLabel(title, card);
    caption->setStyleSheet(QStringLiteral("color: #7A8190; font-size: 8.5pt;"));
    *value = new QLabel(QStringLiteral("0"), card);
    (*value)->setObjectName(name + QStringLiteral("Value"));
    (*value)->setStyleSheet(QStringLiteral("color: #1C2333; font-weight: bold; font-size: 16pt;"));
    column->addWidget(caption);
    column->addWidget(*value);
    return card;
}

} // namespace

ServerTab::ServerTab(BackendClient &client, PcSettingsStore &settings, PcServerHeartbeat *heartbeat, QWidget *parent)
    : QWidget(parent)
    , m_controller(new ServerTabController(client, settings, this))
{
    setObjectName(QStringLiteral("serverTab"));
    // The heartbeat and handlers reach the controller before any button can start an action.
    m_controller->setHeartbeat(heartbeat);
    _installHandlers();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("serverScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The viewport's wheel events pass through eventFilter for the scroll-to-refresh gesture.
    m_scroll->viewport()->installEventFilter(this);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("serverContent"));
    m_column = new QVBoxLayout(content);
    m_column->setSpacing(14);

    // 1. Header
    auto *header = new QHBoxLayout;
    auto *icon = new QLabel(QStringLiteral("▤"), content);
    icon->setStyleSheet(QStringLiteral("background: #2E9E5B; color: white; border-radius: 10px; font-size: 16pt; padding: 4px 10px;"));
    header->addWidget(icon);
    auto *titles = new QVBoxLayout;
    auto *title = new QLabel(QStringLiteral("TA:VLO 서버"), content);
    title->setObjectName(QStringLiteral("serverTitle"));
    title->setStyleSheet(QStringLiteral("color: #1C2333; font-weight: bold; font-size: 15pt;"));
    auto *subtitle = new QLabel(QStringLiteral("PC 노드 · 대기열 · 처리 상태"), content);
    subtitle->setObjectName(QStringLiteral("serverSubtitle"));
    subtitle->setStyleSheet(QStringLiteral("color: #7A8190;"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    // Hidden until a refresh runs; _update shows it while the refresh button is disabled.
    m_refreshSpinner = new TavloSpinner(content, 20);
    m_refreshSpinner->hide();
    header->addWidget(m_refreshSpinner);
    m_refresh = new QPushButton(QStringLiteral("⟳"), content);
    m_refresh->setObjectName(QStringLiteral("serverRefresh"));
    m_refresh->setToolTip(QStringLiteral("새로고침"));
    m_refresh->setFixedSize(36, 36);
    header->addWidget(m_refresh);
    m_issueWorker = new QPushButton(QStringLiteral("워커 발급"), content);
    m_issueWorker->setObjectName(QStringLiteral("serverIssueWorker"));
    m_issueWorker->setStyleSheet(QStringLiteral("QPushButton { background: #0B1B3A; color: white; border-radius: 8px; "
                                                "padding: 8px 14px; font-weight: bold; } QPushButton:disabled { background: #8A93A6; }"));
    header->addWidget(m_issueWorker);
    m_column->addLayout(header);

    // 2. Summary
    m_summaryGrid = new QGridLayout;
    m_summaryGrid->setSpacing(8);
    // The order matters, because _update writes the values in this same order: online, working,
    // waiting, failing.
    const QList<QPair<QString, QString>> summary{{QStringLiteral("summaryOnline"), QStringLiteral("온라인")},
                                                 {QStringLiteral("summaryWorking"), QStringLiteral("처리 중")},
                                                 {QStringLiteral("summaryWaiting"), QStringLiteral("대기 중")},
                                                 {QStringLiteral("summaryFailing"), QStringLiteral("오류")}};
    for (const auto &entry : summary) {
        QLabel *value = nullptr;
        // summaryCard fills `value`, so m_summaryCards and m_summaryValues stay aligned by index.
        m_summaryCards << summaryCard(entry.first, entry.second, &value, content);
        m_summaryValues << value;
    }
    m_column->addLayout(m_summaryGrid);

    // 3. This PC's registration
    m_registration = new LocalServerRegistrationCard(content);
    m_column->addWidget(m_registration);

    // 4. First-load spinner, the empty card or the grid
    m_listArea = new QStackedWidget(content);
    m_listArea->setObjectName(QStringLiteral("serverListArea"));
    auto *loading = new QWidget;
    auto *loadingLayout = new QVBoxLayout(loading);
    auto *spinner = new TavloSpinner(loading, 36);
    spinner->setObjectName(QStringLiteral("serverFirstLoadSpinner"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    // The stack's page indices come from insertion order: 0 is the spinner, 1 the empty card, 2
    // the grid. _rebuildGrid selects them by these numbers.
    m_listArea->addWidget(loading);
    m_listArea->addWidget(new EmptyServerCard);
    m_gridHolder = new QWidget;
    m_gridHolder->setObjectName(QStringLiteral("serverGrid"));
    m_grid = new QGridLayout(m_gridHolder);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(8);
    m_grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_listArea->addWidget(m_gridHolder);
    m_column->addWidget(m_listArea);
    m_column->addStretch(1);
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll);

    connect(m_refresh, &QPushButton::clicked, this, [this] {
        // The controller is passed to the coroutine as a QPointer parameter, so the frame holds
        // its own copy instead of relying on a capture that ends with the slot.
        auto run = [](QPointer<ServerTabController> controller) -> QCoro::Task<void> {
            auto refresh = controller->_refreshServers();
            co_await std::move(refresh);
        };
        run(m_controller);
    });
    connect(m_issueWorker, &QPushButton::clicked, this, [this] { launch(m_controller->_showCreateWorkerDialog()); });
    connect(m_registration, &LocalServerRegistrationCard::registerRequested, this,
            [this] { launch(m_controller->_registerThisPc()); });
    // A change to the data and a change in refresh state both redraw the whole page.
    connect(m_controller, &ServerTabController::changed, this, &ServerTab::_update);
    connect(m_controller, &ServerTabController::refreshingChanged, this, &ServerTab::_update);
    connect(m_controller, &ServerTabController::toast, this,
            [this](const QString &text, int milliseconds) { TavloToast::show(this, text, milliseconds); });
    // Places the summary cards once before any resize event arrives.
    _layoutSummary();
    // Draws the starting state from the controller before the first signal.
    _update();
}

ServerTab::~ServerTab()
{
    // Stops the controller's work before it is destroyed together with this widget.
    m_controller->stop();
}

void ServerTab::_installHandlers()
{
    ServerTabController::Handlers handlers;
    // The handlers let the controller ask the user through this page's dialogs without holding any
    // widget itself.
    handlers.ask = [this](const QString &title, const QString &text, const QStringList &buttons) {
        return TavloDialogs::ask(this, title, text, buttons);
    };
    handlers.askServerName = [this](const QString &initial, const QString &title) -> std::optional<QString> {
        TavloDialogs::TextInput input;
        input.title = title;
        input.label = QStringLiteral("서버 PC 이름");
        input.hint = QStringLiteral("예: A 메인타석 컴퓨터");
        input.initialText = initial;
        input.maxLength = ServerTabController::kNameMaxLength;
        input.cancelText = QStringLiteral("취소");
        input.acceptText = QStringLiteral("저장");
        const std::optional<QString> answer = TavloDialogs::askText(this, input);
        // Cancel and an all-blank name both give no value; an accepted name comes back trimmed.
        if (!answer || answer->trimmed().isEmpty())
            return std::nullopt;
        return answer->trimmed();
    };
    handlers.askServerRole = [this](const QString &initial) -> std::optional<QString> {
        ServerRoleDialog dialog(initial, this);
        // Cancel gives no value; accepting gives "admin" or "worker" from the dialog.
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.choice();
    };
    handlers.askLoginEmail = [this](const QString &initial) -> std::optional<QString> {
        TavloDialogs::TextInput input;
        input.title = QStringLiteral("워커 로그인 계정 변경");
        input.label = QStringLiteral("로그인 이메일");
        input.hint = QStringLiteral("worker01@example.com");
        input.initialText = initial;
        input.cancelText = QStringLiteral("취소");
        input.acceptText = QStringLiteral("저장");
        // Unlike the name prompt, the email comes back as typed, untrimmed and possibly empty.
        return TavloDialogs::askText(this, input);
    };
    handlers.askWorker = [this](const QString &serverKey) -> std::optional<WorkerAccessDraft> {
        WorkerAccessDialog dialog(serverKey, this);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.draft();
    };
    m_controller->setHandlers(handlers);
}

void ServerTab::setActive(bool active)
{
    // A repeated call with the same value does nothing, so start never runs twice in a row.
    if (active == m_active)
        return;
    m_active = active;
    if (!active) {
        m_controller->stop();
        return;
    }
    // The same QPointer-parameter pattern as the refresh button.
    auto run = [](QPointer<ServerTabController> controller) -> QCoro::Task<void> {
        auto start = controller->start();
        co_await std::move(start);
    };
    run(m_controller);
}

int ServerTab::sideMargin(int width)
{
    // For example, 1000 px gives 35, 400 px gives 14 raised to 18, and 2000 px gives 70 lowered to
    // 54.
    return std::clamp(static_cast<int>(std::lround(width * 0.035)), 18, 54);
}

// Below 420, two cards share the width with one 8 px gap, so 400 gives 196. Below 720, four cards
// share it with three gaps, so 600 gives 144. Wider content uses a fixed side, 132, or 138 from
// 1100. The max keeps the side at least 1 for tiny widths.
int ServerTab::cardWidth(int width)
{
    if (width < 420)
        return std::max(1, (width - 8) / 2);
    if (width < 720)
        return std::max(1, (width - 24) / 4);
    return width >= 1100 ? 138 : 132;
}

int ServerTab::summaryColumns(int width)
{
    // Four summary cards fit on one line from 720 px; narrower widths get a 2 by 2 grid.
    return width >= 720 ? 4 : 2;
}

int ServerTab::_contentWidth() const
{
    const int width = m_scroll->viewport()->width();
    // The viewport width less both side margins, never negative: 1000 gives 1000 − 70 = 930.
    return std::max(0, width - 2 * sideMargin(width));
}

void ServerTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int margin = sideMargin(m_scroll->viewport()->width());
    // Side margins follow the viewport width, while the top and bottom margins stay fixed.
    m_column->setContentsMargins(margin, 18, margin, 24);
    // Summary columns use the tab's own width, not the content width.
    _layoutSummary();
    // The grid is rebuilt only when the card side would change, so a resize that keeps the side
    // keeps the existing cards and columns.
    if (cardWidth(_contentWidth()) != m_laidOutCardWidth)
        _rebuildGrid();
}

bool ServerTab::eventFilter(QObject *watched, QEvent *event)
{
    // Scrolling up past the top refreshes, as pulling the list down does on a phone.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        const QScrollBar *bar = m_scroll->verticalScrollBar();
        // Only an upward wheel step, made while already at the top and with no refresh running,
        // counts. Going through click() reuses the refresh button's handler.
        if (wheel->angleDelta().y() > 0 && bar->value() == bar->minimum() && !m_controller->refreshing())
            m_refresh->click();
    }
    // The event is never consumed here, so the scroll area still handles the wheel.
    return QWidget::eventFilter(watched, event);
}

void ServerTab::_layoutSummary()
{
    const int columns = summaryColumns(width());
    // Every card is taken out first and then re-added by index. With 2 columns, card 2 goes to row
    // 1, column 0.
    for (QWidget *card : std::as_const(m_summaryCards))
        m_summaryGrid->removeWidget(card);
    for (int i = 0; i < m_summaryCards.size(); ++i)
        m_summaryGrid->addWidget(m_summaryCards.at(i), i / columns, i % columns);
}

void ServerTab::_update()
{
    const ServerTabController &c = *m_controller;
    const ServerPcSummary summary = c.summary();
    // The values are listed in the same order as the cards built in the constructor.
    const int values[] = {summary.online, summary.working, summary.waiting, summary.failing};
    for (int i = 0; i < m_summaryValues.size(); ++i)
        m_summaryValues.at(i)->setText(QString::number(values[i]));
    m_refresh->setEnabled(!c.refreshing());
    m_refreshSpinner->setVisible(c.refreshing());
    m_issueWorker->setEnabled(!c.busy());
    // Actions on the registration card are blocked while the controller is busy.
    m_registration->setState(c.isRegistered(), c.device().cardLine(), c.busy());
    // Every update rebuilds all cards from the current rows.
    _rebuildGrid();
}

void ServerTab::_rebuildGrid()
{
    const ServerTabController &c = *m_controller;
    // The spinner shows only until the first list arrives; an empty list after that shows the
    // empty card. Both branches return before the existing cards are touched.
    if (c.firstLoad() && c.rows().isEmpty()) {
        m_listArea->setCurrentIndex(0);
        return;
    }
    if (c.rows().isEmpty()) {
        m_listArea->setCurrentIndex(1);
        return;
    }
    m_listArea->setCurrentIndex(2);
    for (ServerPcCard *card : std::as_const(m_cards)) {
        m_grid->removeWidget(card);
        // deleteLater defers destruction to the event loop, so a card whose signal is still on the
        // call stack is not destroyed under it.
        card->deleteLater();
    }
    m_cards.clear();
    const int content = _contentWidth();
    const int side = cardWidth(content);
    m_laidOutCardWidth = side;
    // Fits cards with 8 px gaps, one gap fewer than cards: content 930 with side 132 gives 938 /
    // 140 = 6 columns.
    const int columns = std::max(1, (content + 8) / (side + 8));
    for (int i = 0; i < c.rows().size(); ++i) {
        const ServerPcRow &row = c.rows().at(i);
        // Positions start at 1. Every card gets the same listArrivedAt, so its state matches the
        // summary counts.
        auto *card = new ServerPcCard(row, i + 1, c.isThisPc(row), c.listArrivedAt(), side, m_gridHolder);
        // A card click goes straight to openDetail with the card's position.
        connect(card, &ServerPcCard::clicked, this, &ServerTab::openDetail);
        m_grid->addWidget(card, i / columns, i % columns);
        m_cards << card;
    }
}

void ServerTab::openDetail(int position)
{
    const ServerTabController &c = *m_controller;
    // A position outside the current rows is ignored.
    if (position < 1 || position > c.rows().size())
        return;
    // Copied, so the dialog keeps its own row while its modal loop runs.
    const ServerPcRow row = c.rows().at(position - 1);
    ServerPcDetailDialog dialog(row, position, c.isThisPc(row), c.listArrivedAt(), this);
    dialog.exec();
    // exec has returned by now, so the action runs only after the dialog has closed. An empty name
    // means it was closed without choosing.
    if (!dialog.chosenAction().isEmpty())
        _runAction(dialog.chosenAction(), position);
}

void ServerTab::_runAction(const QString &action, int position)
{
    const ServerPcRow row = m_controller->rows().at(position - 1);
    // Each branch hands the row to the matching controller task or job dialog; an unknown name
    // does nothing.
    if (action == ServerPcDetailDialog::kRename)
        launch(m_controller->_renameServer(row));
    else if (action == ServerPcDetailDialog::kRole)
        launch(m_controller->_changeServerRole(row));
    else if (action == ServerPcDetailDialog::kAccount)
        launch(m_controller->_changeLoginAccount(row));
    else if (action == ServerPcDetailDialog::kRestart)
        launch(m_controller->_restartServer(row));
    else if (action == ServerPcDetailDialog::kToggle)
        launch(m_controller->_toggleParticipation(row));
    else if (action == ServerPcDetailDialog::kDelete)
        launch(m_controller->_deleteWorkerServer(row));
    else if (action == ServerPcDetailDialog::kHeld)
        _showHeldJobs(position);
    else if (action == ServerPcDetailDialog::kJobs)
        _showJobList(position, QStringLiteral("all"));
    else if (action == ServerPcDetailDialog::kFailedJobs)
        _showJobList(position, QStringLiteral("failed"));
}

void ServerTab::_showJobList(int position, const QString &mode)
{
    const ServerPcRow row = m_controller->rows().at(position - 1);
    // The row and mode are passed by value so they outlive this call. `self` is checked after the
    // await because the tab may be gone by then.
    auto run = [](QPointer<ServerTab> self, ServerPcRow pc, QString listMode) -> QCoro::Task<void> {
        auto load = self->m_controller->_loadJobList(pc.serverKey, listMode);
        const std::optional<QList<QJsonObject>> jobs = co_await std::move(load);
        // No list back means no dialog opens.
        if (!self || !jobs)
            co_return;
        // The mode picks the title, and the PC's detail name labels the list.
        ServerJobListDialog dialog(ServerTabController::jobListTitle(listMode), pc.detailName(), *jobs, self);
        dialog.exec();
    };
    run(this, row, mode);
}

void ServerTab::_showHeldJobs(int position)
{
    const ServerPcRow row = m_controller->rows().at(position - 1);
    auto run = [](QPointer<ServerTab> self, ServerPcRow pc) -> QCoro::Task<void> {
        auto load = self->m_controller->_loadHeldJobs(pc.serverKey);
        const std::optional<QList<QJsonObject>> jobs = co_await std::move(load);
        if (!self || !jobs)
            co_return;
        QPointer<ServerTabController> controller = self->m_controller;
        // The release callback holds the controller as a QPointer and the key by value. A press
        // after the controller is gone gives no count instead of touching it.
        const QString key = pc.serverKey;
        ServerHeldJobsDialog dialog(
            *jobs,
            [controller, key]() -> QCoro::Task<std::optional<int>> {
                if (!controller)
                    co_return std::nullopt;
                auto release = controller->_releaseHeldJobs(key);
                // Passes on the controller's result, the released count or no value.
                co_return co_await std::move(release);
            },
            self);
        dialog.exec();
    };
    run(this, row);
}
