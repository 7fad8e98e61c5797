#include "cloud/cloud_maintenance_overlay.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

CloudMaintenanceOverlay::CloudMaintenanceOverlay(QWidget *library)
    : TavloTaskOverlay(library)
{
    setObjectName(QStringLiteral("cloudMaintenanceOverlay"));
    hide();
}

void CloudMaintenanceOverlay::showState(const PcTaskOverlayState &state)
{
    setState(state, QString(), std::nullopt);
    if (!state.visible)
        return;
    // The task overlay's icon tile takes a text sign; no font here carries a delete-sweep one, so
    // the painted sign replaces the text after every refresh.
    if (auto *icon = findChild<QLabel *>(QStringLiteral("taskOverlayIcon")))
        icon->setPixmap(deleteSweepIcon(devicePixelRatioF()));
}

QPixmap CloudMaintenanceOverlay::deleteSweepIcon(qreal devicePixelRatio)
{
    const qreal side = 26;
    QPixmap pixmap(QSize(qRound(side * devicePixelRatio), qRound(side * devicePixelRatio)));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Sweep strokes at the left, shortest at the bottom.
    painter.drawLine(QPointF(2, 9), QPointF(10, 9));
    painter.drawLine(QPointF(2, 14.5), QPointF(8.5, 14.5));
    painter.drawLine(QPointF(2, 20), QPointF(7, 20));
    // The bin: lid, handle and a tapered body with two ribs.
    painter.drawLine(QPointF(11.5, 6), QPointF(24, 6));
    painter.drawLine(QPointF(15.5, 3), QPointF(20, 3));
    QPainterPath body;
    body.moveTo(13, 6);
    body.lineTo(14, 23);
    body.lineTo(21.5, 23);
    body.lineTo(22.5, 6);
    painter.drawPath(body);
    pen.setWidthF(1.6);
    painter.setPen(pen);
    painter.drawLine(QPointF(16.3, 10), QPointF(16.6, 19.5));
    painter.drawLine(QPointF(19.2, 10), QPointF(18.9, 19.5));
    return pixmap;
}
