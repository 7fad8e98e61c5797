/*
 * Builds the worker-issuing dialog: three input fields, a dark panel holding the server key with
 * buttons to regenerate and copy it, a note, and cancel and issue buttons. The key sits in a
 * QLabel rather than an edit, so it changes only through the regenerate button or setDraft.
 * draft() reads the four widgets as typed. submit() runs WorkerAccessDraft::problem on that draft
 * and either toasts the first failure, leaving the dialog open, or accepts.
 */
#include "server/worker_access_dialog.h"

#include "server/pc_local_device.h"
#include "ui/tavlo_toast.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Creates a caption label and a line edit, both owned by parent, and stacks them in column in that
// order. It hands back the edit so the caller can keep it as a member.
QLineEdit *field(const QString &name, const QString &label, const QString &hint, QWidget *parent, QVBoxLayout *column)
{
    auto *caption = new QLabel(label, parent);
    caption->setStyleSheet(QStringLiteral("color: #5A6272; font-size: 8.5pt;"));
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(hint);
    column->addWidget(caption);
    column->addWidget(edit);
    return edit;
}

} // namespace

WorkerAccessDialog::WorkerAccessDialog(const QString &serverKey, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("workerAccessDialog"));
    setWindowTitle(QStringLiteral("새 워커 계정 발급"));
    setMinimumWidth(440);
    setStyleSheet(QStringLiteral("QDialog { background: #FBF8F4; }"));
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("새 워커 계정 발급"), this);
    title->setStyleSheet(QStringLiteral("color: #1C2333; font-weight: bold; font-size: 13pt;"));
    column->addWidget(title);
    auto *line = new QLabel(QStringLiteral("로그인 계정과 서버용 PC를 한 쌍으로 연결합니다."), this);
    line->setStyleSheet(QStringLiteral("color: #7A8190;"));
    column->addWidget(line);

    m_name = field(QStringLiteral("workerName"), QStringLiteral("PC 이름"), QStringLiteral("예: PC 01 · 맥북 에어"), this,
                   column);
    // Only the name field starts filled; e-mail and password start empty with placeholder hints.
    m_name->setText(QStringLiteral("새 워커 PC"));
    m_email = field(QStringLiteral("workerEmail"), QStringLiteral("워커 로그인 이메일"),
                    QStringLiteral("worker01@example.com"), this, column);
    m_password = field(QStringLiteral("workerPassword"), QStringLiteral("워커 로그인 비밀번호"),
                       QStringLiteral("6자 이상 (예: tavlo-pc-01)"), this, column);
    // Masks the typed text on screen only; draft() still reads the real text.
    m_password->setEchoMode(QLineEdit::Password);

    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("workerKeyPanel"));
    panel->setStyleSheet(QStringLiteral("QFrame#workerKeyPanel { background: #0B1B3A; border-radius: 10px; }"));
    auto *panelColumn = new QVBoxLayout(panel);
    auto *caption = new QLabel(QStringLiteral("SERVER KEY"), panel);
    caption->setStyleSheet(QStringLiteral("color: #9FB0D0; font-weight: bold; font-size: 7.5pt;"));
    m_key = new QLabel(serverKey, panel);
    m_key->setObjectName(QStringLiteral("workerKey"));
    // Mouse selection lets the key be highlighted and copied by hand as well as through the copy
    // button.
    m_key->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_key->setStyleSheet(QStringLiteral("color: white; font-family: monospace;"));
    auto *keyButtons = new QHBoxLayout;
    auto *renew = new QPushButton(QStringLiteral("새 키 생성"), panel);
    renew->setObjectName(QStringLiteral("workerNewKey"));
    auto *copy = new QPushButton(QStringLiteral("복사"), panel);
    copy->setObjectName(QStringLiteral("workerCopyKey"));
    // Regenerating only replaces the label text; the new key reaches callers through draft().
    connect(renew, &QPushButton::clicked, this, [this] { m_key->setText(PcLocalDevice::_newServerKey()); });
    connect(copy, &QPushButton::clicked, this, [this] {
        // Copies whichever key is shown at the moment of the click, including one set by setDraft
        // or the regenerate button, then confirms with a two-second toast.
        QGuiApplication::clipboard()->setText(m_key->text());
        TavloToast::show(this, QStringLiteral("서버키를 복사했어요."), 2000);
    });
    keyButtons->addWidget(renew);
    keyButtons->addWidget(copy);
    keyButtons->addStretch(1);
    panelColumn->addWidget(caption);
    panelColumn->addWidget(m_key);
    panelColumn->addLayout(keyButtons);
    column->addWidget(panel);

    auto *note = new QLabel(QStringLiteral("이 이메일로 로그인하면 서버키가 자동 연결되고, 해당 PC는 서버용 PC로 동작합니다."), this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #7A8190; font-size: 8.5pt;"));
    column->addWidget(note);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("취소"), this);
    cancel->setObjectName(QStringLiteral("workerCancel"));
    auto *issue = new QPushButton(QStringLiteral("워커 발급"), this);
    issue->setObjectName(QStringLiteral("workerIssue"));
    // As the default button, issue also answers Enter, so Enter goes through submit's checks
    // instead of accepting directly.
    issue->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(issue, &QPushButton::clicked, this, &WorkerAccessDialog::submit);
    buttons->addWidget(cancel);
    buttons->addWidget(issue);
    column->addLayout(buttons);
}

WorkerAccessDraft WorkerAccessDialog::draft() const
{
    // Texts are returned untrimmed; trimming and lower-casing happen only through normalized().
    return WorkerAccessDraft{m_name->text(), m_email->text(), m_password->text(), m_key->text()};
}

void WorkerAccessDialog::setDraft(const WorkerAccessDraft &draft)
{
    m_name->setText(draft.serverName);
    m_email->setText(draft.email);
    m_password->setText(draft.password);
    // An empty key in the draft keeps the key already shown rather than blanking the label.
    if (!draft.serverKey.isEmpty())
        m_key->setText(draft.serverKey);
}

void WorkerAccessDialog::submit()
{
    // On a failed check the fields stay untouched so the user can correct them, and the toast
    // stays up for four seconds.
    if (const QString problem = draft().problem(); !problem.isEmpty()) {
        TavloToast::show(this, problem, 4000);
        return;
    }
    accept();
}
