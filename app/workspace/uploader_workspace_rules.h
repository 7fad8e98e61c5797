#pragma once

#include "workspace/media_job.h"
#include "workspace/pc_workspace_edit_settings.h"

#include <QString>
#include <QStringList>

#include <array>

// A 4×5 colour matrix: rows red, green, blue, alpha; columns R, G, B, A and an offset in 0..255
// colour units. out_row = sum(row[c] × in_c) + row[4].
using PcPreviewMatrix = std::array<std::array<double, 5>, 4>;

// What the three metric boxes under the preview are built from (read from disk by metricInputFor).
struct PcWorkspaceMetricInput
{
    bool hasJob = false;       // a job is selected
    bool sourceExists = false; // its source file exists
    qint64 sourceBytes = 0;    // the source's size when it exists
    bool hasOutput = false;    // the job has an output file name
    bool outputExists = false; // that output exists
    qint64 outputBytes = 0;    // its size when it exists

    friend bool operator==(const PcWorkspaceMetricInput &, const PcWorkspaceMetricInput &) = default;
};

// Which workspace controls accept input.
struct PcWorkspaceControls
{
    bool pickFiles = false;    // "파일 선택"
    bool startRun = false;     // "압축 시작" and "압축"
    bool railTap = false;      // tapping a rail row
    bool arrows = false;       // the preview's previous/next ArrowButtons
    bool presetChips = false;  // the four preset chips
    bool sliders = false;      // the five FilterSliders
    bool resetFilters = false; // "초기화"

    friend bool operator==(const PcWorkspaceControls &, const PcWorkspaceControls &) = default;
};

// The five filter sliders, in the order the edit panel shows them.
enum class PcWorkspaceSlider {
    brightness,
    saturation,
    contrast,
    warmth,
    sharpness,
};

// The upload workspace's pure rules: texts, the colour preview matrix, thumbnail commands and
// which controls are enabled. No I/O except where a name says it reads the disk.
class UploaderWorkspaceRules
{
public:
    static constexpr int sliderMinimum = -100;
    static constexpr int sliderMaximum = 100;
    static constexpr int sliderSteps = 200;
    static constexpr int refusedHandOverToastMs = 4000;

    // The workspace's size text: B, KB, MB or GB (never TB), 1 decimal below 100.
    static QString _formatBytes(qint64 bytes);

    // The colour preview's approximation of the manual filter chain.
    static PcPreviewMatrix _previewMatrix(const PcWorkspaceEditSettings &settings);
    static PcPreviewMatrix identityMatrix();
    // One 8-bit RGBA pixel through the matrix, each channel rounded and clamped to 0..255.
    static std::array<int, 4> applyMatrix(const PcPreviewMatrix &matrix, const std::array<int, 4> &rgba);

    // Reads the selected job's source and output sizes (job null: no selected job).
    static PcWorkspaceMetricInput metricInputFor(const MediaJob *job);
    // "원본", "결과" and "절감".
    static QString originalMetricText(const PcWorkspaceMetricInput &in);
    static QString resultMetricText(const PcWorkspaceMetricInput &in);
    static QString savingMetricText(const PcWorkspaceMetricInput &in);

    // A slider's value rounded to an integer, "+" in front from 1 up.
    static QString sliderLabel(double value);
    static QString sliderTitle(PcWorkspaceSlider slider);
    static double sliderValue(const PcWorkspaceEditSettings &settings, PcWorkspaceSlider slider);
    static void setSliderValue(PcWorkspaceEditSettings &settings, PcWorkspaceSlider slider, double value);
    // "초기화": all five sliders to 0; the preset stays.
    static PcWorkspaceEditSettings resetFilters(PcWorkspaceEditSettings settings);
    // What a hand-over with processNow starts from: p1080, sliders 10, 20, 0, 0, 0.
    static PcWorkspaceEditSettings processNowSettings();

    static PcWorkspaceControls controlsFor(int jobCount, bool running);

    // The top bar's one status line: n "개 파일 선택됨 · " statusLine with jobs, else statusLine.
    static QString topBarStatus(int jobCount, const QString &statusLine);
    // "1개 파일 선택 완료", n "개 파일 선택 완료".
    static QString pickedStatusLine(int count);
    // A rail row's size: the source size, or "임시파일 정리됨" when the source is gone.
    static QString railSizeText(const MediaJob &job);

    // Files sorted by size, smallest first (stable; a missing file counts 0 bytes).
    static QStringList sortBySize(const QStringList &files);

    // Thumbnails of the rail.
    static QString _thumbnailCleanName(const QString &sourcePath);
    static QString _thumbnailTarget(const QString &tempDir, const QString &sourcePath, qint64 msecsSinceEpoch,
                                    int position);
    static QStringList _thumbnailArguments(const QString &sourcePath, const QString &targetPath);
    // The same without the 1 s seek: the first frame, for clips shorter than a second.
    static QStringList _firstFrameThumbnailArguments(const QString &sourcePath, const QString &targetPath);
};
