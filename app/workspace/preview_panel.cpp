/*
 * Builds the preview column: a ColourPreviewView that takes the spare height, with the hint, the
 * file-name badge and the previous/next arrows laid over it as children, and three metric boxes
 * below. The overlays sit outside any layout, so _placeOverlays positions them by hand and runs
 * again whenever the view is resized, which the event filter catches. setJobName switches between
 * the hint and the badge with arrows.
 */
#include "workspace/preview_panel.h"

#include "workspace/arrow_button.h"
#include "workspace/colour_preview_view.h"
#include "workspace/mini_metric.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

PreviewPanel::PreviewPanel(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("uploaderPreviewPanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 12);
    column->setSpacing(12);

    m_view = new ColourPreviewView(this);
    m_view->setCursor(Qt::PointingHandCursor);
    m_view->installEventFilter(this);
    column->addWidget(m_view, 1);
    connect(m_view, &ColourPreviewView::tapped, this, &PreviewPanel::videoTapped);

    // A child of the view rather than of the column, so it is drawn over the picture.
    m_hint = new QLabel(hintText(), m_view);
    m_hint->setObjectName(QStringLiteral("uploaderPreviewHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setStyleSheet(
        QStringLiteral("font-size: 15px; font-weight: 700; color: #9CA3AF; background: transparent;"));
    // The hint and the badge let mouse events through, so a tap on them still reaches the view's
    // tapped signal.
    m_hint->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_badge = new QLabel(m_view);
    m_badge->setObjectName(QStringLiteral("uploaderPreviewBadge"));
    m_badge->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(0, 0, 0, 150); color: #FFFFFF; border-radius: 12px;"
                       " padding: 4px 12px; font-size: 12px; font-weight: 700; }"));
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->hide();

    m_previous = new ArrowButton(QStringLiteral("uploaderPrevious"), ArrowButton::Direction::Left, m_view);
    m_next = new ArrowButton(QStringLiteral("uploaderNext"), ArrowButton::Direction::Right, m_view);
    connect(m_previous, &ArrowButton::clicked, this, &PreviewPanel::previousClicked);
    connect(m_next, &ArrowButton::clicked, this, &PreviewPanel::nextClicked);

    auto *metrics = new QHBoxLayout;
    metrics->setSpacing(10);
    m_original = new MiniMetric(QStringLiteral("uploaderMetricOriginal"), QStringLiteral("원본"), this);
    m_result = new MiniMetric(QStringLiteral("uploaderMetricResult"), QStringLiteral("결과"), this);
    m_saving = new MiniMetric(QStringLiteral("uploaderMetricSaving"), QStringLiteral("절감"), this);
    metrics->addWidget(m_original, 1);
    metrics->addWidget(m_result, 1);
    metrics->addWidget(m_saving, 1);
    column->addLayout(metrics);
    // Starts in the no-job state, with the arrows disabled until setArrowsEnabled(true).
    setJobName(QString(), false);
    setArrowsEnabled(false);
}

void PreviewPanel::setJobName(const QString &fileName, bool hasJob)
{
    m_hint->setVisible(!hasJob);
    m_badge->setVisible(hasJob);
    m_previous->setVisible(hasJob);
    m_next->setVisible(hasJob);
    // m_name keeps the full name; the badge shows a copy that _placeOverlays elides.
    m_name = fileName;
    _placeOverlays();
}

void PreviewPanel::setArrowsEnabled(bool enabled)
{
    m_previous->setEnabled(enabled);
    m_next->setEnabled(enabled);
}

void PreviewPanel::setMetrics(const PcWorkspaceMetricInput &input)
{
    m_original->setValue(UploaderWorkspaceRules::originalMetricText(input));
    m_result->setValue(UploaderWorkspaceRules::resultMetricText(input));
    m_saving->setValue(UploaderWorkspaceRules::savingMetricText(input));
}

QString PreviewPanel::badgeText() const
{
    // isVisibleTo(this) checks the badge relative to the panel, so the answer holds even while the
    // panel itself is hidden.
    return m_badge->isVisibleTo(this) ? m_name : QString();
}

bool PreviewPanel::hintShown() const
{
    return m_hint->isVisibleTo(this);
}

bool PreviewPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::Resize)
        _placeOverlays();
    return QFrame::eventFilter(watched, event);
}

void PreviewPanel::_placeOverlays()
{
    const QRect area = m_view->rect();
    m_hint->setGeometry(area);
    // The badge never runs wider than the picture leaves room for beside the arrows.
    m_badge->setMaximumWidth(std::max(80, area.width() - 140));
    // A view 500 px wide gives the badge a maximum of 360 px and elides the name in the middle to
    // 330 px; below 220 px of width, the maximum stays at 80.
    m_badge->setText(m_badge->fontMetrics().elidedText(m_name, Qt::ElideMiddle, m_badge->maximumWidth() - 30));
    m_badge->adjustSize();
    // The badge is centred horizontally 14 px from the top; the arrows are centred vertically, 12
    // px in from each side.
    m_badge->move(area.center().x() - m_badge->width() / 2, 14);
    const int y = area.center().y() - m_previous->height() / 2;
    m_previous->move(12, y);
    m_next->move(area.width() - 12 - m_next->width(), y);
}
