#pragma once

#include "workspace/pc_task_overlay_state.h"

#include <QFrame>
#include <QRect>

class QLabel;
class QProgressBar;
class QPushButton;

// The small floating card of the tab shell that follows the running task: one clickable line when
// collapsed, the title, message and two bars when expanded.
class PcCompactTaskCard : public QFrame
{
    Q_OBJECT

public:
    static constexpr int kNarrowWindowWidth = 720;

    explicit PcCompactTaskCard(QWidget *parent = nullptr);

    // `width` is the card's width (see cardWidth); the message is fitted into it.
    void setState(const PcTaskOverlayState &state, bool collapsed, int width = 300);

    // The current file's progress clamped to 0 … 1 (0 when absent).
    static double currentProgress(const PcTaskOverlayState &state);
    // (done + current) / total, a total of 0 or less counting as 1, clamped to 0 … 1.
    static double overallProgress(const PcTaskOverlayState &state);
    static int percent(double value);
    static QString collapsedText(const PcTaskOverlayState &state);
    static QString messageText(const PcTaskOverlayState &state);
    // The message's first two lines.
    static QStringList messageLines(const PcTaskOverlayState &state);
    static QString stageText(const PcTaskOverlayState &state);
    static QString overallText(const PcTaskOverlayState &state);
    // The current-file bar never looks empty while a task runs.
    static double currentBarValue(const PcTaskOverlayState &state);

    // Where the card lies in a shell of `windowSize`: 12 from the bottom and from the page area's
    // right edge (8 and 8 in a narrow window), at most 300 wide (294 collapsed).
    static QRect placement(QSize windowSize, int cardHeight, bool collapsed, bool sidePanelShown, int sidePanelWidth);
    static int cardWidth(int windowWidth, bool collapsed);

signals:
    void collapseRequested(bool collapsed);

private:
    QWidget *m_collapsedView = nullptr;
    QPushButton *m_collapsedLine = nullptr;
    QWidget *m_expandedView = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_stage = nullptr;
    QLabel *m_stagePercent = nullptr;
    QProgressBar *m_stageBar = nullptr;
    QLabel *m_overall = nullptr;
    QLabel *m_overallPercent = nullptr;
    QProgressBar *m_overallBar = nullptr;
};
