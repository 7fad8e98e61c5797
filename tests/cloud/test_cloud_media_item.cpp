/*
 * Unit tests for the cloud tab's media rows, built from JSON text through the row reader. They
 * check how rows are read and turned into facts, how bytes, dates and badges are formatted, and
 * how cache file names and media URLs are built. They also check how album photos collapse into
 * grid entries and how the tab controller counts chips, filters entries and handles filter taps.
 * Each check calls pure functions or a controller fed directly with items, so no reply from the
 * backend is needed. Data-driven cases pair each `_data` slot with its test slot of the same name
 * through QtTest's row columns.
 */
#include "cloud/cloud_filter.h"
#include "cloud/cloud_format.h"
#include "cloud/cloud_grid_mode.h"
#include "cloud/cloud_header_figures.h"
#include "cloud/cloud_ledger_cache.h"
#include "cloud/cloud_media_entry.h"
#include "cloud/cloud_media_item.h"
#include "cloud/cloud_tab_controller.h"

#include "backend/backend_client.h"
#include "pc_memory_secure_store.h"

#include <QJsonDocument>
#include <QtTest>

#include <memory>

namespace {

// Parses JSON text to an object; text that is not a JSON object yields an empty object, because a
// null QJsonDocument returns an empty object().
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Shorthand that reads one media row from JSON text through the same path the tests check
// elsewhere.
CloudMediaItem item(const char *text)
{
    return CloudMediaItem::fromMap(json(text));
}

// Builds a local-time timestamp on the given day at a whole hour, noon unless told otherwise, so
// date formatting can be checked against the local calendar.
QDateTime local(int y, int mo, int d, int h = 12)
{
    return QDateTime(QDate(y, mo, d), QTime(h, 0), Qt::LocalTime);
}

} // namespace

// Row reading, derived facts, formatters, grouping and the controller's pure decisions.
class TestCloudMediaItem : public QObject
{
    Q_OBJECT

private slots:
    // Each case names one row field, the JSON row that feeds it and the value that field must hold
    // after a round trip through fromMap and toMap.
    void readsRowsTolerantly_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        // Small helper so each case fits on one line; the field name is Latin-1 because every key
        // here is plain ASCII.
        auto add = [](const char *name, const char *row, const char *field, const QVariant &expected) {
            QTest::newRow(name) << QByteArray(row) << QString::fromLatin1(field) << expected;
        };
        // A non-blank note_title replaces title and is trimmed; a blank one falls back to the
        // trimmed title, and no title at all gives a null string.
        add("note title wins", R"({"note_title":"  봄 소풍 ","title":"other"})", "title", QStringLiteral("봄 소풍"));
        add("empty note title", R"({"note_title":"   ","title":" 제목 "})", "title", QStringLiteral("제목"));
        add("missing title", R"({})", "title", QString());
        // group_count is at least 1. Zero, absent, non-numeric text and negative values all give
        // 1, numeric text is parsed, and 2.9 is cut down to 2 rather than rounded.
        add("group_count 0", R"({"group_count":0})", "group_count", 1);
        add("group_count absent", R"({})", "group_count", 1);
        add("group_count text word", R"({"group_count":"many"})", "group_count", 1);
        add("group_count text 3", R"({"group_count":"3"})", "group_count", 3);
        add("group_count 2.9", R"({"group_count":2.9})", "group_count", 2);
        add("group_count negative", R"({"group_count":-4})", "group_count", 1);
        // Byte counts accept padded numeric text such as " 42 ", but a JSON boolean reads as 0
        // rather than 1.
        add("bytes as text", R"({"hls_bytes":" 42 "})", "hls_bytes", 42);
        add("bytes as bool", R"({"hls_bytes":true})", "hls_bytes", 0);
        // Only the text "true" in any letter case marks a flag as set; "yes" and null both leave
        // it false.
        add("deleted TRUE text", R"({"cloud_raw_deleted":"TRUE"})", "cloud_raw_deleted", true);
        add("deleted TrUe text", R"({"cloud_raw_deleted":"TrUe"})", "cloud_raw_deleted", true);
        add("deleted yes text", R"({"cloud_raw_deleted":"yes"})", "cloud_raw_deleted", false);
        add("deleted null", R"({"cloud_raw_deleted":null})", "cloud_raw_deleted", false);
        // A blank media_type becomes "single" and any other value is trimmed; a numeric id is
        // stored as its decimal text.
        add("media type empty", R"({"media_type":"  "})", "media_type", QStringLiteral("single"));
        add("media type trimmed", R"({"media_type":" video "})", "media_type", QStringLiteral("video"));
        add("number as text", R"({"id":12})", "id", QStringLiteral("12"));
        // A recipe that is not a JSON object reads as an empty map instead of keeping the string.
        add("recipe not a map", R"({"pc_process_recipe":"x"})", "pc_process_recipe", QVariantMap());
        add("recipe map", R"({"pc_process_recipe":{"quality":"720p"}})", "pc_process_recipe",
            QVariantMap{{QStringLiteral("quality"), QStringLiteral("720p")}});
    }

    void readsRowsTolerantly()
    {
        QFETCH(QByteArray, row);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        // The row goes through fromMap, then back out through toMap, so each case checks the
        // reader and the writer together.
        const CloudMediaItem read = CloudMediaItem::fromMap(QJsonDocument::fromJson(row).object());
        const QVariant actual = read.toMap().value(field).toVariant();
        // Integer expectations are compared as 64-bit numbers, so a number read back with a
        // different numeric variant type still matches the int in the table.
        if (expected.typeId() == QMetaType::Int)
            QCOMPARE(actual.toLongLong(), expected.toLongLong());
        else
            QCOMPARE(actual, expected);
        // A variant map (the other row form) reads the same.
        QCOMPARE(CloudMediaItem::fromMap(QJsonDocument::fromJson(row).object().toVariantMap()), read);
    }

    // note_date takes priority over taken_at when it parses; its +09:00 offset is honoured, so
    // 10:00+09:00 becomes 01:00 UTC on the same day.
    void readsDates()
    {
        const CloudMediaItem noted =
            item(R"({"note_date":"2024-03-07T10:00:00+09:00","taken_at":"2020-01-01T00:00:00Z"})");
        QCOMPARE(noted.taken_at, std::optional<QDateTime>(QDateTime(QDate(2024, 3, 7), QTime(1, 0), Qt::UTC)));
        // An unparseable note_date falls back to taken_at instead of leaving the date empty.
        const CloudMediaItem badNote = item(R"({"note_date":"someday","taken_at":"2020-01-01T00:00:00Z"})");
        QCOMPARE(badNote.taken_at, std::optional<QDateTime>(QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC)));
        // Unparseable or absent dates stay as empty optionals rather than invalid QDateTime
        // values.
        QVERIFY(!item(R"({"created_at":"nope"})").created_at);
        QVERIFY(!item(R"({})").taken_at);
        // Sort date falls back to created, then to 1970 local time.
        QCOMPARE(item(R"({"created_at":"2021-05-05T00:00:00Z"})").sortDate(),
                 QDateTime(QDate(2021, 5, 5), QTime(0, 0), Qt::UTC));
        // With no taken or created date, the sort key is the local-time epoch, so such rows sort
        // after every dated row in a newest-first list.
        QCOMPARE(item("{}").sortDate(), QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime));
    }

    // Each row lists the expected values of five derived flags: PC pending, video, usable
    // compressed copy, usable original and feed file.
    void derivesFacts_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("cloudRaw");
        QTest::addColumn<bool>("originalRaw");
        QTest::addColumn<bool>("feed");
        // A processing_source of original_raw_pending marks the row pending even when a compressed
        // copy already exists.
        QTest::newRow("pending source beats compressed copy")
            << QByteArray(R"({"processing_source":"original_raw_pending","cloud_raw_key":"f/raw/a.mp4","media_type":"video"})")
            << true << true << true << false << false;
        // An original alone makes a row pending only when the row is a video. Here a photo and an
        // album photo with just an original stay not pending.
        QTest::newRow("photo with only an original")
            << QByteArray(R"({"media_type":"photo","original_raw_uploaded":true,"original_raw_key":"f/original_raw/a.jpg"})")
            << false << false << false << true << false;
        // A video with an uploaded original and no compressed copy counts as pending, and its
        // storage_key does not count as a compressed copy.
        QTest::newRow("video with only an original")
            << QByteArray(R"({"media_type":"video","original_raw_uploaded":true,"original_raw_key":"f/original_raw/a.mov","storage_key":"f/a.mov"})")
            << true << true << false << true << false;
        QTest::newRow("album photo with only an original")
            << QByteArray(R"({"media_type":"album_photo","group_id":"g","original_raw_uploaded":true,"original_raw_key":"k"})")
            << false << false << false << true << false;
        // An original counts only if it is uploaded, has a key and is not deleted. Dropping either
        // condition in these two rows removes both the original and the pending state.
        QTest::newRow("original not uploaded")
            << QByteArray(R"({"media_type":"video","original_raw_uploaded":false,"original_raw_key":"k"})")
            << false << false << false << false << false;
        QTest::newRow("original deleted")
            << QByteArray(R"({"original_raw_uploaded":true,"original_raw_key":"k","original_raw_deleted":true})")
            << false << false << false << false << false;
        // A non-blank hls_master_key is enough for the feed flag. A row with no media_type is not
        // treated as a video here, so it is not pending.
        QTest::newRow("feed and original")
            << QByteArray(R"({"original_raw_uploaded":true,"original_raw_key":"k","hls_master_key":"f/hls/m.m3u8"})")
            << false << false << false << true << true;
        // The video flag still comes from the key's suffix, case-insensitive (.MOV), even when the
        // compressed copy is marked deleted and so does not count.
        QTest::newRow("deleted compressed copy")
            << QByteArray(R"({"cloud_raw_key":"f/raw/a.MOV","cloud_raw_deleted":true})")
            << false << true << false << false << false;
        // Video suffixes checked here are .webm, .mp4, .mov, .mkv and .m4v. Only the final suffix
        // matters, so "x.mp4.jpg" is not a video.
        QTest::newRow("webm") << QByteArray(R"({"cloud_raw_key":"x.webm"})") << false << true << true << false << false;
        QTest::newRow("mp4 suffix") << QByteArray(R"({"cloud_raw_key":"x.mp4"})") << false << true << true << false << false;
        // A non-blank cloud_raw_key is tested before storage_key, so its .jpg suffix hides the
        // video suffix of y.mp4.
        QTest::newRow("mp4.jpg") << QByteArray(R"({"cloud_raw_key":"x.mp4.jpg","storage_key":"y.mp4"})") << false << false
                                 << true << false << false;
        // A blank compressed key gives no compressed copy, and the suffix test falls through to
        // storage_key.
        QTest::newRow("blank compressed key uses main key")
            << QByteArray(R"({"cloud_raw_key":"  ","storage_key":"a/b.MKV"})") << false << true << false << false << false;
        QTest::newRow("m4v and avi") << QByteArray(R"({"storage_key":"a.M4V"})") << false << true << false << false << false;
    }

    void derivesFacts()
    {
        QFETCH(QByteArray, row);
        const CloudMediaItem read = CloudMediaItem::fromMap(QJsonDocument::fromJson(row).object());
        QTEST(read.isPcPending(), "pending");
        QTEST(read.isVideo(), "video");
        QTEST(read.hasCloudRaw(), "cloudRaw");
        QTEST(read.hasOriginalRaw(), "originalRaw");
        QTEST(read.hasFeedFile(), "feed");
    }

    // Each row gives the expected display name and cache identity for the same input row.
    void namesAndIdentities_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("identity");
        // Display name order: trimmed original_raw_name, then title, then the part of storage_key
        // after the last slash, then a fixed placeholder. A trimmed id, when present, is the
        // identity.
        QTest::newRow("original name") << QByteArray(R"({"id":" 7 ","original_raw_name":" IMG_1.MOV ","title":"t"})")
                                       << QStringLiteral("IMG_1.MOV") << QStringLiteral("7");
        // Without an id the identity is the full storage_key.
        QTest::newRow("title") << QByteArray(R"({"title":"가족 여행","storage_key":"a/b/c.mp4"})")
                               << QStringLiteral("가족 여행") << QStringLiteral("a/b/c.mp4");
        QTest::newRow("key tail") << QByteArray(R"({"storage_key":"fam/feed/clip.mp4"})") << QStringLiteral("clip.mp4")
                                  << QStringLiteral("fam/feed/clip.mp4");
        // Without id or storage_key, the identity is title, an underscore, then created_at as UTC
        // ISO text with milliseconds. Missing parts are left empty, giving
        // "_2024-01-02T03:04:05.000Z" and "x_".
        QTest::newRow("nothing") << QByteArray(R"({"created_at":"2024-01-02T03:04:05Z"})")
                                 << QStringLiteral("이름 없는 미디어") << QStringLiteral("_2024-01-02T03:04:05.000Z");
        QTest::newRow("title only") << QByteArray(R"({"title":"x"})") << QStringLiteral("x") << QStringLiteral("x_");
    }

    void namesAndIdentities()
    {
        QFETCH(QByteArray, row);
        const CloudMediaItem read = CloudMediaItem::fromMap(QJsonDocument::fromJson(row).object());
        QTEST(read.displayName(), "name");
        QTEST(read.cacheIdentity(), "identity");
    }

    // withWarehouseReality rewrites only the storage fields of the compressed copy and the
    // original; every other field must come through unchanged.
    void warehouseRealityReplacesStorageFacts()
    {
        const CloudMediaItem base = item(R"({"id":"1","title":"t","cloud_raw_key":"old","cloud_raw_bytes":5,
            "cloud_raw_deleted":true,"original_raw_key":"o","original_raw_bytes":9,"original_raw_uploaded":true,
            "original_raw_deleted":true,"hls_master_key":"h"})");
        // With the first flag true, the given compressed key and size are taken and the deleted
        // mark is cleared. With the second flag false, every original field is cleared even though
        // a key and size are passed.
        const CloudMediaItem found = base.withWarehouseReality(true, QStringLiteral("f/raw/x.mp4"), 77, false,
                                                               QStringLiteral("f/original_raw/x.mov"), 88);
        QCOMPARE(found.cloud_raw_key, QStringLiteral("f/raw/x.mp4"));
        QCOMPARE(found.cloud_raw_bytes, 77);
        QCOMPARE(found.cloud_raw_deleted, false);
        QCOMPARE(found.original_raw_key, QString());
        QCOMPARE(found.original_raw_bytes, 0);
        QCOMPARE(found.original_raw_uploaded, false);
        QCOMPARE(found.original_raw_deleted, false);
        // Copies the old storage fields back into the result; equality with base then proves that
        // no non-storage field changed.
        CloudMediaItem rest = found;
        rest.cloud_raw_key = base.cloud_raw_key;
        rest.cloud_raw_bytes = base.cloud_raw_bytes;
        rest.cloud_raw_deleted = base.cloud_raw_deleted;
        rest.original_raw_key = base.original_raw_key;
        rest.original_raw_bytes = base.original_raw_bytes;
        rest.original_raw_uploaded = base.original_raw_uploaded;
        rest.original_raw_deleted = base.original_raw_deleted;
        QCOMPARE(rest, base);
    }

    void formatsBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("compact");
        // Zero and negative sizes both print as zero bytes. Units step by 1024 and stop at TB, so
        // 5000 TiB stays "5000 TB".
        QTest::newRow("0") << qint64(0) << QStringLiteral("0 B") << QStringLiteral("0B");
        QTest::newRow("negative") << qint64(-5) << QStringLiteral("0 B") << QStringLiteral("0B");
        // Below 100 of a unit one decimal is shown, bytes included.
        QTest::newRow("50") << qint64(50) << QStringLiteral("50.0 B") << QStringLiteral("50B");
        // From 100 units up the full form drops the decimal. 1023 stays in bytes because the step
        // to KB happens only at 1024.
        QTest::newRow("512") << qint64(512) << QStringLiteral("512 B") << QStringLiteral("512B");
        QTest::newRow("1023") << qint64(1023) << QStringLiteral("1023 B") << QStringLiteral("1023B");
        QTest::newRow("1024") << qint64(1024) << QStringLiteral("1.0 KB") << QStringLiteral("1KB");
        // The compact form rounds to whole units, so 1.5 MiB gives "2MB" while the full form gives
        // "1.5 MB".
        QTest::newRow("1.5 MiB") << qint64(1572864) << QStringLiteral("1.5 MB") << QStringLiteral("2MB");
        QTest::newRow("1 MiB") << qint64(1048576) << QStringLiteral("1.0 MB") << QStringLiteral("1MB");
        QTest::newRow("150 MiB") << qint64(150) * 1024 * 1024 << QStringLiteral("150 MB") << QStringLiteral("150MB");
        QTest::newRow("700 MiB") << qint64(700) * 1024 * 1024 << QStringLiteral("700 MB") << QStringLiteral("700MB");
        QTest::newRow("1 GiB exactly") << (qint64(1) << 30) << QStringLiteral("1.0 GB") << QStringLiteral("1GB");
        QTest::newRow("1.6 GiB") << qint64(1.6 * double(qint64(1) << 30)) << QStringLiteral("1.6 GB") << QStringLiteral("2GB");
        QTest::newRow("231 GiB") << qint64(231) * (qint64(1) << 30) << QStringLiteral("231 GB") << QStringLiteral("231GB");
        // In the compact form only TB keeps one decimal, even at large values: 5000 TiB gives
        // "5000.0TB".
        QTest::newRow("1.5 TiB") << qint64(1.5 * double(qint64(1) << 40)) << QStringLiteral("1.5 TB") << QStringLiteral("1.5TB");
        QTest::newRow("5000 TiB") << qint64(5000) * (qint64(1) << 40) << QStringLiteral("5000 TB")
                                  << QStringLiteral("5000.0TB");
    }

    void formatsBytes()
    {
        QFETCH(qint64, bytes);
        QTEST(CloudFormat::_formatBytes(bytes), "full");
        QTEST(CloudFormat::compactBytes(bytes), "compact");
    }

    void joinsStorageBadges_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QStringList>("parts");
        // A deleted compressed copy contributes no badge. Badges come in a fixed order, compressed
        // then original then feed, each with its own prefix label and the compact size.
        QTest::newRow("none") << QByteArray(R"({"cloud_raw_key":"k","cloud_raw_deleted":true})") << QStringList();
        QTest::newRow("compressed only") << QByteArray(R"({"cloud_raw_key":"k","cloud_raw_bytes":1048576})")
                                         << QStringList{QStringLiteral("압축 1MB")};
        // A feed with zero hls_bytes still gets a badge, showing "0B".
        QTest::newRow("all three") << QByteArray(R"({"cloud_raw_key":"k","cloud_raw_bytes":2048,"original_raw_uploaded":true,
            "original_raw_key":"o","original_raw_bytes":1073741824,"hls_master_key":"h","hls_bytes":0})")
                                   << QStringList{QStringLiteral("압축 2KB"), QStringLiteral("원본 1GB"), QStringLiteral("피드 0B")};
        QTest::newRow("original and feed") << QByteArray(R"({"original_raw_uploaded":true,"original_raw_key":"o",
            "original_raw_bytes":5,"hls_master_key":"h","hls_bytes":3072})")
                                           << QStringList{QStringLiteral("원본 5B"), QStringLiteral("피드 3KB")};
    }

    void joinsStorageBadges()
    {
        QFETCH(QByteArray, row);
        QTEST(CloudFormat::storageBadgeParts(CloudMediaItem::fromMap(QJsonDocument::fromJson(row).object())), "parts");
    }

    // A missing date gives a fixed placeholder; a present one is printed as yyyy.MM.dd.
    void formatsDates()
    {
        QCOMPARE(CloudFormat::_formatDate(std::nullopt), QStringLiteral("날짜 없음"));
        QCOMPARE(CloudFormat::_formatDate(local(2024, 3, 7)), QStringLiteral("2024.03.07"));
        // A UTC time is shown on the local calendar day.
        const QDateTime utc = QDateTime(QDate(2024, 12, 31), QTime(23, 30), Qt::UTC);
        // Expected text is computed through toLocalTime, so the check holds in any time zone, even
        // when 23:30 UTC falls on the next local day.
        QCOMPARE(CloudFormat::_formatDate(utc), utc.toLocalTime().toString(QStringLiteral("yyyy.MM.dd")));
    }

    void namesCacheFiles_data()
    {
        QTest::addColumn<QString>("familyId");
        QTest::addColumn<QString>("fileName");
        // Each character other than ASCII letters, digits, '-' and '_' becomes one underscore. For
        // example, "../가족" has five such characters, giving five underscores after the prefix's
        // own underscore.
        QTest::newRow("slash and space") << QStringLiteral("a/b c") << QStringLiteral("cloud_ledger_a_b_c.json");
        QTest::newRow("uuid") << QStringLiteral("3f2a-9_Z") << QStringLiteral("cloud_ledger_3f2a-9_Z.json");
        QTest::newRow("dots and hangul") << QStringLiteral("../가족") << QStringLiteral("cloud_ledger______.json");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("cloud_ledger_a_b.json");
    }

    void namesCacheFiles()
    {
        QFETCH(QString, familyId);
        QFETCH(QString, fileName);
        QCOMPARE(CloudLedgerCache::fileName(familyId), fileName);
        // The file path adds a fixed cache/ledger subdirectory under the given base directory,
        // then the file name from fileName.
        QCOMPARE(CloudLedgerCache::filePath(QStringLiteral("/support"), familyId),
                 QStringLiteral("/support/tavlo_pc_cache/ledger/") + fileName);
    }

    void buildsMediaUrls_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("url");
        // A blank key gives an empty URL instead of a bare query; other keys are trimmed before
        // encoding.
        QTest::newRow("blank") << QStringLiteral("   ") << QString();
        // The key is form-encoded into the query: space becomes '+', '/' becomes %2F and non-ASCII
        // text is sent as UTF-8 percent escapes.
        QTest::newRow("space and slash") << QStringLiteral(" fam/raw/my clip.mp4 ")
                                         << QStringLiteral("http://w.test/media?key=fam%2Fraw%2Fmy+clip.mp4");
        QTest::newRow("hangul") << QStringLiteral("가.jpg") << QStringLiteral("http://w.test/media?key=%EA%B0%80.jpg");
        // Unreserved characters ~ - _ . stay literal, while + & = are escaped so they cannot split
        // or alter the query.
        QTest::newRow("tilde stays") << QStringLiteral("a~b-c_d.e") << QStringLiteral("http://w.test/media?key=a~b-c_d.e");
        QTest::newRow("plus and ampersand") << QStringLiteral("a+b&c=d")
                                            << QStringLiteral("http://w.test/media?key=a%2Bb%26c%3Dd");
    }

    void buildsMediaUrls()
    {
        QFETCH(QString, key);
        QFETCH(QString, url);
        // A base URL with or without a trailing slash must give the same URL, with no doubled
        // slash before media.
        QCOMPARE(CloudTabController::mediaUrlForKey(QStringLiteral("http://w.test"), key), url);
        QCOMPARE(CloudTabController::mediaUrlForKey(QStringLiteral("http://w.test/"), key), url);
    }

    void groupsAlbums()
    {
        // Album photos whose trimmed group_id matches, " g " and "g", become one album. A group
        // with a single photo and a blank group_id both stay single items.
        const QList<CloudMediaItem> items{
            item(R"({"id":"a2","media_type":"album_photo","group_id":"g","group_index":2,"taken_at":"2024-01-02T00:00:00Z"})"),
            item(R"({"id":"s1","media_type":"video","taken_at":"2024-01-03T00:00:00Z"})"),
            item(R"({"id":"a1","media_type":"album_photo","group_id":" g ","group_index":1,"taken_at":"2024-01-01T00:00:00Z"})"),
            item(R"({"id":"lone","media_type":"album_photo","group_id":"h","taken_at":"2024-01-05T00:00:00Z"})"),
            item(R"({"id":"nogroup","media_type":"album_photo","group_id":"  ","taken_at":"2023-01-01T00:00:00Z"})"),
        };
        const QList<CloudMediaEntry> entries = CloudMediaEntry::_collapseMediaEntries(items);
        QStringList identities;
        for (const CloudMediaEntry &entry : entries)
            identities << entry.identity();
        // Sorted by each entry's first item: lone (01-05), s1 (01-03), the album (cover a1, 01-01), nogroup.
        QCOMPARE(identities, (QStringList{QStringLiteral("single-lone"), QStringLiteral("single-s1"),
                                          QStringLiteral("album-g"), QStringLiteral("single-nogroup")}));
        // Inside an album, items are ordered by group_index, so a1 (index 1) is the cover even
        // though a2 comes first in the input.
        QCOMPARE(entries.at(2).cover().id, QStringLiteral("a1"));
        QCOMPARE(entries.at(2).items.size(), 2);
        QVERIFY(entries.at(2).isAlbum());
        QVERIFY(!entries.at(0).isAlbum()); // an album reduced to one photo shows as a single item
    }

    // Forty rows share one date and one is moved to the newest date; the sort must keep the others
    // in input order.
    void equalDatesKeepListOrder()
    {
        QList<CloudMediaItem> items;
        for (int i = 0; i < 40; ++i) {
            CloudMediaItem one = item(R"({"media_type":"video","taken_at":"2024-01-01T00:00:00Z"})");
            one.id = QString::number(i);
            items.append(one);
        }
        items[10].taken_at = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        QList<CloudMediaItem> sorted = items;
        CloudMediaItem::_sortNewestFirst(sorted);
        QCOMPARE(sorted.first().id, QStringLiteral("10"));
        // After the sort id 10 is first, positions 1 to 10 hold ids 0 to 9, and from position 11
        // on each position holds its own id.
        for (int i = 1; i < sorted.size(); ++i)
            QCOMPARE(sorted.at(i).id, QString::number(i <= 10 ? i - 1 : i));
        // Collapsing videos, which are all single entries, must keep the sorted order one entry
        // per item.
        const QList<CloudMediaEntry> entries = CloudMediaEntry::_collapseMediaEntries(sorted);
        for (int i = 0; i < entries.size(); ++i)
            QCOMPARE(entries.at(i).cover().id, sorted.at(i).id);
    }

    void filtersAndFigures()
    {
        const QList<CloudMediaItem> items{
            // Compressed and original: counted in both chips and both byte figures.
            item(R"({"id":"1","cloud_raw_key":"r.mp4","cloud_raw_bytes":100,"original_raw_uploaded":true,
                "original_raw_key":"o.mov","original_raw_bytes":1000,"thumb_bytes":1,"preview_bytes":2,"poster_bytes":3,"other_bytes":4})"),
            item(R"({"id":"2","hls_master_key":"m.m3u8","hls_bytes":50,"thumb_bytes":10})"),
            item(R"({"id":"3","media_type":"video","original_raw_uploaded":true,"original_raw_key":"p.mov","original_raw_bytes":7})"),
            item(R"({"id":"4","cloud_raw_key":"gone.mp4","cloud_raw_deleted":true,"cloud_raw_bytes":999,"hls_bytes":5})"),
        };
        // Byte figures count only live copies. Item 4's deleted 999 bytes and its 5 hls_bytes
        // without a feed key are left out, giving compressed 100, original 1000+7=1007 and feed
        // 50. Other bytes add thumb, preview, poster and other sizes: 1+2+3+4+10=20.
        const CloudHeaderFigures figures = CloudHeaderFigures::of(items);
        QCOMPARE(figures.itemCount, 4);
        QCOMPARE(figures.cloudRawBytes, 100);
        QCOMPARE(figures.originalRawBytes, 1007);
        QCOMPARE(figures.feedFileBytes, 50);
        QCOMPARE(figures.otherFileBytes, 20);
        // Header texts use the full byte format, so sizes below 100 bytes carry one decimal ("50.0
        // B") while 100 and 1007 do not.
        QCOMPARE(figures.texts(), (QStringList{QStringLiteral("4개"), QStringLiteral("100 B"), QStringLiteral("1007 B"),
                                               QStringLiteral("50.0 B"), QStringLiteral("20.0 B")}));

        // The controller needs a client, so one is built with a loopback address and an in-memory
        // secure store; these checks drive the controller only through its item-replacing and
        // decision methods.
        BackendClient client(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("anon"),
                             std::make_shared<PcMemorySecureStore>());
        CloudTabController controller(client, QStringLiteral("fam"), QStringLiteral("http://w.test"));
        // Before any items arrive the grid area shows the empty state.
        QCOMPARE(controller.gridAreaState(), CloudGridAreaState::empty);
        controller._replaceItems(items, QStringLiteral("backend"));
        // Chip counts use the derived flags: originals in items 1 and 3 give 2, and only item 3, a
        // video with just an original, is pending.
        QCOMPARE(controller.chipLabel(CloudFilter::all), QStringLiteral("전체 4"));
        QCOMPARE(controller.chipLabel(CloudFilter::cloudRaw), QStringLiteral("압축본 1"));
        QCOMPARE(controller.chipLabel(CloudFilter::originalRaw), QStringLiteral("원본 2"));
        QCOMPARE(controller.chipLabel(CloudFilter::feedFile), QStringLiteral("피드 파일 1"));
        QCOMPARE(controller.chipLabel(CloudFilter::pcPending), QStringLiteral("PC 처리 대기 1"));
        QCOMPARE(controller.figures(), figures);
        QCOMPARE(controller.gridAreaState(), CloudGridAreaState::grid);

        // Filtering on pending leaves only item 3. Entry lookup by identity gives its position
        // among visible entries, and -1 for an entry that is filtered out.
        controller._handleFilterTap(CloudFilter::pcPending);
        QCOMPARE(controller._visibleItems().size(), 1);
        QCOMPARE(controller._visibleEntries().first().cover().id, QStringLiteral("3"));
        QCOMPARE(controller.entryIndexOf(QStringLiteral("single-3")), 0);
        QCOMPARE(controller.entryIndexOf(QStringLiteral("single-1")), -1);
        // Counts and figures stay over the whole list.
        QCOMPARE(controller.chipCount(CloudFilter::all), 4);

        // Nothing passes: the empty card.
        controller._replaceItems({items.at(1)}, QStringLiteral("backend"));
        QCOMPARE(controller.gridAreaState(), CloudGridAreaState::empty);
        // Header and button labels checked here come from the controller itself; reload stays
        // enabled in this state.
        QCOMPARE(controller.headerSubtitle(), QStringLiteral("PC에 저장된 추억 장부를 표시하고 있어요."));
        QCOMPARE(controller.reloadButtonLabel(), QStringLiteral("전체 새로고침"));
        QCOMPARE(controller.storageCheckLabel(), QStringLiteral("R2 창고 확인"));
        QVERIFY(controller.reloadEnabled());
    }

    void filterTapsOpenAndCloseStorageMenus_data()
    {
        QTest::addColumn<QList<CloudFilter>>("taps");
        QTest::addColumn<CloudFilter>("filter");
        QTest::addColumn<int>("menu"); // -1: closed
        using F = CloudFilter;
        // Compressed and original chips own storage menus: the first tap selects the chip and
        // opens its menu, and a repeat tap toggles the menu while the filter stays.
        QTest::newRow("first tap on compressed opens") << QList<F>{F::cloudRaw} << F::cloudRaw << int(F::cloudRaw);
        QTest::newRow("second tap closes, filter stays") << QList<F>{F::cloudRaw, F::cloudRaw} << F::cloudRaw << -1;
        QTest::newRow("third tap opens again") << QList<F>{F::cloudRaw, F::cloudRaw, F::cloudRaw} << F::cloudRaw
                                               << int(F::cloudRaw);
        // Feed, all and pending have no menu, so tapping them closes any open one. Tapping the
        // other storage chip moves the menu to it.
        QTest::newRow("feed closes the menu") << QList<F>{F::cloudRaw, F::feedFile} << F::feedFile << -1;
        QTest::newRow("original moves the menu") << QList<F>{F::cloudRaw, F::originalRaw} << F::originalRaw
                                                 << int(F::originalRaw);
        QTest::newRow("all closes") << QList<F>{F::originalRaw, F::all} << F::all << -1;
        QTest::newRow("pending closes") << QList<F>{F::originalRaw, F::pcPending} << F::pcPending << -1;
        QTest::newRow("all then all") << QList<F>{F::all, F::all} << F::all << -1;
    }

    void filterTapsOpenAndCloseStorageMenus()
    {
        QFETCH(QList<CloudFilter>, taps);
        QFETCH(CloudFilter, filter);
        QFETCH(int, menu);
        // A fresh client and controller per case so taps from an earlier case cannot leave a
        // filter or menu open.
        BackendClient client(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("anon"),
                             std::make_shared<PcMemorySecureStore>());
        CloudTabController controller(client, QStringLiteral("fam"), QStringLiteral("http://w.test"));
        for (CloudFilter tap : taps)
            controller._handleFilterTap(tap);
        QCOMPARE(controller.filter(), filter);
        // openStorageMenu is an optional, and an empty one maps to -1 to match the table's closed
        // marker.
        QCOMPARE(controller.openStorageMenu() ? int(*controller.openStorageMenu()) : -1, menu);
    }

    void gridModesAndFilterNames()
    {
        // The five-wide grid uses wider spacing and a taller-than-wide 1.12 ratio; the ten-wide
        // one has 10 columns, spacing 3 and a 0.92 ratio.
        QCOMPARE(CloudGridModeInfo::label(CloudGridMode::five), QStringLiteral("5개"));
        QCOMPARE(CloudGridModeInfo::label(CloudGridMode::ten), QStringLiteral("10개"));
        QCOMPARE(CloudGridModeInfo::columns(CloudGridMode::ten), 10);
        QCOMPARE(CloudGridModeInfo::spacing(CloudGridMode::five), 6);
        QCOMPARE(CloudGridModeInfo::spacing(CloudGridMode::ten), 3);
        QCOMPARE(CloudGridModeInfo::aspectRatio(CloudGridMode::five), 1.12);
        QCOMPARE(CloudGridModeInfo::aspectRatio(CloudGridMode::ten), 0.92);
        // Every filter's key must round-trip through fromKey, and an unknown key such as "raw"
        // gives an empty optional rather than a default filter.
        for (CloudFilter filter : CloudFilterInfo::values())
            QCOMPARE(CloudFilterInfo::fromKey(CloudFilterInfo::key(filter)), std::optional<CloudFilter>(filter));
        QVERIFY(!CloudFilterInfo::fromKey(QStringLiteral("raw")));
    }
};

// Runs the suite with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestCloudMediaItem)
#include "test_cloud_media_item.moc"
