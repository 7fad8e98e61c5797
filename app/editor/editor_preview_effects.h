#pragma once

#include "editor/editor_enums.h"

#include <array>
#include <optional>

class EditorProject;
struct VisualClip;

// A 4 x 5 colour matrix: each output channel (R, G, B, A in rows) is its four coefficients times
// the input R, G, B, A plus the row's offset in 0 .. 255 units.
struct EditorColorMatrix
{
    std::array<double, 20> m{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};

    double at(int row, int column) const { return m[static_cast<size_t>(row * 5 + column)]; }
    bool isIdentity() const { return *this == EditorColorMatrix{}; }
    bool operator==(const EditorColorMatrix &) const = default;
};

// How one clip's in or out effect changes its picture at a moment. Applied in this order after the
// adjusted picture: the matrix, the opacity, the scale, the rotation about the centre, the shift.
struct EditorClipEffectState
{
    std::optional<EditorColorMatrix> matrix; // flash or pulse
    double opacity = 1;
    double scale = 1;
    double rotation = 0; // radians, clockwise
    double shiftX = 0;   // fractions of the clip's own width, right positive
    double shiftY = 0;   // fractions of the clip's own height, down positive

    bool operator==(const EditorClipEffectState &) const = default;
};

// The numbers of the live preview's picture transforms. Pure; the composer applies them.
class EditorPreviewEffects
{
public:
    // The project adjustments (brightness, saturation, contrast, warmth, each -100 .. 100).
    static EditorColorMatrix adjustmentMatrix(double brightness, double saturation, double contrast, double warmth);
    static EditorColorMatrix adjustmentMatrix(const EditorProject &project);
    // clamp(opacity / 100, 0, 1).
    static double adjustmentOpacity(double opacityPercent);
    // The flash (true) or colour-pulse (false) matrix at strength q.
    static EditorColorMatrix flashMatrix(double q);
    static EditorColorMatrix pulseMatrix(double q);
    // x^2 (3 - 2x) for x clamped to 0 .. 1.
    static double smooth(double x);
    // The clip's effect at project position `positionMs` (no effect outside its in and out phases).
    static EditorClipEffectState effectState(const VisualClip &clip, double positionMs);
    // One effect in its in (true) or out phase at progress p with strength g (already clamped).
    static EditorClipEffectState effectFor(ClipTransition effect, bool inPhase, double p, double g);
    // The matrix applied to one 0 .. 255 pixel, each channel clamped to 0 .. 255.
    static std::array<double, 4> apply(const EditorColorMatrix &matrix, const std::array<double, 4> &rgba);
};
