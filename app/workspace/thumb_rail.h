#pragma once

#include "workspace/media_job.h"

#include <QFrame>
#include <QList>

class QLabel;
class QScrollArea;
class ThumbRailList;

// The left column, 250 pixels wide: "선택한 파일", the hint while there are no jobs, else the
// scrollable rows of the jobs.
class ThumbRail : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 250;

    explicit ThumbRail(QWidget *parent = nullptr);

    static QString hintText() { return QStringLiteral("파일을 선택하면\n썸네일이 여기에 표시됩니다."); }

    void setJobs(const QList<MediaJob> &jobs, int selectedIndex);
    void updateJob(int index, const MediaJob &job);
    void setTapEnabled(bool enabled);
    ThumbRailList *list() const { return m_list; }

signals:
    void rowClicked(int index);

private:
    QLabel *m_hint = nullptr;
    QScrollArea *m_scroll = nullptr;
    ThumbRailList *m_list = nullptr;
};
