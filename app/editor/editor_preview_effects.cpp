/*
 * Computes the numbers behind the preview's picture transforms: the project adjustment matrix, the
 * opacity, the flash and pulse tints, and each clip's in or out effect at a moment. effectState
 * turns a clip's position into a phase and an eased progress, and effectFor maps that to opacity,
 * scale, rotation, shift or a tint matrix. apply runs a matrix over one pixel. The functions keep
 * no state.
 */
#include "editor/editor_preview_effects.h"

#include "editor/editor_project.h"
#include "editor/visual_clip.h"

#include <algorithm>
#include <cmath>
#include <numbers>

EditorColorMatrix EditorPreviewEffects::adjustmentMatrix(double brightness, double saturation, double contrast,
                                                         double warmth)
{
    // s is 1 at saturation 0, 1.65 at 100 and 0.35 at -100; the lr, lg, lb terms mix the luminance
    // back in by (1 - s).
    const double s = 1 + 0.65 * saturation / 100;
    const double c = 1 + 0.45 * contrast / 100;
    const double w = 0.08 * warmth / 100;
    const double lr = 0.213 * (1 - s);
    const double lg = 0.715 * (1 - s);
    const double lb = 0.072 * (1 - s);
    // 128 * (1 - c) keeps mid-grey at 128 under any contrast (128 * c + o = 128 when brightness is
    // 0); brightness adds up to ±28. Example: contrast 100 gives c = 1.45 and o = -57.6.
    const double o = 28 * brightness / 100 + 128 * (1 - c);
    // Warmth scales red's own gain by (1 + w) and blue's by (1 - w); at warmth 100, w is 0.08.
    return {{
        (lr + s) * c * (1 + w), lg * c, lb * c, 0, o,
        lr * c, (lg + s) * c, lb * c, 0, o,
        lr * c, lg * c, (lb + s) * c * (1 - w), 0, o,
        0, 0, 0, 1, 0,
    }};
}

EditorColorMatrix EditorPreviewEffects::adjustmentMatrix(const EditorProject &project)
{
    return adjustmentMatrix(project.brightness, project.saturation, project.contrast, project.warmth);
}

double EditorPreviewEffects::adjustmentOpacity(double opacityPercent)
{
    return std::clamp(opacityPercent / 100, 0.0, 1.0);
}

namespace {

// k raises the red and blue gains; shift offsets red fully, green by 0.45 and blue by 0.75. At k =
// 0 and shift = 0 this is the identity.
EditorColorMatrix tintMatrix(double k, double shift)
{
    return {{
        1 + 0.08 * k, 0, 0.025 * k, 0, shift,
        0.015 * k, 1 + 0.035 * k, 0, 0, 0.45 * shift,
        0, 0.025 * k, 1 + 0.08 * k, 0, 0.75 * shift,
        0, 0, 0, 1, 0,
    }};
}

} // namespace

EditorColorMatrix EditorPreviewEffects::flashMatrix(double q)
{
    // At q = 1: k is 0.25 and the red offset is 20.
    return tintMatrix(0.25 * q, 20 * q);
}

EditorColorMatrix EditorPreviewEffects::pulseMatrix(double q)
{
    return tintMatrix(q, 7 * q);
}

double EditorPreviewEffects::smooth(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

EditorClipEffectState EditorPreviewEffects::effectFor(ClipTransition effect, bool in, double p, double g)
{
    EditorClipEffectState state;
    const double pi = std::numbers::pi;
    switch (effect) {
    case ClipTransition::none:
        break;
    case ClipTransition::fade:
        // Opacity stays between 0.88 and 1; the fade does not read g.
        state.opacity = in ? 0.88 + 0.12 * p : 1 - 0.12 * p;
        break;
    case ClipTransition::zoomIn:
        state.scale = in ? 1 + 0.12 * g * (1 - p) : 1 + 0.1 * g * p;
        break;
    case ClipTransition::zoomOut:
        state.scale = in ? 0.9 + 0.1 * p : 1 - 0.08 * g * p;
        break;
    case ClipTransition::slideLeft:
        state.shiftX = in ? 0.14 * g * (1 - p) : -0.12 * g * p;
        break;
    case ClipTransition::slideRight:
        state.shiftX = in ? -0.14 * g * (1 - p) : 0.12 * g * p;
        break;
    case ClipTransition::slideUp:
        state.shiftY = in ? 0.12 * g * (1 - p) : -0.1 * g * p;
        break;
    case ClipTransition::slideDown:
        state.shiftY = in ? -0.12 * g * (1 - p) : 0.1 * g * p;
        break;
    case ClipTransition::spin:
        state.rotation = in ? 0.08 * pi * g * (1 - p) : 0.06 * pi * g * p;
        state.scale = in ? 0.94 + 0.06 * p : 1 - 0.04 * p;
        break;
    case ClipTransition::flash: {
        // sin(pi * p) is 0 at both ends and g at p = 0.5, so the tint rises and falls within each
        // phase.
        const double q = g * std::sin(pi * p);
        state.scale = 1 + 0.025 * q;
        state.matrix = flashMatrix(q);
        break;
    }
    case ClipTransition::colorPulse: {
        const double q = g * std::sin(pi * p);
        state.scale = 1 + 0.018 * q;
        state.matrix = pulseMatrix(q);
        break;
    }
    }
    return state;
}

EditorClipEffectState EditorPreviewEffects::effectState(const VisualClip &clip, double positionMs)
{
    // v is at least 1 so the divisions below stay finite. Each phase is capped at 45% of v.
    // Example: v = 1000 with 600 ms in and out gives in = out = 450 and outStart = 550.
    const double v = std::max(1.0, clip.visibleDurationMs());
    const double l = std::clamp(positionMs - clip.timelineStartMs, 0.0, v);
    const double in = std::min(clip.transitionInMs, 0.45 * v);
    const double out = std::min(clip.transitionOutMs, 0.45 * v);
    const double outStart = std::max(v - out, in);
    const double g = std::clamp(clip.effectStrength, 0.2, 2.0);
    // The in phase is checked first, so it wins if the phases overlap.
    if (clip.transitionIn != ClipTransition::none && l < in)
        return effectFor(clip.transitionIn, true, in > 0 ? smooth(l / in) : 1, g);
    if (clip.transitionOut != ClipTransition::none && l >= outStart)
        return effectFor(clip.transitionOut, false, out > 0 ? smooth((l - outStart) / out) : 1, g);
    return {};
}

std::array<double, 4> EditorPreviewEffects::apply(const EditorColorMatrix &matrix, const std::array<double, 4> &rgba)
{
    std::array<double, 4> out{};
    for (int row = 0; row < 4; ++row) {
        // The row's offset starts the sum; each channel is clamped after its four products are
        // added.
        double value = matrix.at(row, 4);
        for (int column = 0; column < 4; ++column)
            value += matrix.at(row, column) * rgba[static_cast<size_t>(column)];
        out[static_cast<size_t>(row)] = std::clamp(value, 0.0, 255.0);
    }
    return out;
}

