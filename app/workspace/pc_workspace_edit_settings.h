#pragma once

#include "workspace/export_preset.h"

// The workspace's preset and its five filter sliders (each -100..100).
struct PcWorkspaceEditSettings
{
    ExportPreset preset = ExportPresetInfo::defaultPreset;
    double brightness = 10;
    double saturation = 20;
    double contrast = 0;
    double warmth = 0;
    double sharpness = 0;

    friend bool operator==(const PcWorkspaceEditSettings &, const PcWorkspaceEditSettings &) = default;
};
