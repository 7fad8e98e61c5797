#pragma once

#include "editor/editor_enums.h"

#include <QSet>

// What the timeline has selected, kept with the project.
struct EditorSelection
{
    TimelineSelectionType type = TimelineSelectionType::none;
    int selectedVisual = -1;
    int selectedText = -1;
    int currentMusic = -1;
    QSet<int> selectedTexts;
    QSet<int> selectedVisuals;
    QSet<int> selectedMusic;
    int inspectorTab = 0; // 0 media, 1 lyrics and text, 2 text animation

    bool operator==(const EditorSelection &) const = default;
};
