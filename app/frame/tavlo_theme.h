#pragma once

#include <QColor>
#include <QFont>

class QApplication;

// The program's look: navy seed colour, warm page background, "Segoe UI" with a Korean fallback.
class TavloTheme
{
public:
    static constexpr QRgb kSeedColor = 0xFF0B1B3A;
    static constexpr QRgb kPageBackground = 0xFFF7F3EE;

    static QFont baseFont();
    static void apply(QApplication &app);
};
