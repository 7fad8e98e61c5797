/*
 * Builds the program's flat progress bars and sets their value from a fraction; make() fixes the
 * range to 0..kScale, which setFraction() relies on when it scales.
 */
#include "ui/tavlo_progress_bar.h"

#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace TavloProgressBar {

QProgressBar *make(const QString &objectName, int height, const QString &colour)
{
    auto *bar = new QProgressBar;
    bar->setObjectName(objectName);
    bar->setRange(0, kScale);
    bar->setTextVisible(false);
    bar->setFixedHeight(height);
    // The corner radius is half the height in integer division, so both ends are round; a height
    // of 7 gives 3.
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: #EEE8E0; border: none; border-radius: %1px; }"
                                      " QProgressBar::chunk { background: %2; border-radius: %1px; }")
                           .arg(height / 2)
                           .arg(colour));
    return bar;
}

void setFraction(QProgressBar &bar, double fraction)
{
    // The fraction is clamped, then rounded to the nearest step: 0.4567 gives 456.7, shown as 457,
    // and 1.2 gives 1000.
    bar.setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kScale)));
}

} // namespace TavloProgressBar
