/*
 * Shows a small card under a storage chip with backup and delete buttons for one CloudFilter.
 * openFor relabels the buttons for the filter, sizes the card and either just moves it when the
 * same filter is already open, or plays a parallel fade-in and a kSlide-pixel slide down to the
 * target. reanchor follows a chip that moved, retargeting a running slide or moving directly, and
 * closeMenu stops the animation, restores opacity and forgets the filter. openFor and reanchor
 * reach the slide as the group's child at index 1, so the order the two animations are added in
 * matters.
 */
#include "cloud/cloud_storage_menu.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

CloudStorageMenu::CloudStorageMenu(QWidget *parent)
    : QFrame(parent)
    , m_backup(new QPushButton)
    , m_delete(new QPushButton)
    , m_opacity(new QGraphicsOpacityEffect(this))
{
    setObjectName(QStringLiteral("cloudStorageMenu"));
    setStyleSheet(QStringLiteral("QFrame#cloudStorageMenu { background: white; border: 1px solid #E6DCCB;"
                                 " border-radius: 14px; }"
                                 "QPushButton { background: #F4F7FD; color: #0B1B3A; border: none; border-radius: 10px;"
                                 " padding: 9px 16px; font-weight: bold; text-align: left; }"
                                 "QPushButton:hover { background: #E3ECFB; }"
                                 "QPushButton#cloudStorageDelete { background: #FBEDED; color: #C95050; }"
                                 "QPushButton#cloudStorageDelete:hover { background: #F6DADA; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    m_backup->setObjectName(QStringLiteral("cloudStorageBackup"));
    m_backup->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_backup);
    connect(m_backup, &QPushButton::clicked, this, &CloudStorageMenu::backupRequested);
    m_delete->setObjectName(QStringLiteral("cloudStorageDelete"));
    m_delete->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_delete);
    // After closeMenu there is no filter, so a stray click emits nothing.
    connect(m_delete, &QPushButton::clicked, this, [this] {
        if (m_filter)
            emit deleteRequested(*m_filter);
    });

    m_opacity->setOpacity(1.0);
    setGraphicsEffect(m_opacity);
    // Both animations are children of the group, which owns and runs them together.
    auto *fade = new QPropertyAnimation(m_opacity, "opacity", &m_animation);
    fade->setDuration(kAnimationMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    auto *slide = new QPropertyAnimation(this, "pos", &m_animation);
    slide->setDuration(kAnimationMs);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    m_animation.addAnimation(fade);
    m_animation.addAnimation(slide);
    hide();
}

QPoint CloudStorageMenu::_target(const QPoint &chipBottomLeft) const
{
    // Only x is clamped: with an owner 400 px wide and a 180 px menu, x = 300 becomes 220; a menu
    // wider than the owner sits at 0.
    QPoint target = chipBottomLeft + QPoint(0, kGapBelowChip);
    if (const QWidget *owner = parentWidget())
        target.setX(std::clamp(target.x(), 0, std::max(0, owner->width() - width())));
    return target;
}

void CloudStorageMenu::openFor(CloudFilter filter, const QPoint &chipBottomLeft)
{
    // Reopening the same filter while it is visible skips the entry animation.
    const bool wasOpen = isVisible() && m_filter == filter;
    m_filter = filter;
    m_backup->setText(CloudFilterInfo::storageWord(filter) + QStringLiteral(" 전체 백업"));
    m_delete->setText(CloudFilterInfo::storageWord(filter) + QStringLiteral(" 전체 삭제"));
    // Sizing first matters because _target clamps with width(), which depends on the new button
    // texts.
    adjustSize();
    const QPoint target = _target(chipBottomLeft);
    raise();
    if (wasOpen) {
        move(target);
        return;
    }
    auto *slide = static_cast<QPropertyAnimation *>(m_animation.animationAt(1));
    slide->setStartValue(target - QPoint(0, kSlide));
    slide->setEndValue(target);
    m_animation.stop();
    // Starting position and zero opacity are set before show() so the card never appears at the
    // target before the animation begins.
    move(target - QPoint(0, kSlide));
    m_opacity->setOpacity(0.0);
    show();
    m_animation.start();
}

void CloudStorageMenu::reanchor(const QPoint &chipBottomLeft)
{
    if (!isVisible())
        return;
    const QPoint target = _target(chipBottomLeft);
    // A running slide is redirected instead of moved, since its next step would overwrite a plain
    // move().
    if (m_animation.state() == QAbstractAnimation::Running) {
        auto *slide = static_cast<QPropertyAnimation *>(m_animation.animationAt(1));
        slide->setStartValue(target - QPoint(0, kSlide));
        slide->setEndValue(target);
    } else {
        move(target);
    }
}

void CloudStorageMenu::closeMenu()
{
    m_animation.stop();
    // A close during the fade would otherwise leave the effect part-transparent for the next show.
    m_opacity->setOpacity(1.0);
    m_filter.reset();
    hide();
}
