/*
 * Builds a static placeholder card: a white frame with a dashed border and two centered labels, a
 * bold title over a grey hint. It has no state and no signals.
 */
#include "server/empty_server_card.h"

#include <QLabel>
#include <QVBoxLayout>

EmptyServerCard::EmptyServerCard(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("emptyServerCard"));
    // The selector is tied to the object name, so the frame style does not spread to the child
    // labels.
    setStyleSheet(QStringLiteral("QFrame#emptyServerCard { background: white; border-radius: 14px; border: 1px dashed #D8CFC3; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 22, 18, 22);
    auto *title = new QLabel(QStringLiteral("등록된 서버 PC가 없어요."), this);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: #1C2333; font-weight: bold; font-size: 10.5pt;"));
    auto *hint = new QLabel(QStringLiteral("위의 등록 버튼을 눌러 첫 번째 PC를 연결해 주세요."), this);
    hint->setObjectName(QStringLiteral("emptyHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("color: #7A8190;"));
    column->addWidget(title);
    column->addWidget(hint);
}
