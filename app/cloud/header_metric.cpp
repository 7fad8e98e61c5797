/*
 * Draws one header figure tile: a hand-painted rounded card with a tinted icon square on the left,
 * and a column with the label above the value laid out beside it. The value text arrives later
 * through setValue.
 */
#include "cloud/header_metric.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int kIcon = 30;
constexpr int kPad = 10;
} // namespace

HeaderMetric::HeaderMetric(CloudGlyphs::Glyph glyph, const QColor &accent, const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_accent(accent)
    , m_label(new QLabel(label))
    , m_value(new QLabel)
{
    setAttribute(Qt::WA_StyledBackground, false);
    setFixedSize(138, 56);
    auto *row = new QHBoxLayout(this);
    // The left margin is 10 + 30 + 8 = 48 px, so the text column starts past the icon tile that
    // paintEvent draws in that space.
    row->setContentsMargins(kPad + kIcon + 8, 6, kPad, 6);
    auto *column = new QVBoxLayout;
    column->setSpacing(1);
    m_label->setObjectName(QStringLiteral("headerMetricLabel"));
    m_label->setStyleSheet(QStringLiteral("color: #7A8294; font-size: 8pt; font-weight: bold;"));
    m_value->setObjectName(QStringLiteral("headerMetricValue"));
    m_value->setStyleSheet(QStringLiteral("color: #0B1B3A; font-size: 11pt; font-weight: bold;"));
    column->addWidget(m_label);
    column->addWidget(m_value);
    row->addLayout(column);
}

void HeaderMetric::setValue(const QString &value)
{
    m_value->setText(value);
}

QString HeaderMetric::label() const
{
    return m_label->text();
}

QString HeaderMetric::value() const
{
    return m_value->text();
}

void HeaderMetric::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xEC, 0xE4, 0xDA), 1));
    painter.setBrush(QColor(0xFB, 0xF8, 0xF4));
    // The half-pixel inset puts the 1 px border on pixel centres so it is not clipped at the
    // widget edges.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    // The tile is centred vertically: with the fixed height of 56, its top is (56 - 30) / 2 = 13.
    const QRectF tile(kPad, (height() - kIcon) / 2.0, kIcon, kIcon);
    QColor back = m_accent;
    // Alpha 36 of 255 gives a faint wash of the accent colour behind the full-strength glyph.
    back.setAlpha(36);
    painter.setPen(Qt::NoPen);
    painter.setBrush(back);
    painter.drawRoundedRect(tile, 9, 9);
    CloudGlyphs::paint(painter, m_glyph, tile.adjusted(6, 6, -6, -6), m_accent);
}
