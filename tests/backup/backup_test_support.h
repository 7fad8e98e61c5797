/*
 * Test helper that builds one backup scenario in the local cloud. The constructor signs up a fresh
 * user and also opens a service client. newFamily then sets the family that every later row, key
 * and object belongs to. addOriginal stores generated bytes through the storage worker and records
 * them in a `media_items` row. row and objectBytes read that state back, through the service
 * client and the worker, so tests can check what a backup changed.
 */
#pragma once

#include "backend/backend_client.h"
#include "core/pc_error.h"
#include "pipeline/pc_upload_api.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

// A family with stored objects and `media_items` rows in the local cloud, for the backup suites.
class BackupCloudFamily
{
public:
    // Holds the fixture by reference, so the fixture must outlive this object.
    explicit BackupCloudFamily(const LocalCloudFixture &cloud)
        : m_cloud(cloud)
    {
        m_client = LocalCloudTestData::newUser(cloud, QStringLiteral("backup"), &m_email, &m_userId);
        m_service = BackendTestSupport::makeServiceClient(cloud);
    }

    BackendClient &client() { return *m_client; }
    BackendClient &service() { return *m_service; }
    const QString &userId() const { return m_userId; }
    const QString &email() const { return m_email; }

    // A new family of the user; every later row goes into it.
    QString newFamily()
    {
        // Call this before insertRow or addOriginal. Both build rows and keys from m_familyId, and
        // calling this again moves all later rows into the new family.
        m_familyId = LocalCloudTestData::newFamilyWithOwnerRow(*m_client, QStringLiteral("백업 가족"));
        return m_familyId;
    }
    const QString &familyId() const { return m_familyId; }

    // Bytes that differ per object, so that a file copied from the wrong object shows.
    static QByteArray content(const QString &seed, qint64 size)
    {
        QByteArray bytes;
        bytes.reserve(size);
        // Chains SHA-256 over 32-byte blocks. For size 100, four blocks (128 bytes) are appended
        // and then cut to 100. Size 0 gives no bytes, and the same seed always gives the same
        // bytes.
        QByteArray block = QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256);
        while (bytes.size() < size) {
            bytes.append(block);
            block = QCryptographicHash::hash(block, QCryptographicHash::Sha256);
        }
        bytes.truncate(size);
        return bytes;
    }

    // Stores `bytes` under `key` through the storage worker.
    void putObject(const QString &key, const QByteArray &bytes)
    {
        LocalCloudTestData::putObject(m_cloud.workerUrl(), key, bytes);
    }

    // A row of the family with the given columns; answers it as stored.
    QJsonObject insertRow(QJsonObject columns)
    {
        // family_id and user_id always overwrite whatever the caller passed. storage_key and
        // media_type are filled only when absent.
        columns.insert(QStringLiteral("family_id"), m_familyId);
        columns.insert(QStringLiteral("user_id"), m_userId);
        if (!columns.contains(QStringLiteral("storage_key")))
            columns.insert(QStringLiteral("storage_key"), QStringLiteral("%1/feed/%2.mp4").arg(m_familyId, QUuid::createUuid().toString(QUuid::WithoutBraces)));
        if (!columns.contains(QStringLiteral("media_type")))
            columns.insert(QStringLiteral("media_type"), QStringLiteral("video"));
        return LocalCloudTestData::insertOne(*m_client, QStringLiteral("media_items"), columns);
    }

    // An original stored and recorded: the row's id and the object's bytes.
    QJsonObject addOriginal(const QString &name, qint64 size, const QString &takenAt = {}, QString id = {})
    {
        // A fresh UUID in the key keeps two originals with the same name apart. An empty name
        // changes only the key's last part, and the row's original_raw_name stays empty.
        const QString key = QStringLiteral("%1/original/%2/%3").arg(m_familyId, QUuid::createUuid().toString(QUuid::WithoutBraces), name.isEmpty() ? QStringLiteral("raw.bin") : name);
        // Seeding by the key makes each object's bytes distinct.
        const QByteArray bytes = content(key, size);
        putObject(key, bytes);
        QJsonObject row{{QStringLiteral("original_raw_key"), key},
                        {QStringLiteral("original_raw_bytes"), size},
                        {QStringLiteral("original_raw_uploaded"), true},
                        {QStringLiteral("original_raw_name"), name}};
        // Optional columns are left out of the row entirely when empty.
        if (!takenAt.isEmpty())
            row.insert(QStringLiteral("taken_at"), takenAt);
        if (!id.isEmpty())
            row.insert(QStringLiteral("id"), id);
        return insertRow(row);
    }

    QJsonObject row(const QString &id)
    {
        // Reads through the service client rather than the user's client. A missing row throws
        // PcError instead of returning an empty object.
        const auto found = BackendTestSupport::await(m_service->from(QStringLiteral("media_items"))
                                                         .select()
                                                         .eq(QStringLiteral("id"), id)
                                                         .maybeSingle());
        if (!found)
            throw PcError(QStringLiteral("no row ") + id);
        return *found;
    }

    QByteArray objectBytes(const QString &key)
    {
        // The temporary folder lives until return, so the file is read before it is removed.
        QTemporaryDir dir;
        PcUploadApi api(m_cloud.workerUrl());
        const QString path = dir.filePath(QStringLiteral("o"));
        BackendTestSupport::await(api.downloadFile(path, key));
        api.dispose();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private:
    const LocalCloudFixture &m_cloud;
    std::unique_ptr<BackendClient> m_client;
    std::unique_ptr<BackendClient> m_service;
    QString m_userId;
    QString m_email;
    QString m_familyId;
};
