/*
 * Builds the role dialog with one radio button per role, each with a wrapped description beneath
 * it, plus cancel and select buttons wired to reject and accept. Both radio buttons share this
 * dialog as parent, so Qt's auto-exclusive behaviour keeps one checked at a time. choice() reads
 * only the admin button.
 */
#include "server/server_role_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Adds the button and then its description to `column`. The description is a separate label,
// indented to sit under the button's text, and only the button is returned.
QRadioButton *choiceButton(const QString &name, const QString &title, const QString &text, QWidget *parent,
                           QVBoxLayout *column)
{
    auto *button = new QRadioButton(title, parent);
    button->setObjectName(name);
    button->setStyleSheet(QStringLiteral("font-weight: bold; color: #1C2333;"));
    auto *description = new QLabel(text, parent);
    description->setWordWrap(true);
    description->setStyleSheet(QStringLiteral("color: #7A8190; margin-left: 22px;"));
    column->addWidget(button);
    column->addWidget(description);
    return button;
}

} // namespace

ServerRoleDialog::ServerRoleDialog(const QString &initial, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("serverRoleDialog"));
    setWindowTitle(QStringLiteral("서버 역할 선택"));
    setMinimumWidth(380);
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("서버 역할 선택"), this);
    title->setStyleSheet(QStringLiteral("color: #1C2333; font-weight: bold; font-size: 12pt;"));
    column->addWidget(title);
    m_admin = choiceButton(QStringLiteral("roleAdmin"), QStringLiteral("관리자 PC"),
                           QStringLiteral("전체 서버 상태와 처리 기록을 확인합니다."), this, column);
    m_worker = choiceButton(QStringLiteral("roleWorker"), QStringLiteral("서버용 PC"),
                            QStringLiteral("배치를 받아 압축·프리뷰·피드 생성을 처리합니다."), this, column);
    // Must come after both choiceButton calls, since setChoice writes to m_admin and m_worker.
    setChoice(initial);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("취소"), this);
    auto *accept = new QPushButton(QStringLiteral("선택"), this);
    accept->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(accept, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(accept);
    column->addLayout(buttons);
}

QString ServerRoleDialog::choice() const
{
    // Anything other than a checked admin button reads as "worker".
    return m_admin->isChecked() ? QStringLiteral("admin") : QStringLiteral("worker");
}

void ServerRoleDialog::setChoice(const QString &role)
{
    // Trimmed before the test, so " admin " selects admin; any other text, including empty,
    // selects worker.
    const bool admin = role.trimmed() == QLatin1String("admin");
    m_admin->setChecked(admin);
    m_worker->setChecked(!admin);
}
