/*
 * Static helpers turn one text clip and a project position into what the preview should draw.
 * _frameForClip derives the animation's opacity, offset, scale, character count or glow from how
 * far the position lies through the clip. _visibleText and _shadows then read that frame to pick
 * the characters and the shadows to draw. _alignmentY and _elasticOut are standalone maths used by
 * the painter and by the bounce case. Each function reads only its arguments, so it returns the
 * same result for the same inputs.
 */
#include "editor/editor_text_overlay.h"

#include "core/pc_number_format.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double clamp01(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

// The colour with its alpha replaced by `opacity` (0 to 1).
quint32 withOpacity(quint32 color, double opacity)
{
    // Opacity 0.95 gives 242.25, which rounds to an alpha of 242; the colour's RGB bits are kept
    // unchanged.
    const auto alpha = static_cast<quint32>(PcNumberFormat::roundHalfAwayFromZero(255 * opacity));
    return (alpha << 24) | (color & 0x00ffffff);
}

} // namespace

double EditorTextOverlay::_elasticOut(double x)
{
    // The curve's own formula ends at 1 + 2^-10; a settled text must rest at exactly its size.
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    // The sine repeats every 0.4 of x. Shifting it by a quarter period makes sin equal -1 at x =
    // 0, so the curve starts from 0.
    constexpr double period = 0.4;
    return std::pow(2.0, -10 * x) * std::sin((x - period / 4) * 2 * std::numbers::pi / period) + 1;
}

EditorTextOverlay::Frame EditorTextOverlay::_frameForClip(const TextClip &clip, double positionMs)
{
    const double length = clip.endMs - clip.startMs;
    // Clips of 1 ms or less, including reversed ones, divide by 1, which avoids a division by
    // zero.
    const double d = length > 1 ? length : 1;
    const double v = clamp01((positionMs - clip.startMs) / d);
    // With the entry share of 0.2 and exit share of 0.15, a 0–1000 ms clip at 100 ms has v = 0.1,
    // in = 0.5 and out = 1, giving opacity 0.5. At 950 ms, out = 0.05 / 0.15, about 0.33.
    const double in = clamp01(v / kEntryShare);
    const double out = clamp01((1 - v) / kExitShare);

    Frame frame;
    frame.opacity = std::min(in, out);
    frame.visibleCharacters = clip.text.size();
    switch (clip.animation) {
    case TextAnimation::none:
        frame.opacity = 1;
        break;
    case TextAnimation::fade:
        break;
    case TextAnimation::slideUp:
        frame.offsetY = (1 - in) * 34;
        break;
    case TextAnimation::slideLeft:
        frame.offsetX = (1 - in) * 70;
        break;
    case TextAnimation::zoom:
        frame.scale = 0.72 + 0.28 * in;
        break;
    case TextAnimation::bounce:
        // The elastic curve overshoots, so the scale briefly passes 1 before settling on it.
        frame.scale = 0.55 + 0.45 * _elasticOut(in);
        break;
    case TextAnimation::typewriter: {
        frame.opacity = 1;
        const qsizetype length = clip.text.size();
        // For a 10-character text, in = 0.5 gives 5 characters. Typewriter and none keep opacity
        // at 1, so they never fade out.
        const qint64 shown = PcNumberFormat::roundHalfAwayFromZero(static_cast<double>(length) * in);
        frame.visibleCharacters = std::clamp<qsizetype>(shown, 0, length);
        break;
    }
    case TextAnimation::glow:
        // This uses the absolute project position, not the clip's progress. The radius swings
        // between 8 and 22 about every 1.13 s.
        frame.glowRadius = 15 + 7 * std::sin(positionMs / 180);
        break;
    case TextAnimation::pulse:
        // The scale swings between 0.955 and 1.045 about every 1.07 s, also driven by the project
        // position.
        frame.scale = 1 + 0.045 * std::sin(positionMs / 170);
        break;
    }
    return frame;
}

QString EditorTextOverlay::_visibleText(const TextClip &clip, const Frame &frame)
{
    QString shown = clip.text.left(frame.visibleCharacters);
    // Half of a character outside the basic plane (an emoji) would draw as a replacement box.
    if (!shown.isEmpty() && shown.back().isHighSurrogate())
        shown.chop(1);
    return shown;
}

QList<EditorTextOverlay::Shadow> EditorTextOverlay::_shadows(const TextClip &clip, const Frame &frame)
{
    if (frame.glowRadius) {
        const double radius = *frame.glowRadius;
        return {Shadow{withOpacity(clip.color, 0.95), radius, 0}, Shadow{withOpacity(clip.color, 0.65), radius * 2, 0}};
    }
    return {Shadow{0xdd000000, 5, 2}};
}

double EditorTextOverlay::_alignmentY(const TextClip &clip)
{
    // Values beyond ±0.88 are pulled back, so a y of 1.0 is drawn at 0.88.
    return std::clamp(clip.y, -kAlignmentLimit, kAlignmentLimit);
}
