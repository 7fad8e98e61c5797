#pragma once

#include "workspace/uploader_workspace_rules.h"

#include <QFrame>

class ArrowButton;
class ColourPreviewView;
class MiniMetric;
class QLabel;

// The middle column: the colour preview on black with the file name badge and the previous/next
// arrows over it, the hint while there is no job, and the three metric boxes below.
class PreviewPanel : public QFrame
{
    Q_OBJECT
public:
    explicit PreviewPanel(QWidget *parent = nullptr);

    static QString hintText() { return QStringLiteral("파일을 선택하면\n큰 프리뷰가 여기에 뜹니다."); }

    ColourPreviewView *view() const { return m_view; }
    // No job: the hint on black; else the name in the badge.
    void setJobName(const QString &fileName, bool hasJob);
    void setArrowsEnabled(bool enabled);
    void setMetrics(const PcWorkspaceMetricInput &input);
    QString badgeText() const;
    bool hintShown() const;

signals:
    void previousClicked();
    void nextClicked();
    // A tap on the picture: pause or resume.
    void videoTapped();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _placeOverlays();

    ColourPreviewView *m_view = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_badge = nullptr;
    ArrowButton *m_previous = nullptr;
    ArrowButton *m_next = nullptr;
    MiniMetric *m_original = nullptr;
    MiniMetric *m_result = nullptr;
    MiniMetric *m_saving = nullptr;
    QString m_name;
};
