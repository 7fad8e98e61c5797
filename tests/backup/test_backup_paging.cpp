#include "backup/backup_controller.h"

#include "backup_test_support.h"

#include <QSet>
#include <QtTest>

using BackendTestSupport::await;

// The list of a backup against a server that caps every select at 3 rows, as the hosted service
// caps them at 1000: every row still arrives, once, in order.
class TestBackupPaging : public QObject
{
    Q_OBJECT

private:
    LocalCloudFixture m_cloud;
    std::unique_ptr<BackupCloudFamily> m_family;

private slots:
    void initTestCase()
    {
        LocalCloudFixture::Options options;
        options.testFaults = true;
        options.extraArguments = {QStringLiteral("--max-rows"), QStringLiteral("3")};
        QVERIFY2(m_cloud.start(options), qPrintable(m_cloud.errorText()));
        m_family = std::make_unique<BackupCloudFamily>(m_cloud);
        m_family->newFamily();
    }

    void everyRowArrivesInOrder()
    {
        // Equal times and missing times: the id tiebreak and nulls-last order decide.
        const QStringList times{QStringLiteral("2024-01-01T00:00:00Z"), QStringLiteral("2023-01-01T00:00:00Z"),
                                QString(), QStringLiteral("2023-01-01T00:00:00Z"), QStringLiteral("2022-01-01T00:00:00Z"),
                                QString(), QStringLiteral("2023-01-01T00:00:00Z"), QStringLiteral("2025-01-01T00:00:00Z")};
        QList<QPair<QString, QString>> expected; // (time or "~" for none, id)
        for (int i = 0; i < times.size(); ++i) {
            QJsonObject row{{QStringLiteral("cloud_raw_key"), QStringLiteral("k/%1.mp4").arg(i)}};
            if (!times.at(i).isEmpty())
                row.insert(QStringLiteral("taken_at"), times.at(i));
            const QJsonObject stored = m_family->insertRow(row);
            expected.append({times.at(i).isEmpty() ? QStringLiteral("~") : times.at(i),
                             stored.value(QStringLiteral("id")).toString()});
        }
        std::sort(expected.begin(), expected.end());

        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
        BackupController backup(m_family->client(), m_cloud.workerUrl(), m_family->familyId());
        const QList<BackupMediaItem> items = await(backup._fetchItems(BackupKind::compressed));
        QStringList ids;
        for (const BackupMediaItem &item : items)
            ids << item.id;
        QStringList expectedIds;
        for (const auto &pair : expected)
            expectedIds << pair.second;
        QCOMPARE(ids, expectedIds);

        int selects = 0;
        for (const QJsonValue &entry : BackendTestSupport::faultLog(m_cloud.backendUrl())) {
            if (entry.toObject().value(QStringLiteral("path")).toString() == QLatin1String("/rest/v1/media_items"))
                ++selects;
        }
        // 3 + 3 + 2 rows, then the empty page that ends the list.
        QCOMPARE(selects, 4);
    }
};

QTEST_GUILESS_MAIN(TestBackupPaging)
#include "test_backup_paging.moc"
