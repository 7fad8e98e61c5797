#pragma once

#include "pipeline/pc_media_meta_input.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

class BackendClient;

// Writes the media_items rows of everything this PC processes and keeps the family's storage
// total (families.storage_bytes) in step after each save.
class PcMediaMetaService
{
public:
    // Columns of a row in the order they are written.
    using Columns = QList<QPair<QString, QJsonValue>>;

    explicit PcMediaMetaService(BackendClient &backend);

    // The saved row.
    QCoro::Task<QJsonObject> upsertVideo(PcMediaMetaInput input);
    // The updated row.
    QCoro::Task<QJsonObject> completePendingPhoto(QString existingRowId, QString familyId, qint64 photoBytes,
                                                  QString originalRawKey, QDateTime takenAt, qint64 thumbBytes,
                                                  QString thumbKey, QString title, QString userId);
    QCoro::Task<void> _recalculateFamilyStorageBytes(QString familyId);

    // The rows as written, for the writes above and for tests.
    static Columns videoRowColumns(const PcMediaMetaInput &input);
    static Columns photoRowColumns(qint64 photoBytes, const QString &originalRawKey, const QDateTime &takenAt,
                                   qint64 thumbBytes, const QString &thumbKey, const QString &title,
                                   const QString &familyId, const QString &userId);
    static QJsonObject toObject(const Columns &columns);
    // The total a set of rows adds up to (the deleted originals and compressed copies left out).
    static qint64 storageBytesOf(const QJsonArray &rows);

private:
    BackendClient &m_backend;
};
