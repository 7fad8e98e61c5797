#pragma once

#include <QString>

struct VisualClip;

// One inspector slider: its range and the value it shows, the value kept inside the range.
struct EditorSliderRange
{
    double minimum = 0;
    double maximum = 1;
    double value = 0;

    bool operator==(const EditorSliderRange &) const = default;
};

// The media inspector's sliders as pure functions: the range and value each slider shows for a
// clip, and the clip value each slider position sets.
class EditorInspectorRanges
{
public:
    // value kept inside [low, high]; when the range is empty (low > high) the upper bound wins.
    // A split's second half near the end of its source has such a range for its end handle:
    // the end then stays at the source end instead of passing it.
    static double _clampUpperWins(double value, double low, double high);

    // The slider's maximum is raised to minimum + 0.001 when it would not exceed the minimum,
    // and the shown value is kept inside the range.
    static EditorSliderRange _sliderRange(double minimum, double maximum, double value);

    // "초" after one decimal below 10 seconds, none from 10.
    static QString _durationLabel(double seconds);
    // Adjustments: one decimal below 10 in magnitude, none from 10.
    static QString _adjustmentLabel(double value);

    // "인 효과 시간" and "아웃 효과 시간" (seconds).
    static EditorSliderRange _transitionDurationRange(const VisualClip &clip, double transitionMs);
    static double _transitionMsFromSeconds(const VisualClip &clip, double seconds);
    // "효과 강도" (percent).
    static EditorSliderRange _effectStrengthRange(const VisualClip &clip);
    static double _effectStrengthFromPercent(double percent);
    // "선택 영상 길이" (video) or "사진 표시 시간" (photo), seconds.
    static EditorSliderRange _durationRange(const VisualClip &clip);
    static double _durationMsFromSeconds(double seconds);
    // "영상 시작 위치" and "영상 끝 위치" (video only), seconds.
    static EditorSliderRange _trimStartRange(const VisualClip &clip);
    static double _trimStartMsFromSeconds(const VisualClip &clip, double seconds);
    static EditorSliderRange _trimEndRange(const VisualClip &clip);
    static double _trimEndMsFromSeconds(const VisualClip &clip, double seconds);

    // The five adjustments: "밝기", "채도", "대비", "따뜻함" -100 .. 100, "불투명도" 0 .. 100.
    static EditorSliderRange _adjustmentRange(double value);
    static EditorSliderRange _opacityRange(double value);

    // The selected text's sliders: "시작 시간" and "끝 시간" in seconds, "글자 크기", and "세로 위치"
    // showing y x 100.
    static EditorSliderRange _textStartRange(double startMs, double projectDurationMs);
    static EditorSliderRange _textEndRange(double startMs, double endMs, double projectDurationMs);
    static EditorSliderRange _textSizeRange(double fontSize);
    static EditorSliderRange _textYRange(double y);

    static constexpr double kMinClipMs = 1000;
    static constexpr double kMaxClipMs = 3600000;
};
