/*
 * A floating progress card for a running task, with two views stacked in one frame: a one-line
 * collapsed button and an expanded panel with a title, up to two message lines, a stage bar and an
 * overall bar. setState fills both views from a PcTaskOverlayState and shows only the one matching
 * the collapsed flag. The buttons only emit collapseRequested, so the owner has to call setState
 * again to switch views. The static helpers turn the state into clamped fractions, percents and
 * texts, and placement puts the card in the window's bottom-right corner.
 */
#include "frame/pc_compact_task_card.h"
#include "ui/tavlo_progress_bar.h"

#include "ui/tavlo_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

PcCompactTaskCard::PcCompactTaskCard(QWidget *parent)
    : QFrame(parent)
{
    // The stylesheet selects by this object name, so the white rounded border does not spread to
    // the child QLabels, which are QFrames too.
    setObjectName(QStringLiteral("_PcCompactTaskCard"));
    setStyleSheet(QStringLiteral("QFrame#_PcCompactTaskCard { background: white; border: 1px solid #E3DCD2;"
                                 " border-radius: 16px; }"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    m_collapsedView = new QWidget;
    auto *collapsedRow = new QHBoxLayout(m_collapsedView);
    collapsedRow->setContentsMargins(6, 4, 6, 4);
    m_collapsedLine = new QPushButton;
    m_collapsedLine->setObjectName(QStringLiteral("taskCardExpand"));
    m_collapsedLine->setCursor(Qt::PointingHandCursor);
    m_collapsedLine->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: #0B1B3A;"
                                                  " font-weight: bold; text-align: left; padding: 6px; }"));
    collapsedRow->addWidget(m_collapsedLine, 1);
    // Passes false (not collapsed), which asks for the expanded view; the collapse button below
    // passes true.
    connect(m_collapsedLine, &QPushButton::clicked, this, [this] { emit collapseRequested(false); });

    m_expandedView = new QWidget;
    auto *column = new QVBoxLayout(m_expandedView);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    auto *titleRow = new QHBoxLayout;
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("taskCardTitle"));
    QFont titleFont = TavloTheme::baseFont();
    titleFont.setBold(true);
    titleFont.setPointSizeF(10.5);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(QStringLiteral("color: #0B1B3A;"));
    auto *collapse = new QPushButton(QStringLiteral("작게 접기"));
    collapse->setObjectName(QStringLiteral("taskCardCollapse"));
    collapse->setCursor(Qt::PointingHandCursor);
    collapse->setStyleSheet(QStringLiteral("QPushButton { background: #F1ECE4; border: none; border-radius: 8px;"
                                           " color: #0B1B3A; padding: 3px 8px; font-size: 8.5pt; }"));
    connect(collapse, &QPushButton::clicked, this, [this] { emit collapseRequested(true); });
    titleRow->addWidget(m_title, 1);
    titleRow->addWidget(collapse);
    column->addLayout(titleRow);

    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("taskCardMessage"));
    m_message->setStyleSheet(QStringLiteral("color: #4A5468; font-size: 9pt;"));
    column->addWidget(m_message);

    auto *stageRow = new QHBoxLayout;
    m_stage = new QLabel;
    m_stage->setObjectName(QStringLiteral("taskCardStage"));
    m_stage->setStyleSheet(QStringLiteral("color: #4A5468; font-size: 8.5pt;"));
    m_stagePercent = new QLabel;
    m_stagePercent->setObjectName(QStringLiteral("taskCardStagePercent"));
    m_stagePercent->setStyleSheet(QStringLiteral("color: #0B1B3A; font-size: 8.5pt; font-weight: bold;"));
    stageRow->addWidget(m_stage, 1);
    stageRow->addWidget(m_stagePercent);
    column->addLayout(stageRow);
    m_stageBar = TavloProgressBar::make(QStringLiteral("taskCardStageBar"), 8, QStringLiteral("#F28C28"));
    column->addWidget(m_stageBar);

    auto *overallRow = new QHBoxLayout;
    m_overall = new QLabel;
    m_overall->setObjectName(QStringLiteral("taskCardOverall"));
    m_overall->setStyleSheet(QStringLiteral("color: #4A5468; font-size: 8.5pt;"));
    m_overallPercent = new QLabel;
    m_overallPercent->setObjectName(QStringLiteral("taskCardOverallPercent"));
    m_overallPercent->setStyleSheet(QStringLiteral("color: #0B1B3A; font-size: 8.5pt; font-weight: bold;"));
    overallRow->addWidget(m_overall, 1);
    overallRow->addWidget(m_overallPercent);
    column->addLayout(overallRow);
    m_overallBar = TavloProgressBar::make(QStringLiteral("taskCardOverallBar"), 4, QStringLiteral("#0B1B3A"));
    column->addWidget(m_overallBar);

    outer->addWidget(m_collapsedView);
    outer->addWidget(m_expandedView);
    // Fills every label and bar once from the hidden state, expanded, so they hold text before the
    // first real update.
    setState(PcTaskOverlayState::hidden(), false);
}

double PcCompactTaskCard::currentProgress(const PcTaskOverlayState &state)
{
    // A missing progress counts as 0, and NaN is turned into 0 here because std::clamp would
    // return NaN unchanged; 1.3 becomes 1.0 and -0.2 becomes 0.
    const double p = state.progress.value_or(0.0);
    if (std::isnan(p))
        return 0.0;
    return std::clamp(p, 0.0, 1.0);
}

double PcCompactTaskCard::overallProgress(const PcTaskOverlayState &state)
{
    // A total of 0 or less counts as 1, so nothing is divided by zero. Example: done 2, total 5,
    // current 0.5 gives 2.5 / 5 = 0.5.
    const double total = state.total <= 0 ? 1.0 : static_cast<double>(state.total);
    return std::clamp((state.done + currentProgress(state)) / total, 0.0, 1.0);
}

int PcCompactTaskCard::percent(double value)
{
    // Rounds half away from zero: 0.125 becomes 12.5, then 13.
    return static_cast<int>(std::lround(value * 100.0));
}

QString PcCompactTaskCard::collapsedText(const PcTaskOverlayState &state)
{
    // Example: "Export · 2/5 · 50%", where the percent is the current file's progress, not the
    // overall one.
    return state.title + QStringLiteral(" · ") + QString::number(state.done) + QLatin1Char('/') +
           QString::number(state.total) + QStringLiteral(" · ") + QString::number(percent(currentProgress(state))) +
           QLatin1Char('%');
}

QString PcCompactTaskCard::messageText(const PcTaskOverlayState &state)
{
    // A message of only whitespace counts as empty and gets the fixed text; any other message is
    // returned untrimmed.
    return state.message.trimmed().isEmpty() ? QStringLiteral("작업을 준비하고 있어요.") : state.message;
}

QStringList PcCompactTaskCard::messageLines(const PcTaskOverlayState &state)
{
    // Keeps at most the first two lines; a one-line message stays one line.
    return messageText(state).split(QLatin1Char('\n')).mid(0, 2);
}

QString PcCompactTaskCard::stageText(const PcTaskOverlayState &state)
{
    // Only an absent stage gets the fixed label; a present but empty stage is shown empty.
    return state.stage ? *state.stage : QStringLiteral("현재 파일 처리");
}

QString PcCompactTaskCard::overallText(const PcTaskOverlayState &state)
{
    return QStringLiteral("전체 작업 ") + QString::number(state.done) + QStringLiteral(" / ") +
           QString::number(state.total);
}

double PcCompactTaskCard::currentBarValue(const PcTaskOverlayState &state)
{
    const double p = currentProgress(state);
    // A progress of zero is drawn as 0.01, so the stage bar shows a sliver while its percent label
    // still reads 0%.
    return p <= 0.0 ? 0.01 : p;
}

int PcCompactTaskCard::cardWidth(int windowWidth, bool collapsed)
{
    // Leaves 16 px of window margin, caps the width at 294 collapsed or 300 expanded, and never
    // goes below 0: a 200 px window gives 184, a 1000 px window 300.
    return std::max(0, std::min(windowWidth - 16, collapsed ? 294 : 300));
}

QRect PcCompactTaskCard::placement(QSize windowSize, int cardHeight, bool collapsed, bool sidePanelShown,
                                   int sidePanelWidth)
{
    // Narrow windows use 8 px margins and others 12; only in a wide window does a shown side panel
    // push the card left by its width.
    const bool narrow = windowSize.width() < kNarrowWindowWidth;
    const int bottom = narrow ? 8 : 12;
    int right = narrow ? 8 : 12;
    if (!narrow && sidePanelShown)
        right = sidePanelWidth + 12;
    const int width = cardWidth(windowSize.width(), collapsed);
    // Example, wide 1200×800 window, 320 px panel shown, expanded, height 100: right 332, width
    // 300, x = 1200 - 332 - 300 = 568, y = 800 - 12 - 100 = 688.
    return QRect(windowSize.width() - right - width, windowSize.height() - bottom - cardHeight, width, cardHeight);
}

void PcCompactTaskCard::setState(const PcTaskOverlayState &state, bool collapsed, int width)
{
    // The width is fixed first so the elision width computed below matches the card.
    setFixedWidth(width);
    m_collapsedView->setVisible(collapsed);
    m_expandedView->setVisible(!collapsed);
    m_collapsedLine->setText(collapsedText(state) + QStringLiteral("  ▴"));
    m_title->setText(state.title);
    // Two lines at most, each cut to the card's inner width.
    const QMargins margins = m_expandedView->layout()->contentsMargins();
    // Inner width is the card width minus the expanded margins (14 + 14) and 2 px slack, at least
    // 40; a width of 300 gives 270.
    const int textWidth = std::max(40, width - margins.left() - margins.right() - 2);
    QStringList lines;
    for (const QString &line : messageLines(state))
        lines.append(m_message->fontMetrics().elidedText(line, Qt::ElideMiddle, textWidth));
    m_message->setText(lines.join(QLatin1Char('\n')));
    m_stage->setText(stageText(state));
    m_stagePercent->setText(QString::number(percent(currentProgress(state))) + QLatin1Char('%'));
    // The stage bar gets the 0.01 floor, while the overall bar below gets the raw fraction.
    TavloProgressBar::setFraction(*m_stageBar, currentBarValue(state));
    m_overall->setText(overallText(state));
    m_overallPercent->setText(QString::number(percent(overallProgress(state))) + QLatin1Char('%'));
    TavloProgressBar::setFraction(*m_overallBar, overallProgress(state));
    // The card's size hint is read right after this; drop the cached hints of both views now.
    m_collapsedView->updateGeometry();
    m_expandedView->updateGeometry();
}
