/*
 * Draws a dimmed full-window cover with a centred white card that shows a long task. The card
 * holds an icon, a title and a message, an overall bar with its count and percent, an optional bar
 * for the current file and an optional stop button. setState copies a PcTaskOverlayState, plus the
 * icon and the stop details, into Params. Every change goes through _refresh, which rebuilds all
 * the widgets from m_params. The overlay follows its parent's size through an event filter, and
 * the static text helpers hold the fallback texts and the number formatting.
 */
#include "ui/tavlo_progress_bar.h"
#include "workspace/tavlo_task_overlay.h"

#include "ui/tavlo_theme.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Turns a fraction into a whole percent, rounding halves away from zero: 0.125 gives lround(12.5),
// which is 13.
int roundedPercent(double value)
{
    return static_cast<int>(std::lround(value * 100.0));
}

} // namespace

TavloTaskOverlay::TavloTaskOverlay(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tavloTaskOverlay"));
    // Mouse events on the overlay are kept from reaching the parent underneath.
    setAttribute(Qt::WA_NoMousePropagation);
    if (parent) {
        // Watching the parent's resizes keeps the cover matching it, and the geometry is also set
        // now for the parent's current size.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }

    auto *centre = new QGridLayout(this);
    centre->setContentsMargins(20, 20, 20, 20);
    m_card = new QFrame;
    m_card->setObjectName(QStringLiteral("taskOverlayCard"));
    // A Maximum vertical policy keeps the card only as tall as its contents, while _fitCard fixes
    // its width.
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    m_card->setStyleSheet(QStringLiteral("QFrame#taskOverlayCard { background: white; border-radius: 22px; }"));
    centre->addWidget(m_card, 0, 0, Qt::AlignCenter);

    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(24, 22, 24, 22);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    m_icon = new QLabel;
    m_icon->setObjectName(QStringLiteral("taskOverlayIcon"));
    m_icon->setFixedSize(44, 44);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setStyleSheet(QStringLiteral("QLabel { background: #0B1B3A; color: white; border-radius: 12px;"
                                         " font-size: 17pt; }"));
    auto *headTexts = new QVBoxLayout;
    headTexts->setSpacing(2);
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("taskOverlayTitle"));
    QFont titleFont = TavloTheme::baseFont();
    titleFont.setPointSizeF(13);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(QStringLiteral("color: #0B1B3A;"));
    auto *hint = new QLabel(hintText());
    hint->setObjectName(QStringLiteral("taskOverlayHint"));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #7A8293; font-size: 8.5pt;"));
    headTexts->addWidget(m_title);
    headTexts->addWidget(hint);
    header->addWidget(m_icon, 0, Qt::AlignTop);
    header->addLayout(headTexts, 1);
    column->addLayout(header);

    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("taskOverlayMessage"));
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #2E3648; font-size: 10pt;"));
    column->addWidget(m_message);

    m_bar = TavloProgressBar::make(QStringLiteral("taskOverlayBar"), 10, QStringLiteral("#0B1B3A"));
    column->addWidget(m_bar);
    auto *countRow = new QHBoxLayout;
    m_count = new QLabel;
    m_count->setObjectName(QStringLiteral("taskOverlayCount"));
    m_count->setStyleSheet(QStringLiteral("color: #4A5468; font-size: 9pt;"));
    m_percent = new QLabel;
    m_percent->setObjectName(QStringLiteral("taskOverlayPercent"));
    m_percent->setStyleSheet(QStringLiteral("color: #0B1B3A; font-size: 9pt; font-weight: bold;"));
    countRow->addWidget(m_count, 1);
    countRow->addWidget(m_percent);
    column->addLayout(countRow);

    m_stageRow = new QWidget;
    auto *stageColumn = new QVBoxLayout(m_stageRow);
    stageColumn->setContentsMargins(0, 4, 0, 0);
    stageColumn->setSpacing(6);
    auto *stageTexts = new QHBoxLayout;
    m_stageLabel = new QLabel;
    m_stageLabel->setObjectName(QStringLiteral("taskOverlayStageLabel"));
    m_stageLabel->setStyleSheet(QStringLiteral("color: #4A5468; font-size: 9pt;"));
    m_stagePercent = new QLabel;
    m_stagePercent->setObjectName(QStringLiteral("taskOverlayStagePercent"));
    m_stagePercent->setStyleSheet(QStringLiteral("color: #F28C28; font-size: 9pt; font-weight: bold;"));
    // Room for "100%" from the start, so a percent that grows is never cut before the layout runs.
    m_stagePercent->ensurePolished();
    m_stagePercent->setMinimumWidth(m_stagePercent->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
    m_stagePercent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    stageTexts->addWidget(m_stageLabel, 1);
    stageTexts->addWidget(m_stagePercent);
    stageColumn->addLayout(stageTexts);
    m_stageBar = TavloProgressBar::make(QStringLiteral("taskOverlayStageBar"), 6, QStringLiteral("#F28C28"));
    stageColumn->addWidget(m_stageBar);
    column->addWidget(m_stageRow);

    m_stop = new QPushButton;
    m_stop->setObjectName(QStringLiteral("taskOverlayStop"));
    m_stop->setCursor(Qt::PointingHandCursor);
    m_stop->setStyleSheet(QStringLiteral("QPushButton { background: white; color: #C95050; border: 1px solid #C95050;"
                                         " border-radius: 10px; padding: 9px; font-weight: bold; }"
                                         " QPushButton:hover { background: #FBEDED; }"));
    // The handler reads m_params at click time, so a later setParams swaps the callback without
    // reconnecting; with no callback, a click does nothing.
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_params.onStop)
            m_params.onStop();
    });
    column->addWidget(m_stop);

    // Applies the initial Params so the widgets match them from the start.
    _refresh();
}

void TavloTaskOverlay::setParams(Params params)
{
    m_params = std::move(params);
    _refresh();
}

void TavloTaskOverlay::setState(const PcTaskOverlayState &state, const QString &icon, std::optional<QString> stopLabel,
                                std::function<void()> onStop)
{
    Params params;
    params.visible = state.visible;
    params.title = state.title;
    params.message = state.message;
    params.done = state.done;
    params.total = state.total;
    params.icon = icon;
    // The state's stage and progress become the per-file row; without a progress value, that row
    // is hidden.
    params.stageLabel = state.stage;
    params.stageProgress = state.progress;
    params.stopLabel = std::move(stopLabel);
    params.onStop = std::move(onStop);
    setParams(std::move(params));
}

QString TavloTaskOverlay::titleText(const QString &title)
{
    // A blank or whitespace-only title falls back to a fixed heading; any other title is kept
    // untrimmed.
    return title.trimmed().isEmpty() ? QStringLiteral("클라우드 작업 중") : title;
}

QString TavloTaskOverlay::hintText()
{
    return QStringLiteral("창을 닫지 말고 작업이 끝날 때까지 기다려 주세요.");
}

QString TavloTaskOverlay::messageText(const QString &message)
{
    return message.trimmed().isEmpty() ? QStringLiteral("작업을 준비하고 있어요.") : message;
}

std::optional<double> TavloTaskOverlay::overallValue(int done, int total)
{
    // A total of zero or less gives no fraction, which _refresh shows as an indeterminate bar and
    // percentText shows as its fallback text.
    if (total <= 0)
        return std::nullopt;
    // Clamped so that a done count past the total still reads full: 7 of 5 gives 1.0.
    return std::clamp(static_cast<double>(done) / total, 0.0, 1.0);
}

QString TavloTaskOverlay::countText(int done, int total)
{
    // With a total, 3 and 10 give "3 / 10"; without one, a done count below 1 gives a fixed
    // sentence, and 4 gives "4개 확인".
    if (total > 0)
        return QString::number(done) + QStringLiteral(" / ") + QString::number(total);
    if (done < 1)
        return QStringLiteral("파일을 확인하고 있어요.");
    return QString::number(done) + QStringLiteral("개 확인");
}

QString TavloTaskOverlay::percentText(int done, int total)
{
    const std::optional<double> value = overallValue(done, total);
    if (!value)
        return QStringLiteral("분석 중");
    return QString::number(roundedPercent(*value)) + QLatin1Char('%');
}

QString TavloTaskOverlay::stageLabelText(const std::optional<QString> &label)
{
    return !label || label->trimmed().isEmpty() ? QStringLiteral("현재 파일") : *label;
}

QString TavloTaskOverlay::stagePercentText(double progress)
{
    // Not clamped: a progress of 1.2 reads "120%", while stageBarValue caps the bar at full.
    return QString::number(roundedPercent(progress)) + QLatin1Char('%');
}

double TavloTaskOverlay::stageBarValue(double progress)
{
    // std::clamp would return NaN unchanged, so NaN is mapped to an empty bar first.
    if (std::isnan(progress))
        return 0.0;
    return std::clamp(progress, 0.0, 1.0);
}

void TavloTaskOverlay::_refresh()
{
    setVisible(m_params.visible);
    // A hidden overlay skips all widget updates; the next visible state rebuilds everything from
    // m_params.
    if (!m_params.visible)
        return;
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    _fitCard();
    // Raised on each refresh so the cover stays above sibling widgets added after it.
    raise();

    m_icon->setText(m_params.icon.isEmpty() ? QStringLiteral("☁") : m_params.icon);
    m_title->setText(titleText(m_params.title));
    m_message->setText(messageText(m_params.message));

    const std::optional<double> value = overallValue(m_params.done, m_params.total);
    if (value) {
        m_bar->setRange(0, TavloProgressBar::kScale);
        TavloProgressBar::setFraction(*m_bar, *value);
    } else {
        // A range of 0 to 0 makes the QProgressBar show its busy indicator instead of a value.
        m_bar->setRange(0, 0);
    }
    m_count->setText(countText(m_params.done, m_params.total));
    m_percent->setText(percentText(m_params.done, m_params.total));

    // The per-file row appears only when a stage progress exists; its label still falls back when
    // the stage text is absent.
    m_stageRow->setVisible(m_params.stageProgress.has_value());
    if (m_params.stageProgress) {
        m_stageLabel->setText(stageLabelText(m_params.stageLabel));
        m_stagePercent->setText(stagePercentText(*m_params.stageProgress));
        TavloProgressBar::setFraction(*m_stageBar, stageBarValue(*m_params.stageProgress));
    }

    // The button appears only when a stop label is given, and its text is that label after a
    // square glyph.
    m_stop->setVisible(m_params.stopLabel.has_value());
    if (m_params.stopLabel)
        m_stop->setText(QStringLiteral("■  ") + *m_params.stopLabel);
}

void TavloTaskOverlay::_fitCard()
{
    // As wide as the window allows, up to the card's maximum.
    const QMargins margins = layout()->contentsMargins();
    // A 600 px overlay with 20 px margins offers 560 px, capped at kMaxCardWidth; an overlay
    // narrower than 40 px gives 0 rather than a negative width.
    m_card->setFixedWidth(std::clamp(width() - margins.left() - margins.right(), 0, kMaxCardWidth));
}

void TavloTaskOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The dim is black with kDimOpacity scaled to 0..255 as alpha, so 0.5 gives lround(127.5),
    // which is 128.
    painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(std::lround(kDimOpacity * 255))));
}

bool TavloTaskOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // Only the parent's resizes are acted on, and every event is still passed on so the parent
    // handles it normally.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        _fitCard();
    }
    return QWidget::eventFilter(watched, event);
}
