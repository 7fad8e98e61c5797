/*
 * Shows a compact server-status card driven by a status controller. The card reparents the
 * controller to itself, builds its icon tile, labels and progress bar once in _build, and
 * re-renders everything from the controller's view each time the controller emits changed. The
 * controller is started in the constructor unless it already runs, and stopped in the destructor.
 * The detail label does not wrap, so its text is refit to two lines whenever it changes or the
 * card resizes. The background gradient and the white rounded card are painted directly,
 * underneath the laid-out child widgets.
 */
#include "frame/tavlo_mini_server_status_card.h"

#include "frame/pc_mini_server_status_controller.h"
#include "ui/tavlo_theme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace {

// kOuterMargin is the gap between the widget edge and the drawn card, and kCardPadding is the
// space inside that card; the layout inset is their sum, 8 + 12 = 20.
constexpr int kOuterMargin = 8;
constexpr int kCardPadding = 12;
// The view's progress fraction is scaled to this integer range, e.g. 0.4237 becomes lround(423.7)
// = 424 of 1000.
constexpr int kProgressSteps = 1000;

// The coloured tile with the tone's sign, drawn as strokes so it scales and needs no icon font.
class IconTile : public QWidget
{
public:
    explicit IconTile(QWidget *parent)
        : QWidget(parent)
    {
        // The signs are drawn around the centre with coordinates within about ±10.5, which fits
        // inside this 40 x 40 tile.
        setFixedSize(40, 40);
    }

    void setTone(PcMiniServerTone tone)
    {
        m_tone = tone;
        // Exposes the current tone as a dynamic property that can be read from outside the widget.
        setProperty("tone", int(tone));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor color = QColor::fromRgba(PcMiniServerStatusView::toneArgb(m_tone));
        QColor fill = color;
        // The tone colour at alpha 34 of 255 gives a pale tile behind strokes drawn in the full
        // colour.
        fill.setAlpha(34);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect(), 12, 12);

        QPen pen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Coordinates below are relative to the middle of the tile, which is (20, 20) for the
        // fixed size.
        painter.translate(width() / 2.0, height() / 2.0);
        switch (m_tone) {
        case PcMiniServerTone::Failing: {
            QPainterPath triangle;
            triangle.moveTo(0, -10);
            triangle.lineTo(10.5, 8.5);
            triangle.lineTo(-10.5, 8.5);
            triangle.closeSubpath();
            painter.drawPath(triangle);
            painter.drawLine(QPointF(0, -3.5), QPointF(0, 2.5));
            painter.setBrush(color);
            // A tiny filled circle, thickened by the 2.2 pen, forms the dot of the exclamation
            // mark.
            painter.drawEllipse(QPointF(0, 5.6), 0.6, 0.6);
            break;
        }
        case PcMiniServerTone::Working: {
            painter.drawRoundedRect(QRectF(-7, -7, 14, 14), 2, 2);
            painter.drawRect(QRectF(-2.5, -2.5, 5, 5));
            // Draws three pins per side, at -3.5, 0 and 3.5, from the chip edge at ±7 out to
            // ±10.5.
            for (double offset : {-3.5, 0.0, 3.5}) {
                painter.drawLine(QPointF(offset, -7), QPointF(offset, -10.5));
                painter.drawLine(QPointF(offset, 7), QPointF(offset, 10.5));
                painter.drawLine(QPointF(-7, offset), QPointF(-10.5, offset));
                painter.drawLine(QPointF(7, offset), QPointF(10.5, offset));
            }
            break;
        }
        case PcMiniServerTone::Online: {
            QPainterPath check;
            check.moveTo(-8, 0.5);
            check.lineTo(-2.5, 6);
            check.lineTo(8.5, -6);
            painter.drawPath(check);
            break;
        }
        case PcMiniServerTone::Offline: {
            QPainterPath cloud;
            cloud.addEllipse(QPointF(-5, 2), 5.5, 5.5);
            cloud.addEllipse(QPointF(1.5, -2.5), 7, 7);
            cloud.addEllipse(QPointF(7, 2.5), 4.8, 4.8);
            cloud.addRect(QRectF(-5, 2, 12, 5.5));
            // simplified() merges the overlapping ellipses and the rectangle into one outline, so
            // their inner edges are not stroked; the diagonal then strikes through the cloud.
            painter.drawPath(cloud.simplified());
            painter.drawLine(QPointF(-10, -10), QPointF(10, 10));
            break;
        }
        }
    }

private:
    PcMiniServerTone m_tone = PcMiniServerTone::Offline;
};

// `text` broken into at most `maxLines` lines of `width`, the last one elided when more would follow.
QString fitLines(const QString &text, const QFont &font, int width, int maxLines)
{
    // Before layout the label can have zero width, so the raw text is returned; resizeEvent refits
    // it once a width exists.
    if (width <= 0)
        return text;
    QString laid = text;
    // Replacing each newline with one LineSeparator keeps a single paragraph that still breaks
    // there, and keeps character positions equal to those in `text`.
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QList<QPair<int, int>> lines;
    layout.beginLayout();
    // Every line gets the full width; createLine returns an invalid line once all the text is
    // placed.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();

    QStringList shown;
    for (qsizetype i = 0; i < lines.size() && i < maxLines; ++i) {
        if (i == maxLines - 1 && lines.size() > maxLines) {
            QString rest = laid.mid(lines[i].first);
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            shown.append(QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width));
        } else {
            // A line can end with its separator or a trailing space, so both are stripped.
            shown.append(laid.mid(lines[i].first, lines[i].second).remove(QChar::LineSeparator).trimmed());
        }
    }
    return shown.join(QLatin1Char('\n'));
}

QString colorName(quint32 argb)
{
    // HexRgb drops the alpha and yields "#rrggbb" for use in a style sheet.
    return QColor::fromRgba(argb).name(QColor::HexRgb);
}

} // namespace

TavloMiniServerStatusCard::TavloMiniServerStatusCard(QWidget *parent)
    : TavloMiniServerStatusCard(new PcMiniServerStatusController(), parent)
{
}

// In both constructors the card becomes the controller's parent, so the controller is deleted
// together with the card.
TavloMiniServerStatusCard::TavloMiniServerStatusCard(PcMiniServerStatusController *controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("miniServerStatusCard"));
    m_controller->setParent(this);
    _build();
    connect(m_controller, &PcMiniServerStatusController::changed, this, &TavloMiniServerStatusCard::_render);
    // Renders once before starting, so the card shows the controller's current view at once; an
    // injected controller may already be running and is not started again.
    _render();
    if (!m_controller->isRunning())
        m_controller->start();
}

TavloMiniServerStatusCard::~TavloMiniServerStatusCard()
{
    // Stops the controller before it is deleted along with the card's children.
    m_controller->stop();
}

QSize TavloMiniServerStatusCard::sizeHint() const
{
    // 390 x 150, the same size the title bar uses when it docks the notification window.
    return {390, 150};
}

void TavloMiniServerStatusCard::_build()
{
    // paintEvent fills the whole rectangle, so Qt does not need to clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    const QFont base = TavloTheme::baseFont();

    m_icon = new IconTile(this);
    m_icon->setObjectName(QStringLiteral("miniServerIcon"));

    m_headline = new QLabel(this);
    m_headline->setObjectName(QStringLiteral("miniServerHeadline"));
    QFont headlineFont = base;
    headlineFont.setPixelSize(16);
    headlineFont.setWeight(QFont::Bold);
    m_headline->setFont(headlineFont);
    m_headline->setStyleSheet(QStringLiteral("color: #1B2333;"));
    m_headline->setTextFormat(Qt::PlainText);

    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("miniServerBadge"));
    QFont badgeFont = base;
    badgeFont.setPixelSize(11);
    badgeFont.setWeight(QFont::DemiBold);
    m_badge->setFont(badgeFont);
    m_badge->setTextFormat(Qt::PlainText);
    m_badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_badge->setStyleSheet(QStringLiteral("color: #4B5263; background: #F1F2F5; border-radius: 8px; padding: 2px 8px;"));

    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("miniServerDetail"));
    QFont detailFont = base;
    detailFont.setPixelSize(12);
    m_detail->setFont(detailFont);
    m_detail->setStyleSheet(QStringLiteral("color: #5B6272;"));
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(false);
    m_detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Two line spacings plus 2 px, enough for the two lines fitLines produces; the Ignored
    // horizontal policy keeps long detail text from widening the card.
    m_detail->setFixedHeight(QFontMetrics(detailFont).lineSpacing() * 2 + 2);
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("miniServerProgress"));
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);

    m_progressLine = new QLabel(this);
    m_progressLine->setObjectName(QStringLiteral("miniServerProgressLine"));
    QFont lineFont = base;
    lineFont.setPixelSize(11);
    m_progressLine->setFont(lineFont);
    m_progressLine->setStyleSheet(QStringLiteral("color: #6B7280;"));
    m_progressLine->setTextFormat(Qt::PlainText);
    m_progressLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto *titleRow = new QHBoxLayout();
    titleRow->setSpacing(6);
    titleRow->addWidget(m_headline, 0, Qt::AlignVCenter);
    titleRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(3);
    texts->addLayout(titleRow);
    texts->addWidget(m_detail);

    auto *top = new QHBoxLayout();
    top->setSpacing(12);
    top->addWidget(m_icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);

    auto *column = new QVBoxLayout(this);
    // The 20 px inset places the widgets inside the padding of the card drawn in paintEvent.
    const int inset = kOuterMargin + kCardPadding;
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(6);
    column->addLayout(top);
    // The stretch pushes the progress bar and its line to the bottom of the card.
    column->addStretch(1);
    column->addWidget(m_progress);
    column->addWidget(m_progressLine);
}

void TavloMiniServerStatusCard::_render()
{
    m_view = m_controller->view();
    const QString tone = colorName(PcMiniServerStatusView::toneArgb(m_view.tone));

    // m_icon is created as an IconTile in _build, and that is what this cast relies on.
    static_cast<IconTile *>(m_icon)->setTone(m_view.tone);
    m_headline->setText(m_view.headline);
    m_badge->setText(m_view.badge);
    // The full detail is kept as a tool tip because the label may show it shortened.
    m_detail->setToolTip(m_view.detail);
    _layoutDetail();

    m_progress->setVisible(m_view.progressVisible);
    m_progressLine->setVisible(m_view.progressVisible);
    if (m_view.progressIndeterminate()) {
        // A 0..0 range makes QProgressBar show its busy animation instead of a value.
        m_progress->setRange(0, 0); // moving bar
    } else {
        m_progress->setRange(0, kProgressSteps);
        m_progress->setValue(int(std::lround(m_view.progressValue * kProgressSteps)));
    }
    // The chunk colour follows the tone, so the style sheet is rebuilt on every render.
    m_progress->setStyleSheet(
        QStringLiteral("QProgressBar { background: #ECEEF2; border: none; border-radius: 3px; }"
                       "QProgressBar::chunk { background: %1; border-radius: 3px; }")
            .arg(tone));
    m_progressLine->setText(m_view.progressLine);
    update();
}

void TavloMiniServerStatusCard::_layoutDetail()
{
    // Uses the label's current width, which is zero before the first layout.
    m_detail->setText(fitLines(m_view.detail, m_detail->font(), m_detail->width(), 2));
}

void TavloMiniServerStatusCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The detail label's width changes with the card, so the text is refit after the base
    // handling.
    _layoutDetail();
}

void TavloMiniServerStatusCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(rect().topLeft(), rect().bottomRight());
    background.setColorAt(0, QColor::fromRgba(TavloTheme::kPageBackground));
    background.setColorAt(1, Qt::white);
    painter.fillRect(rect(), background);

    // The card sits 8 px inside each edge; the further half-pixel inset puts the 1 px border on
    // pixel centres so it stays sharp.
    const QRectF card = QRectF(rect()).adjusted(kOuterMargin, kOuterMargin, -kOuterMargin, -kOuterMargin);
    painter.setPen(QPen(QColor(0, 0, 0, 18), 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}
