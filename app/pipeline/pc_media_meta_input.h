#pragma once

#include <QDateTime>
#include <QString>

// Everything the metadata writer records for one processed video. Texts are trimmed by the writer.
struct PcMediaMetaInput
{
    QString familyId;
    QString userId;
    QString title;
    QString storageKey;
    QString cloudRawKey;
    qint64 cloudRawBytes = 0;
    QString thumbKey;
    QString posterKey;
    QString previewKey;
    QString hlsMasterKey;
    qint64 bytes = 0;
    QDateTime takenAt;
    double durationSec = 0;
    QString uploadQuality;
    QString originalRawKey;
    qint64 originalRawBytes = 0;
    QString originalRawMime;
    QString originalRawName;
    qint64 originalRawWidth = 0;
    qint64 originalRawHeight = 0;
    double originalRawDurationSec = 0;
    qint64 hlsBytes = 0;
    qint64 thumbBytes = 0;
    qint64 previewBytes = 0;
    qint64 posterBytes = 0;
    // Row to update; empty inserts (or merges on the storage key).
    QString existingRowId;
};
