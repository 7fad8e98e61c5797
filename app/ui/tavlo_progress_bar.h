#pragma once

#include <QString>

class QProgressBar;

// The program's thin rounded progress bars. Values run 0..kScale so fractions keep their detail.
namespace TavloProgressBar {

constexpr int kScale = 1000;

QProgressBar *make(const QString &objectName, int height, const QString &colour);
// Shows `fraction` (clamped to 0..1) on a bar made by make().
void setFraction(QProgressBar &bar, double fraction);

} // namespace TavloProgressBar
