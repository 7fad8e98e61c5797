/*
 * Creates a new signed-in user and a family owned by that user in the local cloud when
 * constructed, then builds and inserts that family's media_items rows. rowFor completes one row
 * with the family, the user and default storage key and media type; insertRows applies it to every
 * generated row and sends all of them in one insert, answering the stored ids in the order
 * returned.
 */
#pragma once

#include "backend/backend_client.h"
#include "core/pc_error.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

#include <functional>
#include <memory>

// A signed-in family member and the family's `media_items` rows in the local cloud.
class CloudTestFamily
{
public:
    // Each instance signs up its own user, so two instances never share a family.
    explicit CloudTestFamily(const LocalCloudFixture &cloud)
    {
        m_client = LocalCloudTestData::newUser(cloud, QStringLiteral("cloud"), &m_email, &m_userId);
        m_familyId = LocalCloudTestData::newFamilyWithOwnerRow(*m_client, QStringLiteral("클라우드 가족"));
    }

    BackendClient &client() { return *m_client; }
    const QString &familyId() const { return m_familyId; }
    const QString &userId() const { return m_userId; }

    // A row of the family: a finished video unless `columns` says otherwise.
    QJsonObject rowFor(QJsonObject columns) const
    {
        // The family and user are always overwritten, even when `columns` already sets them.
        columns.insert(QStringLiteral("family_id"), m_familyId);
        columns.insert(QStringLiteral("user_id"), m_userId);
        // A new UUID per call makes each default storage key unique, as in
        // tavlo/<family>/feed/<uuid>.mp4.
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!columns.contains(QStringLiteral("storage_key")))
            columns.insert(QStringLiteral("storage_key"), QStringLiteral("tavlo/%1/feed/%2.mp4").arg(m_familyId, uuid));
        if (!columns.contains(QStringLiteral("media_type")))
            columns.insert(QStringLiteral("media_type"), QStringLiteral("video"));
        return columns;
    }

    // `count` rows in one request (one statement, so they share one created_at); answers their ids.
    QStringList insertRows(int count, const std::function<QJsonObject(int)> &columns = {})
    {
        QJsonArray rows;
        for (int i = 0; i < count; ++i)
            rows.append(rowFor(columns ? columns(i) : QJsonObject{{QStringLiteral("title"), QStringLiteral("영상 %1").arg(i)}}));
        const QJsonArray stored = BackendTestSupport::await(
            m_client->from(QStringLiteral("media_items")).insert(rows).select(QStringLiteral("id")).execute());
        // A short answer throws; for example, 4 ids back for 5 rows gives "inserted 4 of 5 rows".
        if (stored.size() != count)
            throw PcError(QStringLiteral("inserted %1 of %2 rows").arg(stored.size()).arg(count));
        QStringList ids;
        for (const QJsonValue &row : stored)
            ids << row.toObject().value(QStringLiteral("id")).toString();
        return ids;
    }

private:
    std::unique_ptr<BackendClient> m_client;
    QString m_email;
    QString m_userId;
    QString m_familyId;
};
