/*
 * Turns a job and the panel's edit settings into encoder inputs: a preset, a comma-joined filter
 * chain, a trim window and a capture date taken from the file name. A job with a phone recipe
 * takes its preset, colour and trim from that recipe, while any other job uses the panel's
 * settings and the whole duration. Recipe numbers go through one reader that treats a missing or
 * null key as absent and throws PcError on any other non-number.
 */
#include "workspace/media_job_rules.h"

#include "core/pc_error.h"
#include "core/pc_number_format.h"
#include "core/pc_value_reader.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

QString fixed(double value, int digits)
{
    return PcNumberFormat::toFixed(value, digits);
}

// Renders a recipe value for the error text: strings in double quotes, booleans as words, objects
// and arrays as compact JSON, and any other kind as ?.
QString jsonText(const QJsonValue &value)
{
    if (value.isString())
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QStringLiteral("?");
}

} // namespace

ExportPreset MediaJobRules::_presetForJob(const MediaJob &job, const PcWorkspaceEditSettings &settings)
{
    if (!job.hasPhoneRecipe())
        return settings.preset;
    // Spaces and underscores are removed after lowercasing, so "1080 HQ" and "1080_hq" both become
    // 1080hq; any unmatched text, 1080 and 1080p included, yields p1080.
    QString text = PcValueReader::asString(job.phoneRecipe.value(QStringLiteral("uploadPreset"))).toLower();
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char('_'));
    if (text == QStringLiteral("720") || text == QStringLiteral("720p"))
        return ExportPreset::p720;
    if (text == QStringLiteral("1080hq") || text == QStringLiteral("1080phq"))
        return ExportPreset::p1080hq;
    if (text == QStringLiteral("1440") || text == QStringLiteral("1440p"))
        return ExportPreset::p1440;
    return ExportPreset::p1080;
}

QString MediaJobRules::_filterTextForJob(const MediaJob &job, ExportPreset preset,
                                         const PcWorkspaceEditSettings &settings)
{
    if (job.hasPhoneRecipe())
        return _phoneRecipeFilterText(job, preset);
    return _manualFilterText(settings);
}

QString MediaJobRules::_manualFilterText(const PcWorkspaceEditSettings &settings)
{
    QStringList chain;
    chain << QStringLiteral("scale=-2:") + QString::number(ExportPresetInfo::of(settings.preset).height);

    // Each slider's -100..100 maps linearly: brightness to -0.12..0.12, saturation to 0.35..1.65
    // and contrast to 0.55..1.45. For example, saturation 50 gives 0.5 * 0.65 + 1 = 1.325.
    const double brightness = settings.brightness / 100.0 * 0.12;
    const double saturation = settings.saturation / 100.0 * 0.65 + 1.0;
    const double contrast = settings.contrast / 100.0 * 0.45 + 1.0;
    chain << QStringLiteral("eq=brightness=") + fixed(brightness, 3) + QStringLiteral(":saturation=") +
                 fixed(saturation, 3) + QStringLiteral(":contrast=") + fixed(contrast, 3);

    // Values within ±1 add no filter; warmth 50 gives w = 0.04, so red is scaled by 1.040 and blue
    // by 0.960.
    if (std::fabs(settings.warmth) > 1) {
        const double w = settings.warmth / 100.0 * 0.08;
        chain << QStringLiteral("colorchannelmixer=rr=") + fixed(1.0 + w, 3) + QStringLiteral(":bb=") +
                     fixed(1.0 - w, 3);
    }
    // Positive sharpness sharpens with an unsharp amount of 0.35..1.20, and negative sharpness
    // blurs with a boxblur radius of 1..3; sharpness -50 gives radius 2.00.
    if (std::fabs(settings.sharpness) > 1) {
        if (settings.sharpness > 0)
            chain << QStringLiteral("unsharp=5:5:") + fixed(settings.sharpness / 100.0 * 0.85 + 0.35, 2) +
                         QStringLiteral(":5:5:0.0");
        else
            chain << QStringLiteral("boxblur=") + fixed(std::fabs(settings.sharpness) / 100.0 * 2.0 + 1.0, 2) +
                         QStringLiteral(":1");
    }
    return chain.join(QLatin1Char(','));
}

QString MediaJobRules::_phoneRecipeFilterText(const MediaJob &job, ExportPreset preset)
{
    const double lift = _recipeDouble(job, QStringLiteral("lift"), 0.012);
    const double s = std::clamp(_recipeDouble(job, QStringLiteral("saturation"), 1.13), 0.7, 2.0);
    // "warmth" only stands in for a missing "contrast".
    const std::optional<double> contrast = _recipeNullableDouble(job, QStringLiteral("contrast"));
    const double c = std::clamp(contrast ? *contrast : _recipeDouble(job, QStringLiteral("warmth"), 1.06), 0.8, 1.35);

    // With the defaults lift 0.012 and contrast 1.06, l = 6.24 and e = 6.24 - 0.06 * 128 = -1.44,
    // which is written as -1.4 in the lut.
    const double l = std::clamp(lift * 520.0, 0.0, 72.0);
    const double e = std::clamp(l + (1.0 - c) * 128.0, -80.0, 96.0);

    // A saturation matrix built on weights that sum to 1 and scaled by c: each row sums to c, so a
    // grey pixel changes only by the contrast factor.
    const double rest = 1.0 - s;
    const double rr = (0.213 * rest + s) * c;
    const double rg = 0.715 * rest * c;
    const double rb = 0.072 * rest * c;
    const double gr = 0.213 * rest * c;
    const double gg = (0.715 * rest + s) * c;
    const double gb = 0.072 * rest * c;
    const double br = 0.213 * rest * c;
    const double bg = 0.715 * rest * c;
    const double bb = (0.072 * rest + s) * c;

    const QString offset = fixed(e, 1);
    // The commas inside clip() are backslash-escaped so that joining the chain with commas does
    // not split the expression into separate filters.
    const QString clip = QStringLiteral("clip(val+") + offset + QStringLiteral("\\,0\\,255)");
    QStringList chain;
    chain << QStringLiteral("scale=-2:") + QString::number(ExportPresetInfo::of(preset).height);
    chain << QStringLiteral("format=rgba");
    chain << QStringLiteral("colorchannelmixer=rr=") + fixed(rr, 4) + QStringLiteral(":rg=") + fixed(rg, 4) +
                 QStringLiteral(":rb=") + fixed(rb, 4) + QStringLiteral(":gr=") + fixed(gr, 4) +
                 QStringLiteral(":gg=") + fixed(gg, 4) + QStringLiteral(":gb=") + fixed(gb, 4) +
                 QStringLiteral(":br=") + fixed(br, 4) + QStringLiteral(":bg=") + fixed(bg, 4) +
                 QStringLiteral(":bb=") + fixed(bb, 4);
    chain << QStringLiteral("lutrgb=r=") + clip + QStringLiteral(":g=") + clip + QStringLiteral(":b=") + clip;
    chain << QStringLiteral("format=yuv420p");
    return chain.join(QLatin1Char(','));
}

double MediaJobRules::_recipeDouble(const MediaJob &job, const QString &key, double fallback)
{
    return _recipeNullableDouble(job, key).value_or(fallback);
}

std::optional<double> MediaJobRules::_recipeNullableDouble(const MediaJob &job, const QString &key)
{
    const QJsonValue value = job.phoneRecipe.value(key);
    // A missing or null key counts as absent; any other non-number, such as the string "1.1",
    // throws PcError naming the key and the value.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble())
        throw PcError(QStringLiteral("레시피 값 변환 실패: \"%1\" 값 %2은(는) 숫자가 아닙니다.").arg(key, jsonText(value)));
    return value.toDouble();
}

PcTrimWindow MediaJobRules::_trimWindowForJob(const MediaJob &job, double durationSec)
{
    // A negative duration counts as 0. Start is clamped into the duration and end between start
    // and duration. The second value is a length of at least 0.1 s, so a duration of 10 with
    // trimStartSec 12 gives {10, 0.1}.
    const double d = std::max(durationSec, 0.0);
    if (!job.hasPhoneRecipe())
        return {0.0, d};
    const double start = std::clamp(_recipeDouble(job, QStringLiteral("trimStartSec"), 0.0), 0.0, d);
    const std::optional<double> trimEnd = _recipeNullableDouble(job, QStringLiteral("trimEndSec"));
    const double end = trimEnd ? std::clamp(*trimEnd, start, d) : d;
    return {start, std::max(end - start, 0.1)};
}

std::optional<QDateTime> MediaJobRules::_takenAtFromFileName(const QString &path)
{
    // Takes the first 20YYMMDD run in the name without its last extension; VID_20240131_x.mp4
    // gives 2024-01-31 at local midnight.
    static const QRegularExpression pattern(QStringLiteral("(20\\d{2})(\\d{2})(\\d{2})"));
    const QRegularExpressionMatch match = pattern.match(QFileInfo(path).completeBaseName());
    if (!match.hasMatch())
        return std::nullopt;
    const int year = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    // Building the date from the first of the month plus day - 1 rolls an out-of-month day over,
    // so 20240431 gives 2024-05-01.
    const QDate date = QDate(year, month, 1).addDays(day - 1);
    return QDateTime(date, QTime(0, 0), Qt::LocalTime);
}
