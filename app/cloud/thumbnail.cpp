/*
 * Picks which stored image key a library cell loads and asks the thumbnail cache for its pixmap,
 * moving from the thumbnail key to the poster key once the cache marks one as failed.
 */
#include "cloud/thumbnail.h"

#include "cloud/cloud_media_item.h"
#include "cloud/cloud_thumbnail_cache.h"

Thumbnail::Thumbnail(const QString &thumbKey, const QString &posterKey)
{
    const QString thumb = thumbKey.trimmed();
    const QString poster = posterKey.trimmed();
    m_primary = thumb.isEmpty() ? poster : thumb;
    // Keys are compared after trimming: thumb " a" and poster "a" give primary "a" and no
    // fallback.
    if (!thumb.isEmpty() && !poster.isEmpty() && poster != thumb)
        m_fallback = poster;
}

Thumbnail::Thumbnail(const CloudMediaItem &item)
    : Thumbnail(item.thumb_key, item.poster_key)
{
}

QString Thumbnail::currentKey(const CloudThumbnailCache &cache) const
{
    if (!m_primary.isEmpty() && !cache.hasFailed(m_primary))
        return m_primary;
    if (!m_fallback.isEmpty() && !cache.hasFailed(m_fallback))
        return m_fallback;
    return {};
}

Thumbnail::Resolved Thumbnail::resolve(CloudThumbnailCache &cache, const QString &previousKey) const
{
    Resolved resolved;
    resolved.key = currentKey(cache);
    if (resolved.key.isEmpty())
        return resolved;
    resolved.pixmap = cache.pixmap(resolved.key);
    if (!resolved.pixmap.isNull()) {
        resolved.state = State::image;
        return resolved;
    }
    resolved.state = State::loading;
    // While the new key loads, the cached pixmap of the previous key, if there is one, keeps the
    // cell from going blank.
    if (!previousKey.isEmpty() && previousKey != resolved.key)
        resolved.pixmap = cache.pixmap(previousKey);
    return resolved;
}
