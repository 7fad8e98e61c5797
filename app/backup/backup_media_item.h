#pragma once

#include "backup/backup_kind.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// One `media_items` row as the backup reads it (tolerantly: a missing value is "" or 0).
struct BackupMediaItem
{
    QString id;
    QString title;
    QString storage_key;
    QString cloud_raw_key;
    qint64 cloud_raw_bytes = 0;
    QString original_raw_key;
    qint64 original_raw_bytes = 0;
    QString original_raw_name;

    static BackupMediaItem fromRow(const QJsonObject &row);

    // `cloud_raw_key` when it is not blank, else `storage_key`; trimmed.
    QString resolvedCloudKey() const;
    // The object a backup of `kind` downloads; "" when the item has none.
    QString keyFor(BackupKind kind) const;
    // The size the row records for that object.
    qint64 recordedBytesFor(BackupKind kind) const;
    // "<id part>_<clean name>": the id's first 8 cleaned characters keep names of different items apart.
    QString backupFileNameFor(BackupKind kind) const;
    // The same with the whole cleaned id, for items whose short names collide within one run.
    QString backupFileNameWithWholeIdFor(BackupKind kind) const;

    // The file names of one run, in list order. Items whose names are equal ignoring case would
    // overwrite (and then "verify") each other's file, so those take their whole id instead.
    static QStringList runFileNames(const QList<BackupMediaItem> &items, BackupKind kind);

    // Name with the characters that no file system takes (and control characters) replaced by
    // "_", trimmed; a name of dots only becomes "" (it would mean this or the parent folder).
    static QString cleanName(const QString &name);
    // The id with every character outside letters, digits, "_" and "-" replaced by "_".
    static QString cleanId(const QString &id);

private:
    QString _fileNameWithIdPart(BackupKind kind, const QString &idPart) const;
};
