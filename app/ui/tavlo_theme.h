#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStringList>

class QApplication;

// The program's look: navy seed colour, warm page background, "Segoe UI" with a Korean fallback,
// the Fusion style as the one modern style that looks the same on every desktop, English (US) locale.
class TavloTheme
{
public:
    static constexpr QRgb kSeedColor = 0xFF0B1B3A;
    static constexpr QRgb kPageBackground = 0xFFF7F3EE;
    static constexpr QRgb kTitleBarColor = kSeedColor;
    static constexpr QRgb kCloseHoverColor = 0xFFC95050;
    static constexpr QRgb kOnSeedColor = 0xFFFFFFFF;

    // "Segoe UI" first, then faces that carry Hangul (Malgun Gothic on Windows, Noto Sans CJK KR on Linux).
    static QStringList fontFamilies();
    static QFont baseFont();
    // The colour roles derived from the seed colour, on the page background.
    static QPalette palette();
    static void apply(QApplication &app);
};
