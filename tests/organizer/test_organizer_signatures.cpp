/*
 * Checks which local videos the organizer marks as already uploaded, using real `media_items` rows
 * in a local cloud started once for the class. Each test seeds a fresh family with one insert,
 * writes sized files into a temporary folder, and builds a controller for that family with
 * thumbnails off. It then awaits folder registration or a scan. The backend logs requests, and
 * signatureSelects picks out the paging queries. Checks on that log expect it to hold only
 * requests made after the test's own setFaultRules call.
 */
#include "organizer/pc_media_organizer_controller.h"

#include "backend/backend_client.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "organizer_test_support.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>
#include <QtTest>

#include <memory>

using BackendTestSupport::await;
using OrganizerTestSupport::writeFile;

namespace {

QJsonObject row(const QJsonObject &columns, const QString &familyId, const QString &userId)
{
    // The family, owner, media type and a fresh storage key under "<family>/feed/" are filled in.
    // This keeps rows unique while each test states only the columns it cares about.
    QJsonObject full = columns;
    full.insert(QStringLiteral("family_id"), familyId);
    full.insert(QStringLiteral("user_id"), userId);
    full.insert(QStringLiteral("media_type"), QStringLiteral("video"));
    full.insert(QStringLiteral("storage_key"), familyId + QStringLiteral("/feed/") +
                                                   QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                                   QStringLiteral(".mp4"));
    return full;
}

// The select requests of `media_items` the local cloud saw, as their query items.
QList<QUrlQuery> signatureSelects(const QString &backendUrl)
{
    QList<QUrlQuery> selects;
    for (const QJsonValue &entry : BackendTestSupport::faultLog(backendUrl)) {
        const QJsonObject request = entry.toObject();
        // Only GETs of the media_items path count, so seeding inserts and family setup in the log
        // are skipped.
        if (request.value(QStringLiteral("method")).toString() == QLatin1String("GET") &&
            request.value(QStringLiteral("path")).toString() == QLatin1String("/rest/v1/media_items"))
            selects.append(QUrlQuery(request.value(QStringLiteral("query")).toString()));
    }
    return selects;
}

} // namespace

// Which local videos count as already in the family's cloud, read from real `media_items` rows of
// the local cloud.
class TestOrganizerSignatures : public QObject
{
    Q_OBJECT

private:
    // Runs for the whole class; m_client is signed in as m_userId, who owns every seeded row.
    LocalCloudFixture m_cloud;
    std::unique_ptr<BackendClient> m_client;
    QString m_userId;

    // Creates a family owned by the test user and inserts all rows in one request. It throws when
    // fewer rows come back than were sent, so no test runs on a partly seeded family. An empty
    // list gives a family with no media rows.
    QString newFamily(const QList<QJsonObject> &columns)
    {
        const QString familyId = LocalCloudTestData::newFamilyWithOwnerRow(*m_client, QStringLiteral("정리 가족"));
        QJsonArray rows;
        for (const QJsonObject &entry : columns)
            rows.append(row(entry, familyId, m_userId));
        // One insert for all rows.
        const QJsonArray stored =
            await(m_client->from(QStringLiteral("media_items")).insert(rows).select(QStringLiteral("id")).execute());
        if (stored.size() != rows.size())
            throw PcError(QStringLiteral("seeded %1 of %2 rows").arg(stored.size()).arg(rows.size()));
        return familyId;
    }

private slots:
    void initTestCase()
    {
        LocalCloudFixture::Options options;
        // Turned on so later tests can inject failures and read the request log through the
        // backend.
        options.testFaults = true;
        QVERIFY2(m_cloud.start(options), qPrintable(m_cloud.errorText()));
        QString email;
        m_client = LocalCloudTestData::newUser(m_cloud, QStringLiteral("organizer"), &email, &m_userId);
    }

    // Each case pairs a file and size with its seeded row. The marks follow the rules suite: a
    // name match at equal size; a stem match at cloud_raw_bytes rather than bytes; bytes when
    // cloud_raw_bytes is 0; no mark for deleted originals or copies; and stem matching across
    // extensions, as in ".avi" against ".mp4".
    void marksFollowTheRows()
    {
        struct Case
        {
            QString file;
            qint64 size;
            QJsonObject columns; // the row seeded for it (none when empty)
            bool uploaded;
        };
        const QList<Case> cases{
            {"clip.MP4", 12345, {{"original_raw_name", "Clip.mp4"}, {"original_raw_bytes", 12345}}, true},
            {"other.mp4", 12345, {{"original_raw_name", "Other.mp4"}, {"original_raw_bytes", 12346}}, false},
            {"trip.mov", 500, {{"title", "Trip.compressed.mp4"}, {"cloud_raw_bytes", 500}, {"bytes", 999}}, true},
            {"trip-size.mov", 999, {{"title", "trip-size"}, {"cloud_raw_bytes", 500}, {"bytes", 999}}, false},
            {"fallback.mp4", 900, {{"title", "fallback"}, {"cloud_raw_bytes", 0}, {"bytes", 900}}, true},
            {"gone-original.mp4",
             700,
             {{"original_raw_name", "gone-original.mp4"}, {"original_raw_bytes", 700}, {"original_raw_deleted", true}},
             false},
            {"gone-copy.mp4",
             800,
             {{"title", "gone-copy"}, {"cloud_raw_bytes", 800}, {"cloud_raw_deleted", true}},
             false},
            // Sizes written as text land as numbers; both forms are read (text and reals: the rules suite).
            {"text-size.mkv", 321, {{"original_raw_name", "text-size.mkv"}, {"original_raw_bytes", "321"}}, true},
            {"stem-of-original.avi",
             55,
             {{"original_raw_name", "stem-of-original.mp4"}, {"original_raw_bytes", 55}},
             true},
            {"no-row.mp4", 10, {}, false},
        };
        QList<QJsonObject> rows;
        for (const Case &entry : cases) {
            if (!entry.columns.isEmpty())
                rows.append(entry.columns);
        }
        const QString familyId = newFamily(rows);

        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("videos"));
        for (const Case &entry : cases)
            writeFile(folder + QLatin1Char('/') + entry.file, entry.size);
        auto controller = OrganizerTestSupport::makeController(dir, m_client.get(), familyId);
        controller->setThumbnailsEnabled(false);
        await(controller->_registerFolders({folder}));
        // All ten files are listed, including the one with no row.
        QCOMPARE(controller->items().size(), cases.size());
        for (const Case &entry : cases) {
            const auto item = controller->itemAt(folder + QLatin1Char('/') + entry.file);
            QVERIFY2(item, qPrintable(entry.file));
            QVERIFY2(item->uploaded == entry.uploaded, qPrintable(entry.file));
        }
        // Five of the ten cases expect a mark, and five do not.
        QCOMPARE(controller->uploadedCount(), 5);
        QCOMPARE(controller->newCount(), 5);
        // New items first.
        QVERIFY(!controller->items().at(4).uploaded);
        // With five new items sorted first, index 4 is the last new one and index 5 the first
        // uploaded.
        QVERIFY(controller->items().at(5).uploaded);

        // Another family's rows never count.
        auto stranger = OrganizerTestSupport::makeController(dir, m_client.get(), newFamily({}));
        stranger->setThumbnailsEnabled(false);
        // The stranger's family has no rows, so all ten files stay new even though the other
        // family holds matching rows.
        await(stranger->_scanFolder(folder));
        QCOMPARE(stranger->items().size(), cases.size());
        QCOMPARE(stranger->uploadedCount(), 0);
    }

    void pagesAreOrderedByIdAndReadToTheEnd()
    {
        QList<QJsonObject> rows;
        // The zero-padded ids sort in the same order as i. Each row gives a name and a stem
        // signature, hence 5000 signatures.
        for (int i = 0; i < 2500; ++i) {
            QJsonObject columns{{"id", QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
                                {"original_raw_name", QStringLiteral("seed-%1.mp4").arg(i)},
                                {"original_raw_bytes", 1000 + i}};
            rows.append(columns);
        }
        const QString familyId = newFamily(rows);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("late"));
        // Row 2,400 in id order: only a list read past its second page finds it.
        writeFile(folder + QStringLiteral("/seed-2400.mp4"), 3400);
        // Its stem and size both differ from every seeded row, so only an exact match marks a
        // file.
        writeFile(folder + QStringLiteral("/seed-2400-other.mp4"), 3401);
        auto controller = OrganizerTestSupport::makeController(dir, m_client.get(), familyId);
        controller->setThumbnailsEnabled(false);

        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
        const QSet<QString> signatures = await(controller->_loadUploadedSignatures());
        QCOMPARE(signatures.size(), 5000);
        const QList<QUrlQuery> selects = signatureSelects(m_cloud.backendUrl());
        QStringList offsets;
        // Every select must carry the same order, page size and family filter; only the offset
        // moves.
        for (const QUrlQuery &query : selects) {
            QCOMPARE(query.queryItemValue(QStringLiteral("order")), QStringLiteral("id.asc"));
            QCOMPARE(query.queryItemValue(QStringLiteral("limit")), QStringLiteral("1000"));
            QCOMPARE(query.queryItemValue(QStringLiteral("family_id")), QStringLiteral("eq.") + familyId);
            offsets << query.queryItemValue(QStringLiteral("offset"));
        }
        // Three pages of rows, then the empty page that ends the list.
        QCOMPARE(offsets, (QStringList{"0", "1000", "2000", "2500"}));

        await(controller->_registerFolders({folder}));
        QVERIFY(controller->itemAt(folder + QStringLiteral("/seed-2400.mp4"))->uploaded);
        QVERIFY(!controller->itemAt(folder + QStringLiteral("/seed-2400-other.mp4"))->uploaded);
    }

    void aFailedPageFailsTheScan()
    {
        QList<QJsonObject> rows;
        // With 1200 rows, a second page of 1000 is needed, and that is the request the rule
        // breaks.
        for (int i = 0; i < 1200; ++i)
            rows.append(
                QJsonObject{{"original_raw_name", QStringLiteral("p-%1.mp4").arg(i)}, {"original_raw_bytes", 10 + i}});
        const QString familyId = newFamily(rows);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("fails"));
        writeFile(folder + QStringLiteral("/p-0.mp4"), 10);
        writeFile(folder + QStringLiteral("/fresh.mp4"), 11);
        auto controller = OrganizerTestSupport::makeController(dir, m_client.get(), familyId);
        controller->setThumbnailsEnabled(false);
        OrganizerTestSupport::ToastLog toasts;
        toasts.attach(*controller);

        // nth 2 fails only the second media_items GET, after the first page succeeded. The 500
        // status carries a body text.
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {QJsonObject{{"path", "/rest/v1/media_items"},
                                                                             {"method", "GET"},
                                                                             {"nth", 2},
                                                                             {"action", "status"},
                                                                             {"status", 500},
                                                                             {"body", "page two broke"}}});
        await(controller->_registerFolders({folder}));
        // The toast's second value is 5000, and its text starts with the organizer's fixed failure
        // prefix, which is also kept as the last scan error.
        QCOMPARE(toasts.shown.last().second, 5000);
        QVERIFY2(toasts.last().startsWith(QStringLiteral("폴더 불러오기 실패: ")), qPrintable(toasts.last()));
        QCOMPARE(controller->lastScanError(), toasts.last());
        // Nothing is listed, so nothing is marked either way; the folder may be read again.
        QVERIFY(controller->items().isEmpty());
        QVERIFY(!controller->isScanning(folder));
        QVERIFY(!controller->isScanned(folder));
        // Exactly two selects were made, so reading stops at the failed page without retrying.
        QCOMPARE(signatureSelects(m_cloud.backendUrl()).size(), 2);

        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
        // With the rules cleared, the rescan reads every page. p-0 at size 10 then matches its
        // seeded row, while fresh stays new.
        await(controller->_rescanActiveFolder());
        QVERIFY(controller->itemAt(folder + QStringLiteral("/p-0.mp4"))->uploaded);
        QVERIFY(!controller->itemAt(folder + QStringLiteral("/fresh.mp4"))->uploaded);
    }

    // With an empty family id, no media_items select is sent, and every file counts as new.
    void withoutAFamilyNothingIsAsked()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("server-only"));
        writeFile(folder + QStringLiteral("/clip.MP4"), 12345);
        auto controller = OrganizerTestSupport::makeController(dir, m_client.get(), QString());
        controller->setThumbnailsEnabled(false);
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
        await(controller->_registerFolders({folder}));
        QCOMPARE(controller->newCount(), 1);
        QCOMPARE(controller->uploadedCount(), 0);
        QVERIFY(signatureSelects(m_cloud.backendUrl()).isEmpty());
        // The registry of an account without a family still has its own file.
        QCOMPARE(QFileInfo(controller->registryPath()).fileName(), QStringLiteral("folders_.json"));
    }
};

QTEST_GUILESS_MAIN(TestOrganizerSignatures)
#include "test_organizer_signatures.moc"
