#pragma once

#include <QList>
#include <QString>

// The four compression presets of the upload workspace, in the order the screen offers them.
enum class ExportPreset
{
    p720,
    p1080,
    p1080hq,
    p1440,
};

// One preset's row of the table: label (also the row's upload_quality), output height and rates.
struct ExportPresetInfo
{
    ExportPreset preset;
    QString label;
    int height;
    qint64 audioBitrate;
    qint64 videoBitrateFloor;
    qint64 videoBitrateCeiling;

    static const ExportPresetInfo &of(ExportPreset preset);
    static const QList<ExportPresetInfo> &all();
    static constexpr ExportPreset defaultPreset = ExportPreset::p1080;
};
