/*
 * Builds the program's font and palette and installs them on the application, with the Fusion
 * style and a US English default locale. Every colour role comes from the seed and page constants
 * or fixed greys. All three colour groups get the same roles, except that disabled text is muted
 * and disabled buttons are grey.
 */
#include "ui/tavlo_theme.h"

#include <QApplication>
#include <QLocale>
#include <QStyle>
#include <QStyleFactory>

QStringList TavloTheme::fontFamilies()
{
    // Hangul needs a CJK face where Segoe UI lacks the glyphs (always on Linux).
    return {QStringLiteral("Segoe UI"), QStringLiteral("Malgun Gothic"), QStringLiteral("Noto Sans CJK KR"),
            QStringLiteral("NanumGothic")};
}

QFont TavloTheme::baseFont()
{
    // The single family given here is replaced by the full list, so characters Segoe UI lacks come
    // from the next family in the list that has them.
    QFont font(QStringLiteral("Segoe UI"));
    font.setFamilies(fontFamilies());
    font.setPointSizeF(9.5);
    return font;
}

QPalette TavloTheme::palette()
{
    const QColor seed = QColor::fromRgba(kSeedColor);
    const QColor page = QColor::fromRgba(kPageBackground);
    const QColor text = QColor(0x1B, 0x1B, 0x1F);
    const QColor muted = QColor(0x6B, 0x6F, 0x7A);
    QPalette palette;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, page);
        palette.setColor(group, QPalette::WindowText, group == QPalette::Disabled ? muted : text);
        palette.setColor(group, QPalette::Base, Qt::white);
        // darker(103) divides the page colour's brightness by 1.03, a faint step away from the
        // window colour.
        palette.setColor(group, QPalette::AlternateBase, page.darker(103));
        palette.setColor(group, QPalette::Text, group == QPalette::Disabled ? muted : text);
        palette.setColor(group, QPalette::PlaceholderText, muted);
        palette.setColor(group, QPalette::Button, group == QPalette::Disabled ? QColor(0xC9, 0xCB, 0xD1) : seed);
        palette.setColor(group, QPalette::ButtonText, QColor::fromRgba(kOnSeedColor));
        palette.setColor(group, QPalette::Highlight, seed);
        palette.setColor(group, QPalette::HighlightedText, QColor::fromRgba(kOnSeedColor));
        // lighter(180) multiplies the seed's brightness by 1.8.
        palette.setColor(group, QPalette::Link, seed.lighter(180));
        palette.setColor(group, QPalette::ToolTipBase, seed);
        palette.setColor(group, QPalette::ToolTipText, QColor::fromRgba(kOnSeedColor));
        palette.setColor(group, QPalette::Light, Qt::white);
        palette.setColor(group, QPalette::Midlight, page);
        palette.setColor(group, QPalette::Mid, QColor(0xD8, 0xD4, 0xCE));
        palette.setColor(group, QPalette::Dark, QColor(0xA8, 0xA4, 0x9E));
        palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 60));
    }
    return palette;
}

void TavloTheme::apply(QApplication &app)
{
    // When Fusion is not available, create() returns null and the current style stays.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    // Sets the default for QLocale objects made afterwards, so number and date formatting does not
    // follow the system locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    app.setFont(baseFont());
    app.setPalette(palette());
}
