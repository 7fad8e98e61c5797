/*
 * Builds a card whose text and button ask whether this PC should be registered as a server, or
 * offer to reconnect it. The layout has a text column on the left, then a spinner, then a button.
 * A click on the button only emits registerRequested; the owner changes the card through setState.
 */
#include "server/local_server_registration_card.h"

#include "ui/tavlo_spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LocalServerRegistrationCard::LocalServerRegistrationCard(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("localServerRegistrationCard"));
    setStyleSheet(QStringLiteral("QFrame#localServerRegistrationCard { background: white; border-radius: 14px; "
                                 "border: 1px solid #ECE4DA; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    auto *texts = new QVBoxLayout;
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("registrationTitle"));
    m_title->setStyleSheet(QStringLiteral("color: #1C2333; font-weight: bold; font-size: 10pt;"));
    m_device = new QLabel(this);
    m_device->setObjectName(QStringLiteral("registrationDevice"));
    m_device->setStyleSheet(QStringLiteral("color: #7A8190; font-size: 8.5pt;"));
    texts->addWidget(m_title);
    texts->addWidget(m_device);
    row->addLayout(texts, 1);
    // Hidden from the start; only setState shows it while busy.
    m_spinner = new TavloSpinner(this, 20);
    m_spinner->hide();
    row->addWidget(m_spinner);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("registrationButton"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setStyleSheet(QStringLiteral("QPushButton { background: #2E9E5B; color: white; border-radius: 8px; "
                                           "padding: 6px 14px; font-weight: bold; } QPushButton:disabled { background: #A8C9B4; }"));
    row->addWidget(m_button);
    // A signal-to-signal connection, so the card forwards the click and does no registration work
    // itself.
    connect(m_button, &QPushButton::clicked, this, &LocalServerRegistrationCard::registerRequested);
}

// The registered flag picks both the title and the button text. Busy disables the button and shows
// the spinner, so a second click cannot be made while a request is running.
void LocalServerRegistrationCard::setState(bool registered, const QString &deviceLine, bool busy)
{
    m_title->setText(registered ? QStringLiteral("이 PC는 서버용 PC로 등록되어 있어요.")
                                : QStringLiteral("이 PC를 서버용 PC로 등록할까요?"));
    m_button->setText(registered ? QStringLiteral("다시 연결") : QStringLiteral("등록"));
    m_device->setText(deviceLine);
    m_button->setEnabled(!busy);
    m_spinner->setVisible(busy);
}
