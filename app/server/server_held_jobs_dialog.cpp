/*
 * Shows the jobs one server holds, numbered from 1 with their title, attempt line and any error,
 * and offers to hand them back. The release callback given to the constructor is stored and runs
 * only when the release button is pressed. While it runs, both buttons are disabled and the
 * spinner shows. A returned count accepts the dialog, while an empty optional leaves it open with
 * the buttons usable again, so the caller can tell from accept or reject whether jobs were
 * released.
 */
#include "server/server_held_jobs_dialog.h"

#include "server/server_job_text.h"
#include "ui/tavlo_spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

ServerHeldJobsDialog::ServerHeldJobsDialog(const QList<QJsonObject> &jobs, Release release, QWidget *parent)
    : QDialog(parent)
    , m_releaseCall(std::move(release))
{
    setObjectName(QStringLiteral("serverHeldJobsDialog"));
    setWindowTitle(QStringLiteral("선점 작업 확인"));
    resize(520, 420);
    setStyleSheet(QStringLiteral("QDialog { background: #FBF8F4; }"));
    auto *outer = new QVBoxLayout(this);
    auto *heading = new QLabel(QStringLiteral("선점 작업 확인"), this);
    heading->setObjectName(QStringLiteral("heldTitle"));
    heading->setStyleSheet(QStringLiteral("color: #1C2333; font-weight: bold; font-size: 13pt;"));
    outer->addWidget(heading);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    // An empty list shows only this note and, further down, gets no release button, so m_release
    // stays null.
    if (jobs.isEmpty()) {
        auto *empty = new QLabel(QStringLiteral("현재 이 서버가 잡고 있는 작업이 없습니다."), body);
        empty->setObjectName(QStringLiteral("heldEmpty"));
        column->addWidget(empty);
    }
    for (int i = 0; i < jobs.size(); ++i) {
        const QJsonObject &job = jobs.at(i);
        // Numbering is 1-based for display while object names stay 0-based: the third job reads
        // "3. …" and is named heldJob_2.
        auto *title = new QLabel(QString::number(i + 1) + QStringLiteral(". ") + ServerJobText::title(job), body);
        title->setObjectName(QStringLiteral("heldJob_%1").arg(i));
        title->setStyleSheet(QStringLiteral("color: #1C2333; font-weight: bold;"));
        column->addWidget(title);
        auto *line = new QLabel(ServerJobText::heldLine(job), body);
        line->setStyleSheet(QStringLiteral("color: #5A6272; font-size: 8.5pt;"));
        column->addWidget(line);
        if (const QString error = ServerJobText::error(job); !error.isEmpty()) {
            auto *errorLabel = new QLabel(error, body);
            errorLabel->setWordWrap(true);
            errorLabel->setStyleSheet(QStringLiteral("color: #B42318; font-size: 8.5pt;"));
            // The error is capped at four lines plus 2 px, so longer text is clipped rather than
            // growing the row.
            errorLabel->setMaximumHeight(errorLabel->fontMetrics().lineSpacing() * 4 + 2);
            column->addWidget(errorLabel);
        }
    }
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_spinner = new TavloSpinner(this, 18);
    m_spinner->hide();
    buttons->addWidget(m_spinner);
    m_close = new QPushButton(QStringLiteral("닫기"), this);
    m_close->setObjectName(QStringLiteral("heldClose"));
    // Close rejects, so a closed dialog reads the same to the caller as one whose release never
    // happened.
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_close);
    // The release button exists only when there are jobs. _releaseAndClose uses m_release without
    // a null check, so it should be reached only through this button.
    if (!jobs.isEmpty()) {
        m_release = new QPushButton(QStringLiteral("잠금 풀고 다시 시도"), this);
        m_release->setObjectName(QStringLiteral("heldRelease"));
        connect(m_release, &QPushButton::clicked, this, [this] { _releaseAndClose(); });
        buttons->addWidget(m_release);
    }
    outer->addLayout(buttons);
}

QCoro::Task<void> ServerHeldJobsDialog::_releaseAndClose()
{
    // The dialog can be destroyed while the release is awaited; the guard is checked after
    // resuming so that no member of a deleted dialog is touched.
    QPointer<ServerHeldJobsDialog> self(this);
    // Both buttons are disabled before the callback runs, so a second click cannot start another
    // release or close the dialog mid-call.
    m_close->setEnabled(false);
    m_release->setEnabled(false);
    m_spinner->show();
    auto release = m_releaseCall();
    const std::optional<int> released = co_await std::move(release);
    if (!self)
        co_return;
    m_spinner->hide();
    // Any count, including 0, counts as success and accepts. Only an empty optional means failure,
    // and the callback reports the reason itself, so the dialog just re-enables its buttons.
    if (released) {
        accept();
        co_return;
    }
    m_close->setEnabled(true);
    m_release->setEnabled(true);
}
