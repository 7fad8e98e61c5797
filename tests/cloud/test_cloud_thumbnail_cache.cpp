/*
 * Tests the cloud thumbnail pieces against a local cloud started once for the whole run. It covers
 * how thumbnail and poster keys become primary and fallback keys, how JPEG bytes decode to at most
 * 520 pixels wide, and how a byte-bounded cache fetches only wanted keys through the storage
 * worker and remembers failures. It also checks the facts a media card derives for its storage
 * badge, album and pending state. initTestCase must run first, since every cache and stored object
 * depends on the started fixture and the family built from it.
 */
#include "cloud/cloud_media_card.h"
#include "cloud/cloud_media_entry.h"
#include "cloud/cloud_media_item.h"
#include "cloud/cloud_tab_controller.h"
#include "cloud/cloud_thumbnail_cache.h"
#include "cloud/thumbnail.h"

#include "cloud_screen_family.h"

#include <QSignalSpy>
#include <QtTest>

// The thumbnail keys, decoding and the byte-bounded cache (against the local cloud's storage
// worker), and the card facts the grid paints.
class TestCloudThumbnailCache : public QObject
{
    Q_OBJECT

    LocalCloudFixture m_cloud;
    // Created in initTestCase only after the cloud has started; tests use it to make family keys
    // and store objects under them.
    std::unique_ptr<CloudScreenFamily> m_family;

    // Each cache maps a key to the worker's media URL; the worker URL is copied into the lambda
    // once, so later fixture changes do not affect a cache already built.
    std::unique_ptr<CloudThumbnailCache> cache(qint64 byteLimit = CloudThumbnailCache::kDefaultByteLimit)
    {
        const QString worker = m_cloud.workerUrl();
        return std::make_unique<CloudThumbnailCache>(
            [worker](const QString &key) { return CloudTabController::mediaUrlForKey(worker, key); }, byteLimit);
    }

    // Serves as a QTRY polling condition: true once none of the keys is loading, and true at once
    // for an empty list.
    static bool settled(const CloudThumbnailCache &cache, const QStringList &keys)
    {
        for (const QString &key : keys) {
            if (cache.isLoading(key))
                return false;
        }
        return true;
    }

private slots:
    // A failed start stops the whole test run with the fixture's error text, since no later test
    // could reach the worker.
    void initTestCase()
    {
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.errorText()));
        m_family = std::make_unique<CloudScreenFamily>(m_cloud);
        m_family->newFamily();
    }

    // Keys are trimmed: a blank thumbnail promotes the poster to primary, and a poster equal to
    // the trimmed thumbnail gives no fallback.
    void keys_data()
    {
        QTest::addColumn<QString>("thumb");
        QTest::addColumn<QString>("poster");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("fallback");
        QTest::newRow("both") << "f/t.jpg" << "f/p.jpg" << "f/t.jpg" << "f/p.jpg";
        QTest::newRow("same key twice") << "f/t.jpg" << " f/t.jpg " << "f/t.jpg" << "";
        QTest::newRow("poster only") << "  " << "f/p.jpg" << "f/p.jpg" << "";
        QTest::newRow("thumbnail only, padded") << " f/t.jpg " << "" << "f/t.jpg" << "";
        QTest::newRow("none") << "" << "" << "" << "";
    }

    // The same keys must come out whether the Thumbnail is built from raw strings or from an item
    // parsed from thumb_key and poster_key.
    void keys()
    {
        QFETCH(QString, thumb);
        QFETCH(QString, poster);
        const Thumbnail thumbnail(thumb, poster);
        QTEST(thumbnail.primaryKey(), "primary");
        QTEST(thumbnail.fallbackKey(), "fallback");
        QJsonObject row{{QStringLiteral("id"), QStringLiteral("x")},
                        {QStringLiteral("thumb_key"), thumb},
                        {QStringLiteral("poster_key"), poster}};
        const Thumbnail fromItem(CloudMediaItem::fromMap(row));
        QCOMPARE(fromItem.primaryKey(), thumbnail.primaryKey());
        QCOMPARE(fromItem.fallbackKey(), thumbnail.fallbackKey());
    }

    // Scaling keeps the aspect ratio: 540 * 520 / 720 = 390, and 1280 * 520 / 720 = 924.4,
    // truncated to 924; sources narrower than 520 are not enlarged.
    void decodesTo520Wide_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("decoded");
        QTest::newRow("720 landscape") << QSize(720, 540) << QSize(520, 390);
        QTest::newRow("portrait") << QSize(720, 1280) << QSize(520, 924);
        QTest::newRow("small stays") << QSize(320, 240) << QSize(320, 240);
    }

    // The real decode and the size-only calculation must agree, so layout done before decoding
    // matches the image that arrives.
    void decodesTo520Wide()
    {
        QFETCH(QSize, source);
        const QImage image = CloudThumbnailCache::decode(CloudScreenFamily::photoJpeg(Qt::darkCyan, source));
        QTEST(image.size(), "decoded");
        QTEST(CloudThumbnailCache::decodedSize(source), "decoded");
    }

    // Empty input, an HTML error body and a JPEG cut to its first 40 bytes must all yield a null
    // image rather than a partial one.
    void badBytesDecodeToNothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("<html>not found</html>");
        QTest::newRow("cut jpeg") << CloudScreenFamily::photoJpeg(Qt::red).left(40);
    }

    void badBytesDecodeToNothing()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(CloudThumbnailCache::decode(bytes).isNull());
    }

    // Six 520 x 390 images (about 0.8 MB each) into a 2 MB cache: at most two stay, every one was
    // fetched once, and what was dropped from the wish list before it started is never fetched.
    void byteBoundAndWantedOnly()
    {
        // Eight objects are stored; the first half of the test wants six, and the second wants all
        // eight.
        QStringList keys;
        for (int i = 0; i < 8; ++i) {
            keys << m_family->key(QStringLiteral("bound/%1.jpg").arg(i));
            m_family->putObject(keys.last(), CloudScreenFamily::photoJpeg(QColor::fromHsv(i * 40, 200, 200)));
        }
        // At 4 bytes per pixel, 520 * 390 * 4 = 811200 bytes each: two take 1.62 MB and fit, while
        // a third would pass 2 MB.
        const qint64 limit = 2 * 1024 * 1024;
        auto thumbnails = cache(limit);
        // Four evictions of about 0.8 MB each free enough for a trim at 1 MB apiece.
        thumbnails->setBytesPerTrim(1024 * 1024);
        // The first signal argument is the key, which is how the last two arrivals are read back
        // below.
        QSignalSpy ready(thumbnails.get(), &CloudThumbnailCache::thumbnailReady);
        thumbnails->setWanted(keys.mid(0, 6));
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 6, 20000);
        QCOMPARE(thumbnails->fetchesStarted(), 6);
        QVERIFY2(thumbnails->cachedBytes() <= limit, qPrintable(QString::number(thumbnails->cachedBytes())));
        QCOMPARE(thumbnails->cachedCount(), 2);
        // The newest arrivals are the ones kept (decodes finish in any order).
        QVERIFY(thumbnails->contains(ready.at(5).at(0).toString()));
        QVERIFY(thumbnails->contains(ready.at(4).at(0).toString()));
        QVERIFY2(thumbnails->trimsStarted() >= 1, qPrintable(QString::number(thumbnails->trimsStarted())));

        // Eight wanted, then only the first: the two queued behind the running six never start.
        auto second = cache();
        // With all eight wanted, only kMaxFetches start at once and the rest wait in a queue.
        second->setWanted(keys);
        QCOMPARE(second->runningCount(), CloudThumbnailCache::kMaxFetches);
        // Narrowing the wish list drops queued keys, but fetches already running are allowed to
        // finish, which settled waits for.
        second->setWanted(keys.mid(0, 1));
        QTRY_VERIFY_WITH_TIMEOUT(settled(*second, keys), 20000);
        QCOMPARE(second->fetchesStarted(), CloudThumbnailCache::kMaxFetches);
        QVERIFY(second->contains(keys.at(0)));
        // Keys that never started are neither cached nor marked failed.
        for (const QString &key : keys.mid(CloudThumbnailCache::kMaxFetches))
            QVERIFY(!second->contains(key) && !second->hasFailed(key));
        // Nothing was evicted from the roomy cache, so nothing was trimmed.
        QCOMPARE(second->trimsStarted(), 0);
    }

    // A missing object (404) and an object that is no image fail once and are never asked again;
    // the fallback of a thumbnail is then the poster, and with both failed the placeholder.
    void failuresAreRemembered()
    {
        // This key is never stored, so its fetch gets a 404.
        const QString missing = m_family->key(QStringLiteral("fail/missing.jpg"));
        const QString notImage = m_family->key(QStringLiteral("fail/note.jpg"));
        const QString poster = m_family->key(QStringLiteral("fail/poster.jpg"));
        m_family->putObject(notImage, QByteArray("this is no picture"));
        m_family->putObject(poster, CloudScreenFamily::solidJpeg(Qt::red));
        auto thumbnails = cache();
        QSignalSpy failed(thumbnails.get(), &CloudThumbnailCache::thumbnailFailed);
        thumbnails->setWanted({missing, notImage});
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 20000);
        QVERIFY(thumbnails->hasFailed(missing) && thumbnails->hasFailed(notImage));
        // Asking again for keys that already failed starts nothing: the fetch count stays at 2 and
        // nothing runs.
        thumbnails->setWanted({missing, notImage});
        QCOMPARE(thumbnails->fetchesStarted(), 2);
        QCOMPARE(thumbnails->runningCount(), 0);

        // Because the primary has failed, the current key moves to the poster, which is not cached
        // yet, so the state is loading.
        const Thumbnail withPoster(missing, poster);
        QCOMPARE(withPoster.currentKey(*thumbnails), poster);
        Thumbnail::Resolved resolved = withPoster.resolve(*thumbnails);
        QCOMPARE(resolved.state, Thumbnail::State::loading);
        thumbnails->setWanted({poster});
        QTRY_VERIFY_WITH_TIMEOUT(thumbnails->contains(poster), 20000);
        resolved = withPoster.resolve(*thumbnails);
        QCOMPARE(resolved.state, Thumbnail::State::image);
        QCOMPARE(resolved.key, poster);
        // The poster is solid red, so any inner pixel must be strongly red.
        QCOMPARE(resolved.pixmap.toImage().pixelColor(10, 10).red() > 200, true);

        // The same key twice leaves no fallback; two failed keys, or no keys at all, end in the
        // placeholder.
        QCOMPARE(Thumbnail(missing, missing).resolve(*thumbnails).state, Thumbnail::State::placeholder);
        QCOMPARE(Thumbnail(notImage, missing).resolve(*thumbnails).state, Thumbnail::State::placeholder);
        QCOMPARE(Thumbnail(QString(), QString()).resolve(*thumbnails).state, Thumbnail::State::placeholder);

        // A changed key keeps the image shown before while it loads.
        const QString fresh = m_family->key(QStringLiteral("fail/fresh.jpg"));
        // The second argument is the key shown before; the fresh key is not fetched, so it stays
        // loading but keeps the poster's pixmap.
        resolved = Thumbnail(fresh, QString()).resolve(*thumbnails, poster);
        QCOMPARE(resolved.state, Thumbnail::State::loading);
        QVERIFY(!resolved.pixmap.isNull());
    }

    // Rows give the unit of each size: 700 * 1048576 bytes expects 700MB, 1717986918 expects 2GB,
    // 1649267441664 expects 1.5TB, and 1023 stays in bytes. Parts appear in the order compressed,
    // original, feed.
    void storageBadge_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QStringList>("parts");
        const auto row = [](std::initializer_list<QPair<QString, QJsonValue>> pairs) {
            return LocalCloudTestData::obj(pairs);
        };
        QTest::newRow("none") << row({{"media_type", "photo"}}) << QStringList{};
        QTest::newRow("compressed only")
            << row({{"cloud_raw_key", "f/raw/a.mp4"}, {"cloud_raw_bytes", 700 * 1048576LL}})
            << QStringList{QStringLiteral("압축 700MB")};
        QTest::newRow("deleted compressed is no part")
            << row({{"cloud_raw_key", "f/raw/a.mp4"}, {"cloud_raw_bytes", 10}, {"cloud_raw_deleted", true}})
            << QStringList{};
        QTest::newRow("original and feed")
            << row({{"original_raw_key", "f/original_raw/a.mov"},
                    {"original_raw_uploaded", true},
                    {"original_raw_bytes", 1717986918LL},
                    {"hls_master_key", "f/hls/a/master.m3u8"},
                    {"hls_bytes", 1024}})
            << QStringList{QStringLiteral("원본 2GB"), QStringLiteral("피드 1KB")};
        QTest::newRow("all three")
            << row({{"cloud_raw_key", "f/raw/a.mp4"},
                    {"cloud_raw_bytes", 1023},
                    {"original_raw_key", "f/original_raw/a.mov"},
                    {"original_raw_uploaded", true},
                    {"original_raw_bytes", 1649267441664LL},
                    {"hls_master_key", "f/hls/a/master.m3u8"},
                    {"hls_bytes", 1048576}})
            << QStringList{QStringLiteral("압축 1023B"), QStringLiteral("원본 1.5TB"), QStringLiteral("피드 1MB")};
    }

    // The inserted id gives the identity single-r1 for a one-item entry.
    void storageBadge()
    {
        QFETCH(QJsonObject, row);
        row.insert(QStringLiteral("id"), QStringLiteral("r1"));
        const CloudMediaEntry entry{{CloudMediaItem::fromMap(row)}};
        const CloudMediaCard::Facts facts = CloudMediaCard::factsFor(entry);
        QTEST(facts.storageParts, "parts");
        QCOMPARE(facts.identity, QStringLiteral("single-r1"));

        // The badge never grows past the card width minus the reserve for the date.
        for (const bool compact : {false, true}) {
            const CloudMediaCard::Style style(compact);
            const QRectF card(0, 0, 150, 140);
            const QRectF badge = CloudMediaCard::storageBadgeRect(card, facts, style);
            QCOMPARE(badge.isEmpty(), facts.storageParts.isEmpty());
            if (!badge.isEmpty())
                QVERIFY2(badge.width() <= card.width() - style.badgeReserve + 0.01, qPrintable(QString::number(badge.width())));
        }
    }

    // The album photos are added with group_index 2 before 1, so the cover p1 must be chosen by
    // index, not by insertion order.
    void albumAndPendingFacts()
    {
        QList<CloudMediaItem> items;
        for (int i = 2; i >= 1; --i) {
            items << CloudMediaItem::fromMap(LocalCloudTestData::obj({{"id", QStringLiteral("p%1").arg(i)},
                                                                       {"media_type", "album_photo"},
                                                                       {"group_id", "g1"},
                                                                       {"group_index", i},
                                                                       {"storage_key", "f/feed/p.jpg"}}));
        }
        items << CloudMediaItem::fromMap(LocalCloudTestData::obj({{"id", "v1"},
                                                                   {"processing_source", "original_raw_pending"},
                                                                   {"storage_key", "f/original/v.MOV"}}));
        // The two photos sharing g1 collapse into one entry; the pending item stays separate, and
        // its entry comes first.
        const QList<CloudMediaEntry> entries = CloudMediaEntry::_collapseMediaEntries(items);
        QCOMPARE(entries.size(), 2);
        const CloudMediaCard::Facts pending = CloudMediaCard::factsFor(entries.at(0));
        const CloudMediaCard::Facts album = CloudMediaCard::factsFor(entries.at(1));
        QVERIFY(pending.pending && pending.isVideo && pending.albumCount == 0);
        QCOMPARE(album.identity, QStringLiteral("album-g1"));
        QCOMPARE(album.albumCount, 2);
        QCOMPARE(album.coverId, QStringLiteral("p1"));
        QVERIFY(!album.pending && !album.isVideo);
        // No row carries a date, so the album shows the no-date label.
        QCOMPARE(album.dateText, QStringLiteral("날짜 없음"));
    }
};

// QTEST_MAIN supplies main, and the moc include is needed because the Q_OBJECT class is declared
// in this .cpp.
QTEST_MAIN(TestCloudThumbnailCache)
#include "test_cloud_thumbnail_cache.moc"
