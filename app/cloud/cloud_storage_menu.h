#pragma once

#include "cloud/cloud_filter.h"

#include <QFrame>
#include <QParallelAnimationGroup>

#include <optional>

class QGraphicsOpacityEffect;
class QPushButton;

// The small card under the "압축본" or "원본" chip: "<kind> 전체 백업" (opens the backup page) and
// "<kind> 전체 삭제" in the warning colour (deletes every stored copy of that kind). It fades and
// slides in over kAnimationMs.
class CloudStorageMenu : public QFrame
{
    Q_OBJECT

public:
    static constexpr int kAnimationMs = 220;
    static constexpr int kGapBelowChip = 5;
    static constexpr int kSlide = 8;

    explicit CloudStorageMenu(QWidget *parent);

    // Shows the menu of `filter` with its top-left `kGapBelowChip` under `chipBottomLeft` (parent
    // coordinates), kept inside the parent.
    void openFor(CloudFilter filter, const QPoint &chipBottomLeft);
    // Moves an open menu to a chip that moved (no animation).
    void reanchor(const QPoint &chipBottomLeft);
    void closeMenu();
    std::optional<CloudFilter> filter() const { return m_filter; }
    QPushButton *backupButton() const { return m_backup; }
    QPushButton *deleteButton() const { return m_delete; }
    bool animating() const { return m_animation.state() == QAbstractAnimation::Running; }

signals:
    void backupRequested();
    // The delete button of the open menu's filter.
    void deleteRequested(CloudFilter filter);

private:
    QPoint _target(const QPoint &chipBottomLeft) const;

    std::optional<CloudFilter> m_filter;
    QPushButton *m_backup;
    QPushButton *m_delete;
    QGraphicsOpacityEffect *m_opacity;
    QParallelAnimationGroup m_animation;
};
