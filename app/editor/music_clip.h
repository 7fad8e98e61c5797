#pragma once

#include <QString>
#include <QtGlobal>

// One playlist entry; the playlist plays back to back from project time 0.
struct MusicClip
{
    QString id;
    QString file;
    qint64 durationMs = 0; // 0 when probing failed

    bool operator==(const MusicClip &) const = default;
};
