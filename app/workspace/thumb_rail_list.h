#pragma once

#include "workspace/media_job.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <optional>

// The rail's painted rows, one per job: thumbnail (or a play-icon placeholder), the file name on
// at most two lines, the size, and a thin bar once the job left "대기".
class ThumbRailList : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 78;
    static constexpr int kSpacing = 8;
    static constexpr int kThumbWidth = 84;
    static constexpr int kThumbHeight = 56;

    explicit ThumbRailList(QWidget *parent = nullptr);

    void setJobs(const QList<MediaJob> &jobs, int selectedIndex);
    void updateJob(int index, const MediaJob &job);
    void setTapEnabled(bool enabled);
    bool tapEnabled() const { return m_tapEnabled; }

    QRect rowRect(int index) const;
    int rowAt(const QPoint &point) const;
    // Whether row `index` draws its thumbnail (rather than the placeholder).
    bool showsThumbnail(int index) const;

    // The bar of a job: none while "대기"; red when failed, green when done, amber otherwise.
    static std::optional<QColor> barColour(const MediaJob &job);
    // The bar's fill: the job's progress when above 0; nothing means moving without a value.
    static std::optional<double> barFraction(const MediaJob &job);

    QSize sizeHint() const override;

signals:
    void rowClicked(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage _thumbnail(const QString &path);
    void _syncAnimation();
    void _paintRow(QPainter &painter, int index);

    QList<MediaJob> m_jobs;
    int m_selected = 0;
    bool m_tapEnabled = true;
    // Decoded thumbnails by file, at row size; entries of jobs that left the list are dropped.
    QHash<QString, QImage> m_thumbnails;
    QTimer m_animation;
    int m_phase = 0;
};
