/*
 * A QLabel styled as a chip, with the given colour inserted as its background in the style sheet.
 */
#include "organizer/pc_count_chip.h"

PcCountChip::PcCountChip(const QString &label, const QString &colour, QWidget *parent)
    : QLabel(parent)
    , m_label(label)
{
    setStyleSheet(QStringLiteral("QLabel { background: %1; color: #FFFFFF; border-radius: 12px; padding: 4px 11px;"
                                 " font-size: 12px; font-weight: 700; }")
                      .arg(colour));
    // m_count starts at -1, so this first setCount(0) passes the equality check and writes the
    // initial text, e.g. the label followed by 0.
    setCount(0);
}

QString PcCountChip::chipText(const QString &label, int count)
{
    return label + QLatin1Char(' ') + QString::number(count);
}

void PcCountChip::setCount(int count)
{
    if (count == m_count)
        return;
    m_count = count;
    setText(chipText(m_label, count));
}
