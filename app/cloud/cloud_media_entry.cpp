/*
 * Turns a flat list of cloud items into grid entries and gives each entry a stable key.
 * _collapseMediaEntries puts every album photo with a non-blank group id into one entry per group
 * id, gives every other item an entry of its own, and then orders all entries newest first by the
 * cover's sortKey(). identity() depends on isAlbum(), so an album group that ends up with a single
 * photo is keyed like a single item.
 */
#include "cloud/cloud_media_entry.h"

#include <QHash>

#include <algorithm>

bool CloudMediaEntry::isAlbum() const
{
    // A group holding only one photo is not an album, so identity() keys it by the cover's cache
    // identity.
    return items.size() >= 2 && cover().isAlbumPhoto();
}

QString CloudMediaEntry::identity() const
{
    const QString groupId = cover().group_id.trimmed();
    if (isAlbum() && !groupId.isEmpty())
        return QStringLiteral("album-") + groupId;
    return QStringLiteral("single-") + cover().cacheIdentity();
}

QList<CloudMediaEntry> CloudMediaEntry::_collapseMediaEntries(const QList<CloudMediaItem> &items)
{
    QList<CloudMediaEntry> entries;
    QList<CloudMediaEntry> groups;
    // Maps each group id to its position in groups, so groups stay in the order their first photo
    // was seen.
    QHash<QString, qsizetype> groupIndexById;
    for (const CloudMediaItem &item : items) {
        const QString groupId = item.group_id.trimmed();
        if (item.media_type.trimmed() == QLatin1String("album_photo") && !groupId.isEmpty()) {
            auto found = groupIndexById.constFind(groupId);
            if (found == groupIndexById.constEnd()) {
                groupIndexById.insert(groupId, groups.size());
                groups.append(CloudMediaEntry{{item}});
            } else {
                groups[*found].items.append(item);
            }
        } else {
            entries.append(CloudMediaEntry{{item}});
        }
    }
    // The cover becomes the photo with the lowest group_index, and photos with equal indexes keep
    // their arrival order. Groups are appended after the singles, so on equal dates a single comes
    // before an album.
    for (CloudMediaEntry &group : groups) {
        std::stable_sort(group.items.begin(), group.items.end(),
                         [](const CloudMediaItem &a, const CloudMediaItem &b) { return a.group_index < b.group_index; });
        entries.append(std::move(group));
    }
    // Sort by precomputed keys; a stable sort keeps equal dates in the order of first sight, so a
    // reload of the same list never shuffles cards.
    QList<QPair<qint64, qsizetype>> order;
    order.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        order.append({entries.at(i).cover().sortKey(), i});
    // Example: cover keys 5, 9, 5 at indexes 0, 1, 2 give the order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<CloudMediaEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto &entry : order)
        sorted.append(std::move(entries[entry.second]));
    return sorted;
}
