#pragma once

#include "editor/text_clip.h"

#include <QList>
#include <QString>

#include <optional>

// How a text over the preview looks at one project position: the animation's opacity, movement,
// scale, shown characters and glow, and the box and shadows it is drawn with. Pure, so the preview
// painter only draws what this computes.
class EditorTextOverlay
{
public:
    struct Frame
    {
        double opacity = 1;
        double offsetX = 0; // preview pixels, right positive
        double offsetY = 0; // preview pixels, down positive
        double scale = 1;   // about the box's centre
        qsizetype visibleCharacters = 0;
        std::optional<double> glowRadius;

        bool operator==(const Frame &) const = default;
    };

    struct Shadow
    {
        quint32 color = 0; // 0xAARRGGBB
        double blurRadius = 0;
        double offsetY = 0;

        bool operator==(const Shadow &) const = default;
    };

    // The text's animation at project position `positionMs` (_buildTextOverlayForClip's maths).
    static Frame _frameForClip(const TextClip &clip, double positionMs);
    // The characters shown (all but a typewriter's unwritten tail).
    static QString _visibleText(const TextClip &clip, const Frame &frame);
    // Two glows in the text's own colour with a glow, else one soft black drop shadow.
    static QList<Shadow> _shadows(const TextClip &clip, const Frame &frame);
    // The box's vertical alignment in the frame: -1 top edge, 0 centre, +1 bottom edge.
    static double _alignmentY(const TextClip &clip);
    static int _fontWeight(const TextClip &clip) { return clip.bold ? 900 : 600; }

    // The elastic-out curve with period 0.4 (an overshooting settle), 0 at 0 and 1 at 1.
    static double _elasticOut(double x);

    static constexpr double kEntryShare = 0.2;
    static constexpr double kExitShare = 0.15;
    static constexpr double kLineHeight = 1.2;
    static constexpr double kBoxRadius = 12;
    static constexpr double kBoxPaddingX = 15;
    static constexpr double kBoxPaddingY = 9;
    static constexpr double kBoxMaxWidth = 760;
    static constexpr double kAlignmentLimit = 0.88;
};
