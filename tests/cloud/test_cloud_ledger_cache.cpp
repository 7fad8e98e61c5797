/*
 * Checks the ledger cache file format and its two readers: the one-pass parse and read, and the
 * staged scan and scanDocument whose build returns ranges of items. Samples are written with write
 * and serialize, and the text is checked key by key and against Qt's own JSON reader. Each reader
 * is compared with CloudMediaItem::fromMap and the newest-first sort, including ranges built
 * separately and joined. Malformed documents must be refused by all four entry points, and an
 * injected write fault must leave the previous file byte for byte.
 */
#include "cloud/cloud_ledger_cache.h"
#include "cloud/cloud_media_item.h"

#include "core/pc_error.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every cache column is set from one row map; id, title and both times are then set directly. Odd
// i leaves created_at null, so a list of samples alternates dated and null created times.
CloudMediaItem sample(int i)
{
    CloudMediaItem item = CloudMediaItem::fromMap(QJsonDocument::fromJson(R"({
        "storage_key":"fam/feed/a b.mp4","thumb_key":"fam/thumb/a.jpg",
        "poster_key":"fam/poster/a.jpg","hls_master_key":"fam/hls/a/master.m3u8","hls_bytes":123456789012,
        "thumb_bytes":1,"preview_bytes":2,"poster_bytes":3,"other_bytes":4,"cloud_raw_key":"fam/raw/a.mp4",
        "cloud_raw_bytes":5,"cloud_raw_deleted":false,"original_raw_key":"fam/original_raw/a.mov",
        "original_raw_bytes":6,"original_raw_uploaded":true,"original_raw_deleted":false,
        "original_raw_name":"IMG_0001.MOV","group_id":"g1","group_index":2,"group_count":3,
        "media_type":"album_photo","processing_source":"original_raw_pending",
        "pc_process_recipe":{"preset":"720p","trim":{"start":1.5,"end":3},"filters":["warm"]}})")
                                                      .object());
    item.id = QStringLiteral("id-%1").arg(i);
    // Quotes, a backslash, a line break and a control character must survive the writer.
    item.title = QStringLiteral("제목 \"따옴표\" \\ 줄\n바꿈\x01");
    // 10:00:00.123 at +09:00 is 01:00:00.123Z, the UTC text the writer test expects.
    item.taken_at = QDateTime(QDate(2024, 3, 7), QTime(10, 0, 0, 123), QTimeZone(9 * 3600));
    item.created_at = i % 2 ? std::nullopt : std::optional<QDateTime>(QDateTime(QDate(2023, 1, 1), QTime(0, 0), Qt::UTC));
    return item;
}

// False when the file cannot be opened or fewer bytes than given were written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// The ledger file: what is written, what is refused, and that a failed write loses nothing.
class TestCloudLedgerCache : public QObject
{
    Q_OBJECT

private:
    // One temporary folder for all slots, each slot using its own file name in it.
    QTemporaryDir m_dir;

private slots:
    void writesKeysInOrderWithUtcAndNulls()
    {
        const QList<CloudMediaItem> items{sample(0), sample(1)};
        const QString path = m_dir.filePath(QStringLiteral("order.json"));
        // 12:00 at +02:00 must be written as 10:00:00.000Z.
        const QDateTime savedAt(QDate(2024, 5, 1), QTime(12, 0), QTimeZone(2 * 3600));
        CloudLedgerCache::write(path, QStringLiteral("fam/1"), savedAt, items);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.startsWith(R"({"family_id":"fam/1","saved_at":"2024-05-01T10:00:00.000Z","items":[{"id":"id-0",)"));

        // Every item names its 27 keys in the cache order.
        qsizetype from = text.indexOf("\"items\"");
        // Each key must be found after the previous match; `from` then moves to item i's last key,
        // so item i+1 is searched only after it.
        for (int i = 0; i < items.size(); ++i) {
            qsizetype last = from;
            for (const QString &key : CloudMediaItem::cacheKeys()) {
                const qsizetype at = text.indexOf(QByteArray("\"") + key.toUtf8() + "\":", last);
                QVERIFY2(at > last, qPrintable(key));
                last = at;
            }
            from = last;
        }
        QVERIFY(text.contains(R"("taken_at":"2024-03-07T01:00:00.123Z","created_at":"2023-01-01T00:00:00.000Z")"));
        QVERIFY(text.contains(R"("created_at":null)"));
        // A note column is never written, though the row reader accepts one.
        QVERIFY(!text.contains("note_title"));

        // Qt reads it as the same document, and both readers give the items back.
        const QJsonDocument parsed = QJsonDocument::fromJson(text);
        QVERIFY(parsed.isObject());
        // Item 1 has a null created_at, so toMap must also carry that null.
        QCOMPARE(parsed.object().value(QStringLiteral("items")).toArray().at(1).toObject(), items.at(1).toMap());
        const auto read = CloudLedgerCache::read(path);
        QVERIFY(read);
        QCOMPARE(*read, items);
        QCOMPARE(CloudMediaItem::fromMap(parsed.object().value(QStringLiteral("items")).toArray().at(0).toObject()),
                 items.at(0));
        // serialize must give exactly the bytes write put on disk.
        QCOMPARE(CloudLedgerCache::serialize(QStringLiteral("fam/1"), savedAt, items), text);
    }

    // One object read as a backend row and as a cached element gives equal items, also for values of
    // unusual types that take the slow path of the cache reader.
    void rowAndCacheReadersAgree_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::newRow("row with notes") << QByteArray(R"({"id":" 1 ","title":"t","note_title":" 노트 ",
            "taken_at":"2020-01-01T00:00:00Z","note_date":"2024-02-03 04:05:06+09","created_at":"2024-02-03T04:05:06.5+00:00",
            "poster_key":"p","group_id":null,"group_index":"4","group_count":"0","media_type":""})");
        QTest::newRow("odd types") << QByteArray(R"({"id":12,"title":true,"taken_at":12345,"created_at":"bad",
            "poster_key":["a"],"group_id":{"x":1},"group_index":2.9,"group_count":-1.5,"media_type":null,
            "hls_bytes":"77","thumb_bytes":18446744073709551615,"cloud_raw_deleted":"TRUE","original_raw_uploaded":1,
            "original_raw_deleted":"yes","pc_process_recipe":[1,2],"unknown":{"deep":[1,{"a":null}]}})");
        QTest::newRow("local time without offset") << QByteArray(R"({"poster_key":"","group_id":"","group_index":0,
            "group_count":1,"media_type":"photo","taken_at":"2024-03-07T10:00:00","note_date":"2024-03-07"})");
        // (No raw string here: moc cannot read backslashes inside one.)
        QTest::newRow("escapes") << QByteArray("{\"poster_key\":\"a\\\"b\\\\c\\u00e9\\ud83d\\ude00\",\"group_id\":\"\\t g \\n\","
                                               "\"group_index\":0,\"group_count\":2,\"media_type\":\"album_photo\","
                                               "\"original_raw_name\":\"\\u0000x\"}");
    }

    void rowAndCacheReadersAgree()
    {
        QFETCH(QByteArray, object);
        const QJsonObject row = QJsonDocument::fromJson(object).object();
        QVERIFY(!row.isEmpty());
        // The same bytes wrapped as the only element of "items", so the cache readers and fromMap
        // see one object.
        const auto cached = CloudLedgerCache::parse(QByteArray(R"({"items":[)") + object + "]}");
        QVERIFY(cached);
        QCOMPARE(cached->size(), 1);
        QCOMPARE(cached->first(), CloudMediaItem::fromMap(row));
        const auto scanned = CloudLedgerCache::scanDocument(QByteArray(R"({"items":[)") + object + "]}");
        QVERIFY(scanned);
        // build over the single element must give the same result as parse, not just equal items.
        QCOMPARE(scanned->build(0, 1), cached);
    }

    // The staged reader (check and order first, build later in pieces and on threads) gives the
    // list of the one-pass reader sorted newest first, also for an indented file with dates in
    // many forms, equal dates and none at all.
    void scanBuildsTheSortedList()
    {
        QList<CloudMediaItem> items;
        // The hour is (i * 7919) % 500, so 2600 items share 500 taken hours and many tie. Every
        // fifth item has no taken time, and every tenth, a subset of those, has neither date.
        for (int i = 0; i < 2600; ++i) {
            CloudMediaItem item = sample(i);
            const QDateTime base(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
            item.taken_at = base.addSecs(3600 * ((i * 7919) % 500));
            if (i % 5 == 0)
                item.taken_at.reset();
            if (i % 10 == 0)
                item.created_at.reset();
            items.append(item);
        }
        const QString path = m_dir.filePath(QStringLiteral("staged.json"));
        CloudLedgerCache::write(path, QStringLiteral("f"), QDateTime::currentDateTimeUtc(), items);
        QList<CloudMediaItem> expected = *CloudLedgerCache::read(path);
        CloudMediaItem::_sortNewestFirst(expected);
        // Proves the sort reorders the samples, so the comparisons below cannot pass on file order
        // alone.
        QVERIFY(expected != items);

        const auto scan = CloudLedgerCache::scan(path);
        QVERIFY(scan);
        QCOMPARE(scan->size(), items.size());
        // Ranges are positions in the sorted order: 0 to 600 joined with 600 to the end must equal
        // one full sorted list.
        QList<CloudMediaItem> staged = *scan->build(0, 600);
        staged.append(*scan->build(600, scan->size(), 2));
        QCOMPARE(staged, expected);
        QCOMPARE(*scan->build(0, scan->size(), 3), expected);
        // The end is clamped to the size: 2600 - 2000 leaves 600 items.
        QCOMPARE(scan->build(2000, 99999)->size(), 600);

        // Another writer's layout: indented, keys in another order, a note date and a local time.
        QJsonArray array;
        for (const CloudMediaItem &item : items.mid(0, 40))
            array.append(item.toMap());
        QJsonObject odd = array.at(3).toObject();
        // Only item 3 gets a 2030 date; after sorting it comes first with taken_at on 2030-01-01,
        // so the reader takes the item's time from note_date.
        odd.insert(QStringLiteral("note_date"), QStringLiteral("2030-01-01T09:00:00"));
        array.replace(3, odd);
        const QByteArray indented = QJsonDocument(QJsonObject{{QStringLiteral("items"), array}}).toJson();
        QList<CloudMediaItem> oneByOne = *CloudLedgerCache::parse(indented);
        CloudMediaItem::_sortNewestFirst(oneByOne);
        QCOMPARE(oneByOne.first().taken_at->date(), QDate(2030, 1, 1));
        const auto scanIndented = CloudLedgerCache::scanDocument(indented);
        QVERIFY(scanIndented);
        QCOMPARE(*scanIndented->build(0, 40, 2), oneByOne);
    }

    // A bad escape in a text the check skips is found only when the item is built: the build
    // then gives nothing, as the one-pass reader refuses the file.
    void malformedTextFailsTheBuild()
    {
        // Holds only poster_key, group_id, group_index, group_count and media_type, the keys whose
        // absence the refusal cases show makes a file unusable.
        const QByteArray good = R"({"poster_key":"","group_id":"","group_index":0,"group_count":1,"media_type":"video"})";
        // "\x" is not a valid JSON escape.
        const QByteArray bad =
            "{\"title\":\"a\\x\",\"poster_key\":\"\",\"group_id\":\"\",\"group_index\":0,\"group_count\":1,\"media_type\":\"v\"}";
        const QByteArray document = QByteArray(R"({"items":[)") + good + "," + bad + "]}";
        QVERIFY(!CloudLedgerCache::parse(document));
        const auto scan = CloudLedgerCache::scanDocument(document);
        QVERIFY(scan);
        // The range holding only the good element builds, while any range that reaches the bad one
        // gives nothing.
        QVERIFY(scan->build(0, 1));
        QVERIFY(!scan->build(0, 2));
    }

    void refusesUnusableFiles_data()
    {
        QTest::addColumn<QByteArray>("document");
        const QByteArray good = R"({"poster_key":"","group_id":"","group_index":0,"group_count":1,"media_type":"video"})";
        QTest::newRow("blank") << QByteArray(" \n\t ");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("bad json") << QByteArray(R"({"items":[)") + good;
        QTest::newRow("trailing garbage") << QByteArray(R"({"items":[]} x)");
        QTest::newRow("not an object") << QByteArray(R"([{"items":[]}])");
        QTest::newRow("items missing") << QByteArray(R"({"family_id":"f"})");
        QTest::newRow("items not an array") << QByteArray(R"({"items":{"0":1}})");
        QTest::newRow("element not an object") << QByteArray(R"({"items":[)") + good + ",3]}";
        QTest::newRow("element without media_type")
            << QByteArray(R"({"items":[)") + good + R"(,{"poster_key":"","group_id":"","group_index":0,"group_count":1}]})";
        QTest::newRow("element without poster_key")
            << QByteArray(R"({"items":[{"group_id":"","group_index":0,"group_count":1,"media_type":"x"}]})");
    }

    void refusesUnusableFiles()
    {
        QFETCH(QByteArray, document);
        // Every refused document must fail all four entry points: both in-memory readers and both
        // file readers.
        QVERIFY(!CloudLedgerCache::parse(document));
        QVERIFY(!CloudLedgerCache::scanDocument(document));
        const QString path = m_dir.filePath(QStringLiteral("refused.json"));
        QVERIFY(writeFile(path, document));
        QVERIFY(!CloudLedgerCache::read(path));
        QVERIFY(!CloudLedgerCache::scan(path));
    }

    void acceptsEmptyItemsAndNulls()
    {
        const auto empty = CloudLedgerCache::parse(R"({"family_id":"f","items":[]})");
        QVERIFY(empty);
        QVERIFY(empty->isEmpty());
        const auto nulls = CloudLedgerCache::parse(
            R"({"items":[{"poster_key":null,"group_id":null,"group_index":null,"group_count":null,"media_type":null}]})");
        QVERIFY(nulls);
        QCOMPARE(nulls->first().group_count, 1);
        QCOMPARE(nulls->first().media_type, QStringLiteral("single"));
        // A missing file reads as nothing rather than an empty list.
        QVERIFY(!CloudLedgerCache::read(m_dir.filePath(QStringLiteral("missing.json"))));
    }

    void failedWriteKeepsTheOldFile()
    {
        const QString path = m_dir.filePath(QStringLiteral("keep.json"));
        const QList<CloudMediaItem> old{sample(0)};
        CloudLedgerCache::write(path, QStringLiteral("f"), QDateTime::currentDateTimeUtc(), old);
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray oldBytes = before.readAll();
        before.close();

        // Enough items that the first chunks reach the disk before the fault.
        QList<CloudMediaItem> many;
        for (int i = 0; i < 3000; ++i)
            many.append(sample(i));
        CloudLedgerCache::WriteOptions options;
        // The writer throws PcError after 2500 of the 3000 items, mid-write.
        options.failAfterItems = 2500;
        QVERIFY_THROWS_EXCEPTION(PcError, CloudLedgerCache::write(path, QStringLiteral("f"),
                                                                  QDateTime::currentDateTimeUtc(), many, options));
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), oldBytes);
        // Exactly one file in the folder, hidden ones included, has "keep" in its name, so the
        // failed write left no partial file beside the old one.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("keep")).size(), 1);
        QCOMPARE(*CloudLedgerCache::read(path), old);
    }
};

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestCloudLedgerCache)
#include "test_cloud_ledger_cache.moc"
