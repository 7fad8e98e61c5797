#pragma once

#include "pipeline/pc_upload_keys.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

// Builds the object keys of one video. Stateless; instance() is the one constant object callers share.
class PcKeyBuilder
{
public:
    static const PcKeyBuilder &instance();

    // Keys for a video first uploaded from this PC: the date folder is takenAt in local time and the
    // base name carries the current time, so a retry gets new keys.
    PcUploadKeys buildVideoKeys(const QString &familyId, const QString &originalFile, const QDateTime &takenAt) const;
    // The same with the clock and the time zone given (tests, and callers that already hold them).
    PcUploadKeys buildVideoKeys(const QString &familyId, const QString &originalFile, const QDateTime &takenAt,
                                qint64 nowMsSinceEpoch, const QTimeZone &zone) const;

    // Keys for a video whose original a phone already stored; date folder and base name come from the
    // pending row's storage key. Throws PcError on a key that does not fit the layout.
    PcUploadKeys buildVideoKeysFromPending(const QString &familyId, const QString &existingOriginalRawKey,
                                           const QString &pendingStorageKey) const;

    // A file name without extension made safe for a key: letters, digits, Hangul syllables, ".", "_", "-".
    static QString _safeName(const QString &name);

    // "yyyy-MM-dd" of takenAt in the given zone.
    static QString dateFolder(const QDateTime &takenAt, const QTimeZone &zone);

    // The key of a pending photo's thumbnail: the original's key without extension + "_thumb.jpg".
    static QString photoThumbKey(const QString &originalKey);

    // The seven keys from their parts, by the shared layout.
    static PcUploadKeys keysFor(const QString &familyId, const QString &date, const QString &baseName,
                                const QString &originalRawKey);
};
