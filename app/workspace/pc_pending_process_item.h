#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

// One downloaded original handed to the upload workspace: the pending media_items row it belongs
// to and, for a claimed server job, this PC's server key.
struct PcPendingProcessItem
{
    QString file;
    QString id;
    QString originalRawKey;
    QString storageKey;
    QString familyId;
    QString serverKey;   // "" for items the cloud library hands over
    QString ownerUserId;
    QJsonObject pcProcessRecipe;
    QDateTime takenAt;   // local time; invalid when the row had none
    QString title;           // the item's title as the family sees it; "" leaves it to the file's name
    QString originalRawName; // the original's name as the phone named it; "" when unknown

    friend bool operator==(const PcPendingProcessItem &, const PcPendingProcessItem &) = default;
};

Q_DECLARE_METATYPE(PcPendingProcessItem)
