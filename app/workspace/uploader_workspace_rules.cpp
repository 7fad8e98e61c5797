/*
 * Stateless helpers behind the workspace: byte and metric texts, the colour matrix the preview
 * applies for the edit sliders, slider access and clamping, which controls are enabled for a job
 * count and run state, status strings, size ordering, and the names and FFmpeg arguments for rail
 * thumbnails. No helper keeps state between calls. The helpers that check files read the file
 * system each time, so the same job can give other texts once its files are removed.
 */
#include "workspace/uploader_workspace_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

QString UploaderWorkspaceRules::_formatBytes(qint64 bytes)
{
    // Zero and negative sizes both read "0 B".
    if (bytes < 1)
        return QStringLiteral("0 B");
    static const char *const units[] = {"B", "KB", "MB", "GB"};
    // floor(log1024(bytes)) in integers, so exact powers of 1024 never fall one unit short.
    int unit = 0;
    double scale = 1;
    // The scale stops at GB, so 5 TB reads "5120 GB".
    while (unit < 3 && static_cast<double>(bytes) >= scale * 1024) {
        scale *= 1024;
        ++unit;
    }
    const double value = static_cast<double>(bytes) / scale;
    // Values below 100 get one decimal and larger ones none: 1536 gives "1.5 KB", 150000 gives
    // "146 KB", and 5 bytes gives "5.0 B".
    const QString number = value < 100 ? QString::number(value, 'f', 1) : QString::number(value, 'f', 0);
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

PcPreviewMatrix UploaderWorkspaceRules::_previewMatrix(const PcWorkspaceEditSettings &settings)
{
    // Slider values are taken as hundredths. Only a positive sharpness counts, and it also adds a
    // little saturation, contrast and brightness.
    const double sharp = (settings.sharpness > 0 ? settings.sharpness : 0) / 100.0;
    // Saturation and contrast become factors around 1; saturation 20 with no sharpness gives sat =
    // 1.13.
    const double sat = settings.saturation / 100.0 * 0.65 + 1 + 0.1 * sharp;
    const double con = settings.contrast / 100.0 * 0.45 + 1 + 0.18 * sharp;
    const double w = settings.warmth / 100.0 * 0.08;
    // These are the Rec. 709 luma weights times (1 − sat): sat 1 leaves colours unchanged and sat
    // 0 would give grey.
    const double g = 0.213 * (1 - sat);
    const double l = 0.715 * (1 - sat);
    const double o = 0.072 * (1 - sat);
    // Brightness shifts by up to 28 per 100. The (1 − con) × 128 term keeps mid-grey near 128 when
    // contrast changes; con 1.09 gives −11.52.
    const double t = settings.brightness / 100.0 * 28 + (1 - con) * 128 + sharp * 2.5;
    // Rows give output R, G, B, A; columns weigh input R, G, B, A, and the fifth is a constant
    // offset. Warmth scales red up and blue down by up to 8%.
    return PcPreviewMatrix{{
        {(g + sat) * con * (1 + w), l * con, o * con, 0, t},
        {g * con, (l + sat) * con, o * con, 0, t},
        {g * con, l * con, (o + sat) * con * (1 - w), 0, t},
        {0, 0, 0, 1, 0},
    }};
}

PcPreviewMatrix UploaderWorkspaceRules::identityMatrix()
{
    return PcPreviewMatrix{{
        {1, 0, 0, 0, 0},
        {0, 1, 0, 0, 0},
        {0, 0, 1, 0, 0},
        {0, 0, 0, 1, 0},
    }};
}

std::array<int, 4> UploaderWorkspaceRules::applyMatrix(const PcPreviewMatrix &matrix, const std::array<int, 4> &rgba)
{
    std::array<int, 4> out{};
    for (size_t row = 0; row < 4; ++row) {
        // Each output channel is the offset plus the weighted inputs, rounded and clamped to
        // 0–255. The identity matrix leaves (10, 20, 30, 255) unchanged.
        double value = matrix[row][4];
        for (size_t column = 0; column < 4; ++column)
            value += matrix[row][column] * rgba[column];
        out[row] = std::clamp(static_cast<int>(std::lround(value)), 0, 255);
    }
    return out;
}

PcWorkspaceMetricInput UploaderWorkspaceRules::metricInputFor(const MediaJob *job)
{
    PcWorkspaceMetricInput in;
    // No job gives an input with hasJob false, which every metric text shows as "-".
    if (!job)
        return in;
    in.hasJob = true;
    const QFileInfo source(job->file);
    // An empty path counts as missing without asking the file system.
    in.sourceExists = !job->file.isEmpty() && source.isFile();
    in.sourceBytes = in.sourceExists ? source.size() : 0;
    in.hasOutput = !job->outputFile.isEmpty();
    // The output fields are read only when the job names an output file.
    if (in.hasOutput) {
        const QFileInfo output(job->outputFile);
        in.outputExists = output.isFile();
        in.outputBytes = in.outputExists ? output.size() : 0;
    }
    return in;
}

QString UploaderWorkspaceRules::originalMetricText(const PcWorkspaceMetricInput &in)
{
    if (!in.hasJob)
        return QStringLiteral("-");
    return in.sourceExists ? _formatBytes(in.sourceBytes) : QStringLiteral("임시파일 정리됨");
}

QString UploaderWorkspaceRules::resultMetricText(const PcWorkspaceMetricInput &in)
{
    if (!in.hasJob || !in.hasOutput)
        return QStringLiteral("-");
    // An output that was named but no longer exists reads as uploaded.
    return in.outputExists ? _formatBytes(in.outputBytes) : QStringLiteral("업로드 완료");
}

QString UploaderWorkspaceRules::savingMetricText(const PcWorkspaceMetricInput &in)
{
    if (!in.hasJob || !in.hasOutput)
        return QStringLiteral("-");
    if (!in.sourceExists || !in.outputExists)
        return QStringLiteral("정리 완료");
    // An empty source file would divide by zero, so it shows "-".
    if (in.sourceBytes <= 0)
        return QStringLiteral("-");
    // A 200 MB source and a 50 MB output give "75.0% 감소"; a larger output gives a negative
    // percent.
    const double percent = static_cast<double>(in.sourceBytes - in.outputBytes) / in.sourceBytes * 100;
    return QString::number(percent, 'f', 1) + QStringLiteral("% 감소");
}

QString UploaderWorkspaceRules::sliderLabel(double value)
{
    // The value is rounded first: 12.4 gives "+12", 0 gives "0" and −3 gives "-3", its sign coming
    // from the number.
    const QString number = QString::number(std::lround(value));
    return value >= 1 ? QLatin1Char('+') + number : number;
}

QString UploaderWorkspaceRules::sliderTitle(PcWorkspaceSlider slider)
{
    switch (slider) {
    case PcWorkspaceSlider::brightness:
        return QStringLiteral("밝기");
    case PcWorkspaceSlider::saturation:
        return QStringLiteral("채도");
    case PcWorkspaceSlider::contrast:
        return QStringLiteral("대비");
    case PcWorkspaceSlider::warmth:
        return QStringLiteral("따뜻함");
    case PcWorkspaceSlider::sharpness:
        return QStringLiteral("선명도");
    }
    // Reached only for a value outside the five enumerators, which gets an empty title.
    return QString();
}

namespace {

// Where one slider's value lives in the settings.
double PcWorkspaceEditSettings::*sliderMember(PcWorkspaceSlider slider)
{
    switch (slider) {
    case PcWorkspaceSlider::brightness:
        return &PcWorkspaceEditSettings::brightness;
    case PcWorkspaceSlider::saturation:
        return &PcWorkspaceEditSettings::saturation;
    case PcWorkspaceSlider::contrast:
        return &PcWorkspaceEditSettings::contrast;
    case PcWorkspaceSlider::warmth:
        return &PcWorkspaceEditSettings::warmth;
    case PcWorkspaceSlider::sharpness:
        return &PcWorkspaceEditSettings::sharpness;
    }
    // A value outside the five enumerators falls back to brightness.
    return &PcWorkspaceEditSettings::brightness;
}

// The five sliders resetFilters walks through.
constexpr PcWorkspaceSlider kSliders[] = {PcWorkspaceSlider::brightness, PcWorkspaceSlider::saturation,
                                          PcWorkspaceSlider::contrast, PcWorkspaceSlider::warmth,
                                          PcWorkspaceSlider::sharpness};

} // namespace

double UploaderWorkspaceRules::sliderValue(const PcWorkspaceEditSettings &settings, PcWorkspaceSlider slider)
{
    return settings.*sliderMember(slider);
}

void UploaderWorkspaceRules::setSliderValue(PcWorkspaceEditSettings &settings, PcWorkspaceSlider slider, double value)
{
    // Writes are clamped to sliderMinimum…sliderMaximum; sliderValue reads the stored value as it
    // is.
    settings.*sliderMember(slider) = std::clamp<double>(value, sliderMinimum, sliderMaximum);
}

PcWorkspaceEditSettings UploaderWorkspaceRules::resetFilters(PcWorkspaceEditSettings settings)
{
    // Only the five sliders become 0; the preset is kept.
    for (const PcWorkspaceSlider slider : kSliders)
        settings.*sliderMember(slider) = 0;
    return settings;
}

PcWorkspaceEditSettings UploaderWorkspaceRules::processNowSettings()
{
    // The defaults of a fresh workspace: p1080 and the sliders 10, 20, 0, 0, 0.
    return PcWorkspaceEditSettings{ExportPreset::p1080, 10, 20, 0, 0, 0};
}

PcWorkspaceControls UploaderWorkspaceRules::controlsFor(int jobCount, bool running)
{
    PcWorkspaceControls controls;
    controls.pickFiles = !running;
    // Starting needs at least one job and no run. The arrows depend only on the count, so they
    // stay enabled during a run.
    controls.startRun = jobCount > 0 && !running;
    controls.railTap = !running;
    controls.arrows = jobCount > 1;
    controls.presetChips = !running;
    controls.sliders = !running;
    controls.resetFilters = !running;
    return controls;
}

QString UploaderWorkspaceRules::topBarStatus(int jobCount, const QString &statusLine)
{
    // 3 jobs and "대기 중" give "3개 파일 선택됨 · 대기 중"; with no jobs the status line alone is shown.
    if (jobCount > 0)
        return QString::number(jobCount) + QStringLiteral("개 파일 선택됨 · ") + statusLine;
    return statusLine;
}

QString UploaderWorkspaceRules::pickedStatusLine(int count)
{
    if (count == 1)
        return QStringLiteral("1개 파일 선택 완료");
    return QString::number(count) + QStringLiteral("개 파일 선택 완료");
}

QString UploaderWorkspaceRules::railSizeText(const MediaJob &job)
{
    const QFileInfo source(job.file);
    // Uses the same missing-file rule as originalMetricText, so the rail and the metrics agree.
    if (job.file.isEmpty() || !source.isFile())
        return QStringLiteral("임시파일 정리됨");
    return _formatBytes(source.size());
}

QStringList UploaderWorkspaceRules::sortBySize(const QStringList &files)
{
    QList<std::pair<qint64, QString>> sized;
    sized.reserve(files.size());
    for (const QString &file : files) {
        const QFileInfo info(file);
        // Files that are missing or not regular files count as 0 bytes and sort first. The stable
        // sort keeps the given order among equal sizes.
        sized.append({info.isFile() ? info.size() : 0, file});
    }
    std::stable_sort(sized.begin(), sized.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList sorted;
    sorted.reserve(sized.size());
    for (const auto &entry : sized)
        sorted.append(entry.second);
    return sorted;
}

QString UploaderWorkspaceRules::_thumbnailCleanName(const QString &sourcePath)
{
    // Keeps ASCII letters, digits, Hangul syllables, "_" and "-"; every other character becomes
    // "_".
    static const QRegularExpression unsafe(QStringLiteral("[^a-zA-Z0-9가-힣_-]"));
    // Without folder and extension: only the last suffix goes ("a.b.mp4" keeps "a.b").
    const QString fileName = QFileInfo(sourcePath).fileName();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a name that starts with its only dot, such as ".clip", whole; "my clip.mp4"
    // becomes "my_clip".
    QString name = dot > 0 ? fileName.left(dot) : fileName;
    return name.replace(unsafe, QStringLiteral("_"));
}

QString UploaderWorkspaceRules::_thumbnailTarget(const QString &tempDir, const QString &sourcePath,
                                                 qint64 msecsSinceEpoch, int position)
{
    // The time in milliseconds and the position keep thumbnails of same-named sources apart, as in
    // tavlo_thumb_my_clip_<msecs>_2.jpg.
    return QDir(tempDir).filePath(QStringLiteral("tavlo_thumb_") + _thumbnailCleanName(sourcePath) + QLatin1Char('_') +
                                  QString::number(msecsSinceEpoch) + QLatin1Char('_') + QString::number(position) +
                                  QStringLiteral(".jpg"));
}

QStringList UploaderWorkspaceRules::_thumbnailArguments(const QString &sourcePath, const QString &targetPath)
{
    // Seeks 1 s in before opening the input, writes one frame scaled to 420 px wide with the
    // height following the aspect ratio, at JPEG quality 4, and -y overwrites any existing target.
    return {QStringLiteral("-y"),
            QStringLiteral("-ss"),
            QStringLiteral("00:00:01"),
            QStringLiteral("-i"),
            sourcePath,
            QStringLiteral("-frames:v"),
            QStringLiteral("1"),
            QStringLiteral("-vf"),
            QStringLiteral("scale=420:-1"),
            QStringLiteral("-q:v"),
            QStringLiteral("4"),
            targetPath};
}

QStringList UploaderWorkspaceRules::_firstFrameThumbnailArguments(const QString &sourcePath, const QString &targetPath)
{
    QStringList arguments = _thumbnailArguments(sourcePath, targetPath);
    // Removing entries 1 and 2, "-ss" and "00:00:01", takes the first frame instead; this depends
    // on the order _thumbnailArguments builds.
    arguments.remove(1, 2);
    return arguments;
}
