/*
 * Builds the rail column: a fixed heading, a centred hint and a scroll area holding a
 * ThumbRailList, stacked in one vertical layout. setJobs picks which of the hint and the scroll
 * area shows, passes the jobs down and scrolls the selected row into view. updateJob and
 * setTapEnabled forward straight to the list, and the list's row clicks come back out as this
 * rail's rowClicked.
 */
#include "workspace/thumb_rail.h"

#include "workspace/thumb_rail_list.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

ThumbRail::ThumbRail(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("uploaderThumbRail"));
    setFixedWidth(kWidth);
    setStyleSheet(QStringLiteral("#uploaderThumbRail { background: #FBF9F6; border-right: 1px solid #E3DED6; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 14, 0, 0);
    column->setSpacing(4);

    auto *heading = new QLabel(QStringLiteral("선택한 파일"), this);
    heading->setObjectName(QStringLiteral("uploaderRailHeading"));
    heading->setContentsMargins(14, 0, 14, 0);
    heading->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 800; color: #0B1B3A;"));
    column->addWidget(heading);

    m_hint = new QLabel(hintText(), this);
    m_hint->setObjectName(QStringLiteral("uploaderRailHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setStyleSheet(QStringLiteral("font-size: 12px; color: #9CA3AF;"));
    // The hint and the scroll area both take stretch 1, but only one is visible at a time, so the
    // visible one gets all the height below the heading.
    column->addWidget(m_hint, 1);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("uploaderRailScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_list = new ThumbRailList;
    m_scroll->setWidget(m_list);
    column->addWidget(m_scroll, 1);
    connect(m_list, &ThumbRailList::rowClicked, this, &ThumbRail::rowClicked);
    // Starts in the empty state: hint shown, scroll area hidden.
    setJobs({}, 0);
}

void ThumbRail::setJobs(const QList<MediaJob> &jobs, int selectedIndex)
{
    m_hint->setVisible(jobs.isEmpty());
    m_scroll->setVisible(!jobs.isEmpty());
    m_list->setJobs(jobs, selectedIndex);
    // The scroll area resizes its widget to the viewport, so this minimum keeps the list at its
    // full row height; without it the rows would be squeezed and no scroll bar would appear.
    m_list->setMinimumHeight(m_list->sizeHint().height());
    // Scrolls until the selected row's centre is in view, with one row height of vertical margin;
    // for index 3 that centre is at y 306 (top 10 + 3 × 86 = 268, plus half of 78).
    if (!jobs.isEmpty())
        m_scroll->ensureVisible(0, m_list->rowRect(selectedIndex).center().y(), 0, ThumbRailList::kRowHeight);
}

void ThumbRail::updateJob(int index, const MediaJob &job)
{
    m_list->updateJob(index, job);
}

void ThumbRail::setTapEnabled(bool enabled)
{
    m_list->setTapEnabled(enabled);
}
