/*
 * Shows one PC's details and lets the user pick an action, which the dialog only records before
 * accepting; apart from copying the server key it performs nothing itself. The constructor builds
 * everything from the row at time `now`. It adds a head with label and name, a status line in the
 * card-state colour, a facts grid and a login-and-key section. It adds a current-work section only
 * while the PC is working, then any last error and a grid of action buttons. Each button passes
 * one of the k* keys to _choose, which stores it in m_action and accepts. The close button rejects
 * without setting it.
 */
#include "server/server_pc_detail_dialog.h"

#include "server/server_text_forms.h"
#include "ui/tavlo_progress_bar.h"
#include "ui/tavlo_toast.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// These keys are what the caller dispatches on after an accepted result. They also form each
// button's object name, for example detailAction_failed-jobs.
const QString ServerPcDetailDialog::kRename = QStringLiteral("rename");
const QString ServerPcDetailDialog::kRole = QStringLiteral("role");
const QString ServerPcDetailDialog::kAccount = QStringLiteral("account");
const QString ServerPcDetailDialog::kHeld = QStringLiteral("held");
const QString ServerPcDetailDialog::kJobs = QStringLiteral("jobs");
const QString ServerPcDetailDialog::kFailedJobs = QStringLiteral("failed-jobs");
const QString ServerPcDetailDialog::kRestart = QStringLiteral("restart");
const QString ServerPcDetailDialog::kToggle = QStringLiteral("toggle");
const QString ServerPcDetailDialog::kDelete = QStringLiteral("delete");

namespace {

// Unlike the card's helper, every label built here wraps its text.
QLabel *text(const QString &name, const QString &value, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(value, parent);
    label->setObjectName(name);
    label->setStyleSheet(style);
    label->setWordWrap(true);
    return label;
}

QString orDash(const QString &value)
{
    return value.trimmed().isEmpty() ? QStringLiteral("-") : value;
}

const QString kSection = QStringLiteral("color: #1C2333; font-weight: bold; font-size: 9.5pt; margin-top: 8px;");
const QString kKey = QStringLiteral("color: #7A8190;");
const QString kValue = QStringLiteral("color: #1C2333;");

} // namespace

ServerPcDetailDialog::ServerPcDetailDialog(const ServerPcRow &row, int position, bool thisPc, const QDateTime &now,
                                           QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("serverPcDetailDialog"));
    // The window title and the small top label both come from detailLabel(position).
    setWindowTitle(ServerPcRow::detailLabel(position));
    setMaximumSize(620, 720);
    resize(560, 640);
    setStyleSheet(QStringLiteral("QDialog { background: #FBF8F4; }"));

    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setSpacing(6);

    auto *head = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->addWidget(text(QStringLiteral("detailLabel"), ServerPcRow::detailLabel(position),
                           QStringLiteral("color: #7A8190; font-weight: bold; font-size: 8pt;"), body));
    titles->addWidget(text(QStringLiteral("detailName"), row.detailName(),
                           QStringLiteral("color: #1C2333; font-weight: bold; font-size: 13pt;"), body));
    head->addLayout(titles, 1);
    auto *close = new QPushButton(QStringLiteral("닫기"), body);
    close->setObjectName(QStringLiteral("detailClose"));
    // Close rejects and never sets m_action, so the caller can treat a rejected result as "no
    // action".
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    head->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(head);

    // The state is computed once at `now`, so the status line uses the same colour the card shows
    // for this row.
    const ServerPcRow::CardState state = row.cardState(now);
    auto *statusRow = new QHBoxLayout;
    statusRow->addWidget(text(QStringLiteral("detailStatus"), row.detailStatusLine(now),
                              QStringLiteral("color: %1; font-weight: bold;")
                                  .arg(QColor::fromRgba(ServerPcRow::cardColour(state)).name()),
                              body));
    statusRow->addWidget(text(QStringLiteral("detailRole"), row.isAdmin() ? QStringLiteral("관리자") : QStringLiteral("서버용"),
                              QStringLiteral("background: #EEF3FC; color: #2F6FDB; border-radius: 6px; padding: 2px 6px;"), body));
    if (thisPc)
        statusRow->addWidget(text(QStringLiteral("detailThisPc"), QStringLiteral("이 PC"),
                                  QStringLiteral("background: #E8F5EC; color: #2E9E5B; border-radius: 6px; padding: 2px 6px;"),
                                  body));
    statusRow->addStretch(1);
    column->addLayout(statusRow);

    auto *facts = new QGridLayout;
    // The last-connection row goes through heartbeatAge with `now` instead of orDash, so it is
    // never replaced by "-".
    const QList<QPair<QString, QString>> rows{
        {QStringLiteral("IP 주소"), orDash(row.localIp)},
        {QStringLiteral("호스트"), orDash(row.hostname)},
        {QStringLiteral("운영체제"), orDash(row.osType)},
        {QStringLiteral("마지막 연결"), ServerTextForms::heartbeatAge(row.lastHeartbeatAt, now)},
    };
    for (int i = 0; i < rows.size(); ++i) {
        // The key labels are unnamed; the value labels are named detailFact_0 to detailFact_3 in
        // row order.
        facts->addWidget(text(QString(), rows.at(i).first, kKey, body), i, 0);
        facts->addWidget(text(QStringLiteral("detailFact_%1").arg(i), rows.at(i).second, kValue, body), i, 1);
    }
    column->addLayout(facts);

    column->addWidget(text(QString(), QStringLiteral("워커 로그인 연결"), kSection, body));
    auto *login = new QGridLayout;
    login->addWidget(text(QString(), QStringLiteral("로그인"), kKey, body), 0, 0);
    // An empty assigned email shows a not-linked note instead of the dash used elsewhere.
    login->addWidget(text(QStringLiteral("detailLogin"),
                          row.assignedEmail.isEmpty() ? QStringLiteral("아직 연결되지 않음") : row.assignedEmail, kValue, body),
                     0, 1);
    login->addWidget(text(QString(), QStringLiteral("서버키"), kKey, body), 1, 0);
    QLabel *key = text(QStringLiteral("detailKey"), orDash(row.serverKey), kValue, body);
    key->setTextInteractionFlags(Qt::TextSelectableByMouse);
    login->addWidget(key, 1, 1);
    auto *copy = new QPushButton(QStringLiteral("서버키 복사"), body);
    copy->setObjectName(QStringLiteral("detailCopyKey"));
    // The key is copied into a local so the lambda holds its own string and not a reference into
    // `row`, which is only borrowed for the constructor. The raw key is copied even when it is
    // empty and shown as "-".
    const QString serverKey = row.serverKey;
    connect(copy, &QPushButton::clicked, this, [this, serverKey] {
        QGuiApplication::clipboard()->setText(serverKey);
        TavloToast::show(this, QStringLiteral("서버키를 복사했어요."), 2000);
    });
    login->addWidget(copy, 1, 2);
    column->addLayout(login);

    // The work section appears only while isWorking(now) holds. Inside it, the stage line needs a
    // non-empty stage and the failure line needs at least one failed item.
    if (row.isWorking(now)) {
        column->addWidget(text(QString(), QStringLiteral("현재 처리 중인 작업"), kSection, body));
        column->addWidget(text(QStringLiteral("detailFamily"),
                               QStringLiteral("패밀리 ID · ") + ServerTextForms::shortId(row.currentFamilyId), kValue, body));
        column->addWidget(text(QStringLiteral("detailUser"),
                               QStringLiteral("유저 ID · ") + ServerTextForms::shortId(row.currentUserId), kValue, body));
        column->addWidget(text(QStringLiteral("detailBatch"),
                               QStringLiteral("배치 ID · ") + ServerTextForms::shortId(row.currentBatchId), kValue, body));
        QProgressBar *bar = TavloProgressBar::make(QStringLiteral("detailProgress"), 6, QStringLiteral("#F28C28"));
        TavloProgressBar::setFraction(*bar, ServerTextForms::barValue(row.progress));
        column->addWidget(bar);
        column->addWidget(text(QStringLiteral("detailCounts"),
                               QString::number(row.completedItems) + QStringLiteral(" / ") +
                                   QString::number(row.totalItems) + QStringLiteral(" 완료 · ") +
                                   ServerTextForms::percentText(row.progress),
                               kValue, body));
        if (!row.currentStage.isEmpty())
            column->addWidget(text(QStringLiteral("detailStage"), row.currentStage, kKey, body));
        if (row.failedItems > 0)
            column->addWidget(text(QStringLiteral("detailFailed"),
                                   QStringLiteral("실패 ") + QString::number(row.failedItems) + QStringLiteral("개"),
                                   QStringLiteral("color: #E5484D;"), body));
    }
    // The last error is shown whether or not the PC is working, and it can be selected for
    // copying.
    if (!row.lastError.isEmpty()) {
        QLabel *error = text(QStringLiteral("detailError"), row.lastError,
                             QStringLiteral("background: #FDECEC; color: #B42318; border-radius: 8px; padding: 8px;"), body);
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(error);
    }

    auto *buttons = new QGridLayout;
    // Six actions are always present. Restart is added only when canRestart, then comes the
    // toggle, whose label follows row.enabled, and then delete, for 8 or 9 buttons in all.
    QList<QPair<QString, QString>> actions{{kRename, QStringLiteral("이름 수정")},
                                           {kRole, QStringLiteral("역할 변경")},
                                           {kAccount, QStringLiteral("계정 변경")},
                                           {kHeld, QStringLiteral("선점 작업 확인")},
                                           {kJobs, QStringLiteral("작업 내역")},
                                           {kFailedJobs, QStringLiteral("오류 작업")}};
    if (row.canRestart())
        actions.append({kRestart, QStringLiteral("작업 다시 시작")});
    actions.append({kToggle, row.enabled ? QStringLiteral("서버 참여 끄기") : QStringLiteral("서버 참여 켜기")});
    actions.append({kDelete, QStringLiteral("삭제")});
    for (int i = 0; i < actions.size(); ++i) {
        auto *button = new QPushButton(actions.at(i).second, body);
        button->setObjectName(QStringLiteral("detailAction_") + actions.at(i).first);
        if (actions.at(i).first == kDelete)
            button->setStyleSheet(QStringLiteral("QPushButton { background: #FDECEC; color: #B42318; border-radius: 4px; padding: 4px; }"));
        const QString action = actions.at(i).first;
        // The key is captured by value, so each button keeps its own action after the loop moves
        // on.
        connect(button, &QPushButton::clicked, this, [this, action] { _choose(action); });
        // Buttons flow three per row, with index i at row i/3 and column i%3. With restart
        // present, the 9 buttons fill 3×3 and delete lands at (2,2); without it, delete is at
        // (2,1).
        buttons->addWidget(button, i / 3, i % 3);
    }
    column->addSpacing(8);
    column->addLayout(buttons);
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll);
}

void ServerPcDetailDialog::_choose(const QString &action)
{
    // The view closes before the action runs.
    m_action = action;
    // m_action is set before accept so that the chosen key is already in place when the caller
    // sees the Accepted result.
    accept();
}
