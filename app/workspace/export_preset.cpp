/*
 * Holds the fixed preset table, built once on first use, and looks up a row by its preset.
 */
#include "workspace/export_preset.h"

const QList<ExportPresetInfo> &ExportPresetInfo::all()
{
    static const QList<ExportPresetInfo> table{
        {ExportPreset::p720, QStringLiteral("720p"), 720, 96000, 1200000, 2200000},
        {ExportPreset::p1080, QStringLiteral("1080p"), 1080, 128000, 3500000, 6000000},
        {ExportPreset::p1080hq, QStringLiteral("1080p HQ"), 1080, 192000, 10000000, 16000000},
        {ExportPreset::p1440, QStringLiteral("1440p"), 1440, 192000, 14000000, 22000000},
    };
    return table;
}

const ExportPresetInfo &ExportPresetInfo::of(ExportPreset preset)
{
    const QList<ExportPresetInfo> &table = all();
    for (const ExportPresetInfo &info : table)
        if (info.preset == preset)
            return info;
    // An unlisted preset falls back to the second row, 1080p, the same preset as defaultPreset.
    return table.at(1);
}
