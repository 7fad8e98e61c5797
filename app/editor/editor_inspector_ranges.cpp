/*
 * Maps clip fields to inspector slider ranges and back, with no state. Each range function
 * converts a stored value into the slider's unit (seconds, percent or y × 100) and passes it
 * through _sliderRange. Each FromSeconds or FromPercent function turns a slider value back into
 * milliseconds or a factor, clamped to what the clip allows. Labels use one decimal below 10 in
 * magnitude.
 */
#include "editor/editor_inspector_ranges.h"

#include "core/pc_number_format.h"
#include "editor/visual_clip.h"

#include <algorithm>
#include <cmath>

double EditorInspectorRanges::_clampUpperWins(double value, double low, double high)
{
    // std::clamp is undefined for low > high; min(max()) lets the upper bound decide there.
    return std::min(std::max(value, low), high);
}

EditorSliderRange EditorInspectorRanges::_sliderRange(double minimum, double maximum, double value)
{
    // The negated test also catches NaN; e.g. 1 .. 1 becomes 1 .. 1.001 so the slider keeps a
    // nonempty range.
    if (!(maximum > minimum))
        maximum = minimum + 0.001;
    return {minimum, maximum, std::clamp(value, minimum, maximum)};
}

QString EditorInspectorRanges::_durationLabel(double seconds)
{
    return PcNumberFormat::toFixed(seconds, seconds < 10 ? 1 : 0) + QStringLiteral("초");
}

QString EditorInspectorRanges::_adjustmentLabel(double value)
{
    return PcNumberFormat::toFixed(value, std::abs(value) < 10 ? 1 : 0);
}

EditorSliderRange EditorInspectorRanges::_transitionDurationRange(const VisualClip &clip, double transitionMs)
{
    // Half the visible length in seconds, bounded to 0.2 .. 2.5: a 3000 ms clip allows up to 1.5
    // s, a 10000 ms clip 2.5 s.
    const double maximum = std::clamp(clip.visibleDurationMs() / 2000.0, 0.2, 2.5);
    return _sliderRange(0.15, maximum, transitionMs / 1000.0);
}

double EditorInspectorRanges::_transitionMsFromSeconds(const VisualClip &clip, double seconds)
{
    // Same half-length cap in ms; below 300 ms visible the cap falls under 150 and wins, e.g. 200
    // ms visible gives 100 whatever the slider says.
    return _clampUpperWins(seconds * 1000.0, 150, std::min(2500.0, clip.visibleDurationMs() / 2.0));
}

EditorSliderRange EditorInspectorRanges::_effectStrengthRange(const VisualClip &clip)
{
    // Strength is stored as a factor, so 1.0 shows as 100 percent.
    return _sliderRange(20, 200, clip.effectStrength * 100.0);
}

double EditorInspectorRanges::_effectStrengthFromPercent(double percent)
{
    return std::clamp(percent / 100.0, 0.2, 2.0);
}

EditorSliderRange EditorInspectorRanges::_durationRange(const VisualClip &clip)
{
    // A video can last at most its source length (at least 1 s); a photo up to 600 s.
    const double maximum = clip.type == VisualType::video ? std::max(1.0, clip.sourceDurationMs / 1000.0) : 600.0;
    return _sliderRange(1, maximum, clip.visibleDurationMs() / 1000.0);
}

double EditorInspectorRanges::_durationMsFromSeconds(double seconds)
{
    return std::clamp(seconds * 1000.0, kMinClipMs, kMaxClipMs);
}

EditorSliderRange EditorInspectorRanges::_trimStartRange(const VisualClip &clip)
{
    return _sliderRange(0, std::max(1.0, clip.sourceDurationMs / 1000.0), clip.trimStartMs / 1000.0);
}

double EditorInspectorRanges::_trimStartMsFromSeconds(const VisualClip &clip, double seconds)
{
    // The start stays at least kMinClipMs before the end, e.g. end 5000 allows 0 .. 4000; an end
    // under 1000 pins the start to 0.
    return std::clamp(seconds * 1000.0, 0.0, std::max(0.0, clip.trimEndMs - kMinClipMs));
}

EditorSliderRange EditorInspectorRanges::_trimEndRange(const VisualClip &clip)
{
    return _sliderRange(1, std::max(1.0, clip.sourceDurationMs / 1000.0), clip.trimEndMs / 1000.0);
}

double EditorInspectorRanges::_trimEndMsFromSeconds(const VisualClip &clip, double seconds)
{
    // The end stays one second past the start and within the source; when that
    // start-plus-one-second passes the source length, the source end wins.
    return _clampUpperWins(seconds * 1000.0, clip.trimStartMs + kMinClipMs, clip.sourceDurationMs);
}

EditorSliderRange EditorInspectorRanges::_adjustmentRange(double value)
{
    return _sliderRange(-100, 100, value);
}

EditorSliderRange EditorInspectorRanges::_opacityRange(double value)
{
    return _sliderRange(0, 100, value);
}

EditorSliderRange EditorInspectorRanges::_textStartRange(double startMs, double projectDurationMs)
{
    return _sliderRange(0, std::max(1.0, projectDurationMs / 1000.0), startMs / 1000.0);
}

EditorSliderRange EditorInspectorRanges::_textEndRange(double startMs, double endMs, double projectDurationMs)
{
    const double minimum = startMs / 1000.0 + 0.3;
    // The end stays 0.3 s after the start and may reach 10 s past the project end, e.g. start 2000
    // ms in a 30 s project gives 2.3 .. 40.
    return _sliderRange(minimum, std::max(minimum, projectDurationMs / 1000.0 + 10), endMs / 1000.0);
}

EditorSliderRange EditorInspectorRanges::_textSizeRange(double fontSize)
{
    return _sliderRange(14, 84, fontSize);
}

EditorSliderRange EditorInspectorRanges::_textYRange(double y)
{
    // y is stored as a fraction; the slider shows it times 100.
    return _sliderRange(-88, 88, y * 100.0);
}
