#pragma once

#include "editor/editor_enums.h"

#include <QString>
#include <QtGlobal>

// One text or lyric line on a text track, shown while startMs <= t < endMs.
struct TextClip
{
    static constexpr quint32 kBackgroundColor = 0x99000000;

    QString id;
    QString text;
    double startMs = 0;
    double endMs = 0;
    int track = 0;
    bool isLyric = false;
    TextAnimation animation = TextAnimation::fade;
    double fontSize = 34;
    double y = 0.56;
    quint32 color = 0xffffffff;                  // 0xAARRGGBB
    quint32 backgroundColor = kBackgroundColor;  // 0xAARRGGBB
    bool bold = true;
    bool awaitingSync = false; // waiting for a live-sync stamp: left out of display, export and lengths

    bool operator==(const TextClip &) const = default;
};
