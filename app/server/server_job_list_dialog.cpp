/*
 * Builds a read-only dialog that lists a server's jobs, one framed block each, under the given
 * title and server name. Each block takes its chip, title, joined fields and error text from
 * ServerJobText, so how a job reads is decided there and only layout and colour are decided here.
 * A job with a non-empty error gets a tinted block and a selectable, height-capped error label.
 * The dialog returns nothing beyond closing, and its close button accepts it.
 */
#include "server/server_job_list_dialog.h"

#include "server/server_job_text.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

ServerJobListDialog::ServerJobListDialog(const QString &title, const QString &serverName,
                                         const QList<QJsonObject> &jobs, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("serverJobListDialog"));
    setWindowTitle(title);
    setMaximumSize(760, 760);
    resize(640, 560);
    setStyleSheet(QStringLiteral("QDialog { background: #FBF8F4; }"));
    auto *outer = new QVBoxLayout(this);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("jobListTitle"));
    heading->setStyleSheet(QStringLiteral("color: #1C2333; font-weight: bold; font-size: 13pt;"));
    auto *server = new QLabel(serverName, this);
    server->setObjectName(QStringLiteral("jobListServer"));
    server->setStyleSheet(QStringLiteral("color: #7A8190;"));
    outer->addWidget(heading);
    outer->addWidget(server);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    if (jobs.isEmpty()) {
        // The empty note is the caller's title followed by a fixed suffix, so it changes with
        // whatever title is passed in.
        auto *empty = new QLabel(title + QStringLiteral("이 없습니다."), body);
        empty->setObjectName(QStringLiteral("jobListEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        column->addWidget(empty);
    }
    for (int i = 0; i < jobs.size(); ++i) {
        const QJsonObject &job = jobs.at(i);
        const QString error = ServerJobText::error(job);
        auto *block = new QFrame(body);
        // Each block gets a unique name (jobBlock_0, jobBlock_1, …). The stylesheet's QFrame#name
        // selector uses it so that the border and background do not cascade to the child labels,
        // since QLabel is itself a QFrame.
        block->setObjectName(QStringLiteral("jobBlock_%1").arg(i));
        // The block background is white when there is no error and #FDF1F1 when
        // ServerJobText::error returned any text.
        block->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 10px; border: 1px solid #ECE4DA; }")
                                 .arg(block->objectName(), error.isEmpty() ? QStringLiteral("white") : QStringLiteral("#FDF1F1")));
        auto *lines = new QVBoxLayout(block);
        auto *chip = new QLabel(ServerJobText::chip(job), block);
        chip->setObjectName(QStringLiteral("jobChip"));
        chip->setStyleSheet(QStringLiteral("background: #EEF3FC; color: #2F6FDB; border-radius: 6px; padding: 1px 6px;"));
        // A Maximum horizontal policy keeps the chip as wide as its text instead of stretching it
        // across the block.
        chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        lines->addWidget(chip);
        auto *name = new QLabel(ServerJobText::title(job), block);
        name->setObjectName(QStringLiteral("jobTitle"));
        name->setStyleSheet(QStringLiteral("color: #1C2333; font-weight: bold;"));
        lines->addWidget(name);
        // All field strings share one wrapped label, separated by a spaced middle dot, rather than
        // one label per field.
        auto *fields = new QLabel(ServerJobText::fields(job).join(QStringLiteral("  ·  ")), block);
        fields->setObjectName(QStringLiteral("jobFields"));
        fields->setWordWrap(true);
        fields->setStyleSheet(QStringLiteral("color: #5A6272; font-size: 8.5pt;"));
        lines->addWidget(fields);
        if (!error.isEmpty()) {
            auto *errorLabel = new QLabel(error, block);
            errorLabel->setObjectName(QStringLiteral("jobError"));
            errorLabel->setWordWrap(true);
            // Mouse selection lets the user copy the error text out of the dialog.
            errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
            errorLabel->setStyleSheet(QStringLiteral("color: #B42318; font-size: 8.5pt;"));
            // Up to five lines.
            errorLabel->setMaximumHeight(errorLabel->fontMetrics().lineSpacing() * 5 + 2);
            lines->addWidget(errorLabel);
        }
        column->addWidget(block);
    }
    // The trailing stretch keeps the blocks packed at the top when they fill less than the scroll
    // area.
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    auto *close = new QPushButton(QStringLiteral("닫기"), this);
    close->setObjectName(QStringLiteral("jobListClose"));
    // This dialog accepts on close, unlike the held-jobs dialog, which rejects.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    outer->addWidget(close, 0, Qt::AlignRight);
}
