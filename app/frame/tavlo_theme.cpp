/*
 * Sets the whole application's font and a palette tinted from the seed and page colours; baseFont
 * gives the same font with its fallback faces for use on its own.
 */
#include "frame/tavlo_theme.h"

#include <QApplication>
#include <QPalette>

QFont TavloTheme::baseFont()
{
    QFont font(QStringLiteral("Segoe UI"));
    // Hangul needs a CJK face where Segoe UI lacks the glyphs (always on Linux).
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Malgun Gothic"), QStringLiteral("Noto Sans CJK KR"),
                      QStringLiteral("NanumGothic")});
    return font;
}

void TavloTheme::apply(QApplication &app)
{
    app.setFont(baseFont());
    // Starts from the current palette so every role not set here keeps its platform value.
    QPalette palette = app.palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(kPageBackground));
    palette.setColor(QPalette::Highlight, QColor::fromRgba(kSeedColor));
    palette.setColor(QPalette::Button, QColor::fromRgba(kSeedColor));
    palette.setColor(QPalette::ButtonText, Qt::white);
    app.setPalette(palette);
}
