#pragma once

#include "workspace/export_preset.h"
#include "workspace/media_job.h"
#include "workspace/pc_workspace_edit_settings.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The part of the source a job compresses, in seconds.
struct PcTrimWindow
{
    double start = 0;
    double length = 0;

    friend bool operator==(const PcTrimWindow &, const PcTrimWindow &) = default;
};

// How a job's preset, colour filter and trim window are chosen: the workspace's settings for
// local files, the phone's recipe for phone jobs. Pure rules, no I/O.
class MediaJobRules
{
public:
    static ExportPreset _presetForJob(const MediaJob &job, const PcWorkspaceEditSettings &settings);
    // Throws PcError when a recipe value the chain needs is not a number.
    static QString _filterTextForJob(const MediaJob &job, ExportPreset preset, const PcWorkspaceEditSettings &settings);
    static QString _manualFilterText(const PcWorkspaceEditSettings &settings);
    static QString _phoneRecipeFilterText(const MediaJob &job, ExportPreset preset);

    // A missing key or null gives the default (or nothing); any other non-number throws PcError.
    static double _recipeDouble(const MediaJob &job, const QString &key, double fallback);
    static std::optional<double> _recipeNullableDouble(const MediaJob &job, const QString &key);

    static PcTrimWindow _trimWindowForJob(const MediaJob &job, double durationSec);

    // The first yyyyMMdd date in the file's base name, at local midnight; a day past the month's
    // end rolls into the next month.
    static std::optional<QDateTime> _takenAtFromFileName(const QString &path);
};
