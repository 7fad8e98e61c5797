#pragma once

#include "workspace/pc_pending_process_item.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// One source file of the upload workspace: a file the user picked, or an original a phone left
// pending and this PC downloaded (with the phone's recipe and, for a claimed job, the server key).
struct MediaJob
{
    QString file;
    QString thumbnail;  // "" until the rail thumbnail exists
    QString outputFile; // "" until compressed (the source itself for a photo)
    QString status = QStringLiteral("대기");
    double progress = 0;
    bool done = false;
    bool failed = false;
    QString pendingRowId;
    QString existingOriginalRawKey;
    QString pendingStorageKey;
    QString ownerUserId;
    bool fromPhone = false;
    QJsonObject phoneRecipe;
    QDateTime takenAt; // invalid: none given
    QString familyId;
    QString serverKey;
    QString title;           // pending items: the row's title to keep; "" for a picked file
    QString originalRawName; // pending items: the phone's name of the original

    bool hasPhoneRecipe() const { return fromPhone && !phoneRecipe.isEmpty(); }

    static MediaJob fromFile(const QString &path);
    static MediaJob fromPendingItem(const PcPendingProcessItem &item);
};
