#pragma once

#include "backend/backend_client.h"
#include "core/pc_error.h"
#include "pipeline/pc_upload_api.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <memory>

// A signed-in member with a family of library rows and stored thumbnail JPEGs in the local cloud,
// for the screen suites.
class CloudScreenFamily
{
public:
    explicit CloudScreenFamily(const LocalCloudFixture &cloud)
        : m_cloud(cloud)
    {
        QString email;
        m_client = LocalCloudTestData::newUser(cloud, QStringLiteral("cloudscreen"), &email, &m_userId);
    }

    BackendClient &client() { return *m_client; }
    const QString &familyId() const { return m_familyId; }

    QString newFamily()
    {
        m_familyId = LocalCloudTestData::newFamilyWithOwnerRow(*m_client, QStringLiteral("클라우드 가족"));
        return m_familyId;
    }

    // A main key under the family's feed folder.
    QString key(const QString &name) const { return m_familyId + QStringLiteral("/feed/") + name; }

    // Rows of the family, inserted in one request; each gets the family, the user and defaults for
    // "storage_key" and "media_type".
    QJsonArray insertRows(const QList<QJsonObject> &rows)
    {
        QJsonArray values;
        for (QJsonObject row : rows) {
            row.insert(QStringLiteral("family_id"), m_familyId);
            row.insert(QStringLiteral("user_id"), m_userId);
            if (!row.contains(QStringLiteral("storage_key")))
                row.insert(QStringLiteral("storage_key"),
                           key(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".mp4")));
            if (!row.contains(QStringLiteral("media_type")))
                row.insert(QStringLiteral("media_type"), QStringLiteral("video"));
            values.append(row);
        }
        return BackendTestSupport::await(m_client->from(QStringLiteral("media_items")).insert(values).select().execute());
    }

    // "2024-05-<day>T<hour>:00:00Z": distinct, ordered taken times.
    static QString takenAt(int hoursAfter)
    {
        return QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(hoursAfter) * 3600).toString(Qt::ISODate);
    }

    // A 720 x 540 JPEG: a gradient of `colour` with a lighter disc, like a small photo.
    static QByteArray photoJpeg(const QColor &colour, QSize size = QSize(720, 540))
    {
        QImage image(size, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, size.width(), size.height());
        gradient.setColorAt(0, colour.lighter(130));
        gradient.setColorAt(1, colour.darker(130));
        painter.fillRect(image.rect(), gradient);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour.lighter(160));
        painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.35), size.height() * 0.16, size.height() * 0.16);
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 85);
        return bytes;
    }

    // A flat-coloured JPEG, for reading back painted pixels.
    static QByteArray solidJpeg(const QColor &colour)
    {
        QImage image(720, 540, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 95);
        return bytes;
    }

    // Stores `bytes` under `key` through the storage worker.
    void putObject(const QString &key, const QByteArray &bytes)
    {
        LocalCloudTestData::putObject(m_cloud.workerUrl(), key, bytes);
    }

private:
    const LocalCloudFixture &m_cloud;
    std::unique_ptr<BackendClient> m_client;
    QString m_userId;
    QString m_familyId;
};
