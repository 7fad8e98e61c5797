#pragma once

#include "cloud/cloud_media_item.h"

#include <QList>
#include <QString>

// One cell of the library grid and one step of the preview: a single item or the visible photos
// of one album. Never empty.
struct CloudMediaEntry
{
    QList<CloudMediaItem> items;

    const CloudMediaItem &cover() const { return items.first(); }
    // At least two items and the cover is an album photo.
    bool isAlbum() const;
    // "album-<group id>" for an album, else "single-<cover's cache identity>": the key of cells
    // and preview pages.
    QString identity() const;

    // Gathers album photos (by group id, ordered by group index) into one entry each and sorts all
    // entries newest first by their first item; equal dates keep the order of first sight.
    static QList<CloudMediaEntry> _collapseMediaEntries(const QList<CloudMediaItem> &items);

    bool operator==(const CloudMediaEntry &other) const = default;
};
