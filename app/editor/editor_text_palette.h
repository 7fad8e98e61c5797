#pragma once

#include "editor/editor_enums.h"

#include <QList>
#include <QString>

// The text inspector's choices: the colour row and the animation grid's labels and icons.
class EditorTextPalette
{
public:
    // Opaque white, yellow, coral, sky blue, mint and lavender, in the row's order (0xAARRGGBB).
    static const QList<quint32> &colors();
    // Colours compare by their whole 32-bit value, alpha included.
    static bool sameColor(quint32 a, quint32 b) { return a == b; }

    static const QList<TextAnimation> &animations();
    static QString animationLabel(TextAnimation animation);
    // The icon's name in the Material icon set ("horizontal_rule", "opacity", ...).
    static QString animationIcon(TextAnimation animation);
};
