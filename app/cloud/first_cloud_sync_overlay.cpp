/*
 * A translucent cover for its parent widget with a centred white card holding a title, two lines
 * of text and a busy progress bar. The constructor builds it hidden and sized to the parent.
 * Watching the parent's events keeps that size on every resize, and paintEvent dims whatever lies
 * beneath.
 */
#include "cloud/first_cloud_sync_overlay.h"

#include "ui/tavlo_progress_bar.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

FirstCloudSyncOverlay::FirstCloudSyncOverlay(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("firstCloudSyncOverlay"));
    auto *outer = new QVBoxLayout(this);
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("firstCloudSyncCard"));
    card->setFixedWidth(380);
    card->setStyleSheet(QStringLiteral("QFrame#firstCloudSyncCard { background: white; border-radius: 20px; }"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(28, 26, 28, 26);
    column->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("잠시만 기다려 주세요."));
    title->setObjectName(QStringLiteral("firstCloudSyncTitle"));
    title->setStyleSheet(QStringLiteral("color: #0B1B3A; font-size: 14pt; font-weight: bold;"));
    auto *text = new QLabel(QStringLiteral("클라우드에서 목록을 가져오고 있습니다.\n처음 한 번만 전체 장부를 정리해 둘게요."));
    text->setObjectName(QStringLiteral("firstCloudSyncText"));
    text->setStyleSheet(QStringLiteral("color: #4A5468; font-size: 10pt;"));
    QProgressBar *bar = TavloProgressBar::make(QStringLiteral("firstCloudSyncProgress"), 6, QStringLiteral("#2F6FDB"));
    // A range of 0 to 0 turns the bar into an endless busy indicator, since no progress fraction
    // is known.
    bar->setRange(0, 0);
    column->addWidget(title);
    column->addWidget(text);
    column->addSpacing(6);
    column->addWidget(bar);
    outer->addWidget(card, 0, Qt::AlignCenter);

    // Covers the parent whatever its size.
    parent->installEventFilter(this);
    // The parent must not be null. This sets the first size, because the filter only sees later
    // resizes.
    setGeometry(parent->rect());
    hide();
}

bool FirstCloudSyncOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // Passing the event on lets the parent still handle its own resize.
    return QWidget::eventFilter(watched, event);
}

void FirstCloudSyncOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Alpha 110 of 255 dims the screen without hiding it.
    painter.fillRect(rect(), QColor(11, 27, 58, 110));
}
