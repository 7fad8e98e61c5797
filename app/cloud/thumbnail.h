#pragma once

#include <QPixmap>
#include <QString>

struct CloudMediaItem;
class CloudThumbnailCache;

// The thumbnail of one library item: which image to show (the thumbnail, else the poster, the
// poster again when the thumbnail fails) and what the cell shows meanwhile.
class Thumbnail
{
public:
    enum class State {
        image,       // pixmap holds the image to draw
        loading,     // not there yet; pixmap may hold the previous image of the cell
        placeholder, // nothing to show: no key, or every key failed
    };

    struct Resolved
    {
        State state = State::placeholder;
        QPixmap pixmap;
        // The key whose image is shown or awaited; empty for the placeholder.
        QString key;
    };

    Thumbnail(const QString &thumbKey, const QString &posterKey);
    explicit Thumbnail(const CloudMediaItem &item);

    // The trimmed thumbnail key when there is one, else the trimmed poster key.
    const QString &primaryKey() const { return m_primary; }
    // The poster when the primary key is the thumbnail and the poster differs from it; else empty.
    const QString &fallbackKey() const { return m_fallback; }

    // The key to load now: the primary until it fails, then the fallback, then none.
    QString currentKey(const CloudThumbnailCache &cache) const;
    // What to draw. `previousKey` is the key the cell showed before (kept while a changed key loads).
    Resolved resolve(CloudThumbnailCache &cache, const QString &previousKey = {}) const;

    bool operator==(const Thumbnail &other) const = default;

private:
    QString m_primary;
    QString m_fallback;
};
