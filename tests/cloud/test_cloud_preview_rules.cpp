/*
 * Table-driven QtTest cases pin down the preview dialog's pure rules. They cover which stored key
 * plays under each filter, photo image keys, photo flattening and start index, wrapping
 * navigation, seek clamping, the video click rule, the album pager, dialog and rail layout, and
 * entry labels. The helpers video(), photo() and entryOf() build items and entries that go
 * straight into the free functions of CloudPreviewRules and CloudPlaybackSelection. VideoClickRule
 * reads time only through a CloudGestureClock, so the click tests move a ManualClock by hand
 * instead of waiting. Each _data slot feeds rows to the slot of the same name without the suffix,
 * and no state is shared between tests.
 */
#include "cloud/cloud_filter.h"
#include "cloud/cloud_media_entry.h"
#include "cloud/cloud_media_item.h"
#include "cloud/cloud_playback_selection.h"
#include "cloud/cloud_preview_rules.h"

#include <QtTest>

using namespace CloudPreviewRules;

// QTest::addColumn and QFETCH need these types registered as metatypes; without the declarations
// the custom columns do not compile.
Q_DECLARE_METATYPE(CloudFilter)
Q_DECLARE_METATYPE(CloudPreviewRules::VideoClickAction)

namespace {

// The resolution rows compare against these fixed keys, so a row expecting one of them shows which
// stored key won.
const QString kCompressed = QStringLiteral("tavlo/f1/cloud_raw/2024-05-01/clip.mp4");
const QString kOriginal = QStringLiteral("tavlo/f1/original_raw/2024-05-01/clip.mov");
const QString kHls = QStringLiteral("tavlo/f1/hls/2024-05-01/clip/master.m3u8");

// What a video row stores: 'c' compressed copy, 'o' original, 'h' HLS master, 'd' the compressed
// copy was deleted, 'w' keys wrapped in spaces.
CloudMediaItem video(const QString &stored)
{
    CloudMediaItem item;
    item.id = QStringLiteral("v1");
    item.storage_key = QStringLiteral("tavlo/f1/media/clip.mp4");
    // The 'w' flag pads each key with two spaces on both sides, so rows using it check that
    // resolution trims before returning a key.
    const QString pad = stored.contains(u'w') ? QStringLiteral("  ") : QString();
    // 'd' still stores the compressed key but marks it deleted, so rows using it show that a
    // deleted copy is skipped even though its key is present.
    if (stored.contains(u'c') || stored.contains(u'd')) {
        item.cloud_raw_key = pad + kCompressed + pad;
        item.cloud_raw_deleted = stored.contains(u'd');
    }
    if (stored.contains(u'o')) {
        item.original_raw_key = pad + kOriginal + pad;
        // The original is both keyed and marked uploaded; the all and pcPending rows rely on an
        // original stored this way.
        item.original_raw_uploaded = true;
    }
    if (stored.contains(u'h'))
        item.hls_master_key = pad + kHls + pad;
    return item;
}

// Without a group the item keeps its default media type and no group fields; with one it becomes
// an album photo at index within count.
CloudMediaItem photo(const QString &id, const QString &group = {}, int index = 0, int count = 1)
{
    CloudMediaItem item;
    item.id = id;
    item.storage_key = QStringLiteral("tavlo/f1/photo/%1.jpg").arg(id);
    item.thumb_key = QStringLiteral("tavlo/f1/photo/%1_thumb.jpg").arg(id);
    if (!group.isEmpty()) {
        item.media_type = QStringLiteral("album_photo");
        item.group_id = group;
        item.group_index = index;
        item.group_count = count;
    }
    return item;
}

// The items are moved into the entry, so callers pass temporaries.
CloudMediaEntry entryOf(QList<CloudMediaItem> items)
{
    return CloudMediaEntry{std::move(items)};
}

// Test clock whose time moves only when a test adds to now, which makes the double-click window
// deterministic.
struct ManualClock
{
    qint64 now = 1000;
    CloudGestureClock clock()
    {
        // The lambda captures this, so the ManualClock must outlive any rule built from clock()
        // and must not be moved afterwards.
        return [this] { return now; };
    }
};

} // namespace

// The preview dialog's pure rules: what plays, layout, navigation, photo keys, seeks, pager pages
// and the video's click rule.
class TestCloudPreviewRules : public QObject
{
    Q_OBJECT

private slots:
    void resolvesPlaybackByFilter_data()
    {
        QTest::addColumn<CloudFilter>("filter");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        // none marks rows where no key may be chosen; hasKey() is then expected to be false.
        const QString none = QString();
        struct Expect
        {
            const char *stored;
            QString key;
        };
        const QString compressed = QStringLiteral("압축본"), original = QStringLiteral("진짜 원본"),
                      feed = QStringLiteral("HLS 피드 파일"), pending = QStringLiteral("PC 처리 대기 원본");
        // Five filters × an item holding only the compressed copy, only the original, only the
        // feed, nothing.
        const QList<std::tuple<CloudFilter, QList<Expect>, QStringList>> grid = {
            {CloudFilter::all, {{"c", kCompressed}, {"o", kOriginal}, {"h", kHls}, {"", none}},
             {compressed, original, feed, QStringLiteral("재생 파일 없음")}},
            {CloudFilter::cloudRaw, {{"c", kCompressed}, {"o", none}, {"h", none}, {"", none}},
             {compressed, compressed, compressed, compressed}},
            {CloudFilter::originalRaw, {{"c", none}, {"o", kOriginal}, {"h", none}, {"", none}},
             {original, original, original, original}},
            {CloudFilter::feedFile, {{"c", none}, {"o", none}, {"h", kHls}, {"", none}}, {feed, feed, feed, feed}},
            {CloudFilter::pcPending, {{"c", none}, {"o", kOriginal}, {"h", none}, {"", none}},
             {pending, pending, pending, pending}},
        };
        // Each filter expands to four cases, one per stored kind. Under all, the label follows the
        // chosen source. Under a single filter, the label stays that filter's source even when
        // nothing plays: cloudRaw with only the original gives an empty key and the compressed
        // label.
        for (const auto &[filter, expects, labels] : grid) {
            for (int i = 0; i < expects.size(); ++i) {
                // The row name joins the filter key and the stored letters; the empty kind yields
                // a name ending in stores ''.
                const QByteArray name = CloudFilterInfo::key(filter).toUtf8() + " stores '" + expects[i].stored + "'";
                QTest::newRow(name.constData()) << filter << QString::fromLatin1(expects[i].stored) << expects[i].key
                                                << labels[i];
            }
        }
        // Priority under all is the compressed copy, then the original, then the HLS feed: "coh"
        // picks the compressed key and "oh" picks the original.
        QTest::newRow("all prefers the compressed copy") << CloudFilter::all << "coh" << kCompressed << compressed;
        QTest::newRow("all: original before feed") << CloudFilter::all << "oh" << kOriginal << original;
        QTest::newRow("feedFile plays HLS despite a compressed copy") << CloudFilter::feedFile << "coh" << kHls << feed;
        // A deleted compressed copy counts as absent. Under cloudRaw nothing plays; under all,
        // resolution falls through to the feed because no original is stored.
        QTest::newRow("cloudRaw with the copy deleted") << CloudFilter::cloudRaw << "dh" << none << compressed;
        QTest::newRow("all with the copy deleted falls to the feed") << CloudFilter::all << "dh" << kHls << feed;
        QTest::newRow("keys are trimmed") << CloudFilter::all << "cw" << kCompressed << compressed;
        // pcPending plays the trimmed original key while keeping its own label.
        QTest::newRow("trimmed original under pcPending") << CloudFilter::pcPending << "ow" << kOriginal << pending;
    }

    void resolvesPlaybackByFilter()
    {
        QFETCH(CloudFilter, filter);
        QFETCH(QString, stored);
        QFETCH(QString, key);
        QFETCH(QString, label);
        // hasKey() must agree with whether the expected key is non-empty.
        const CloudPlaybackSelection selection = CloudPlaybackSelection::_resolvePlayback(video(stored), filter);
        QCOMPARE(selection.key, key);
        QCOMPARE(selection.label, label);
        QCOMPARE(selection.hasKey(), !key.isEmpty());
    }

    void namesPlaybackMessages()
    {
        QCOMPARE(CloudPlaybackSelection::noPlayableFileMessage(), QStringLiteral("재생할 파일이 아직 없어요."));
        QCOMPARE(CloudPlaybackSelection::playbackErrorMessage(QStringLiteral("404 Not Found")),
                 QStringLiteral("재생하지 못했어요: 404 Not Found"));
    }

    void resolvesPhotoImageKeys_data()
    {
        QTest::addColumn<QString>("thumb");
        QTest::addColumn<QString>("poster");
        QTest::addColumn<CloudFilter>("filter");
        QTest::addColumn<QString>("expected");
        // The order is the trimmed thumbnail, then the trimmed poster, then the item's playback
        // key under the filter. A whitespace-only thumbnail counts as absent.
        QTest::newRow("thumbnail") << " t.jpg " << "p.jpg" << CloudFilter::all << "t.jpg";
        QTest::newRow("poster without thumbnail") << "  " << " p.jpg " << CloudFilter::all << "p.jpg";
        QTest::newRow("neither: playback key") << "" << "" << CloudFilter::all << kCompressed;
        // Under feedFile the compressed-only item has no playable key, so the fallback gives an
        // empty string rather than the compressed key.
        QTest::newRow("neither, filter without a copy") << "" << "" << CloudFilter::feedFile << QString();
    }

    void resolvesPhotoImageKeys()
    {
        QFETCH(QString, thumb);
        QFETCH(QString, poster);
        QFETCH(CloudFilter, filter);
        QFETCH(QString, expected);
        CloudMediaItem item = video(QStringLiteral("c"));
        item.thumb_key = thumb;
        item.poster_key = poster;
        QCOMPARE(_resolvePhotoImageKey(item, filter), expected);
    }

    void flattensPhotosInEntryAndItemOrder()
    {
        const QList<CloudMediaEntry> entries = {
            entryOf({photo(QStringLiteral("a0"), QStringLiteral("g"), 0, 2), photo(QStringLiteral("a1"), QStringLiteral("g"), 1, 2)}),
            entryOf({video(QStringLiteral("c"))}),
            entryOf({photo(QStringLiteral("p"))}),
        };
        // _allPreviewPhotos walks entries and then items in order and drops videos, so a0 and a1
        // come before p.
        const QList<CloudMediaItem> photos = _allPreviewPhotos(entries);
        QStringList ids;
        for (const CloudMediaItem &item : photos)
            ids << item.id;
        QCOMPARE(ids, (QStringList{QStringLiteral("a0"), QStringLiteral("a1"), QStringLiteral("p")}));
        // _photoInitialIndex finds the photo by id in the flattened list; an unknown id or an
        // empty list gives 0.
        QCOMPARE(_photoInitialIndex(photo(QStringLiteral("p")), photos), 2);
        QCOMPARE(_photoInitialIndex(photo(QStringLiteral("a1")), photos), 1);
        QCOMPARE(_photoInitialIndex(photo(QStringLiteral("gone")), photos), 0);
        QCOMPARE(_photoInitialIndex(photo(QStringLiteral("p")), {}), 0);
    }

    void wrapsAndSelects_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("next");
        QTest::addColumn<int>("previous");
        // nextIndex and previousIndex wrap at both ends. With count 1 both stay at 0, and with
        // count 0 both return 0.
        QTest::newRow("middle") << 1 << 3 << 2 << 0;
        QTest::newRow("last wraps to first") << 2 << 3 << 0 << 1;
        QTest::newRow("first wraps to last") << 0 << 3 << 1 << 2;
        QTest::newRow("one entry") << 0 << 1 << 0 << 0;
        QTest::newRow("empty") << 0 << 0 << 0 << 0;
    }

    void wrapsAndSelects()
    {
        QFETCH(int, current);
        QFETCH(int, count);
        QFETCH(int, next);
        QFETCH(int, previous);
        QCOMPARE(nextIndex(current, count), next);
        QCOMPARE(previousIndex(current, count), previous);
    }

    void selectIndexKeepsDirectionAndCounter()
    {
        // The start is index 2 with a counter of 0, as the checks after the two refused calls
        // show.
        Position position{2, 1, 0};
        // For count 0, or a target equal to the current index, selectIndex returns false and
        // leaves the position and counter untouched.
        QVERIFY(!selectIndex(position, 5, 0));          // empty list
        QVERIFY(!selectIndex(position, 2, 3));          // same index
        QCOMPARE(position.transitionCounter, 0);
        // An explicit direction wins over comparing indices: moving from 2 to 0 is backward by
        // index, yet the direction stays 1, as when wrapping past the last item.
        QVERIFY(selectIndex(position, 0, 3, 1));        // wrap forward keeps the given direction
        QCOMPARE(position.index, 0);
        QCOMPARE(position.slideDirection, 1);
        QCOMPARE(position.transitionCounter, 1);
        // Without a direction, the target is clamped into 0..count-1 and compared with the old
        // index. 99 becomes 2, which is above 0, so the direction is 1; -4 becomes 0, below 2, so
        // -1. Each accepted change adds 1 to transitionCounter, giving 3.
        QVERIFY(selectIndex(position, 99, 3));          // clamped, compared: forward
        QCOMPARE(position.index, 2);
        QCOMPARE(position.slideDirection, 1);
        QVERIFY(selectIndex(position, -4, 3));          // clamped, backward
        QCOMPARE(position.index, 0);
        QCOMPARE(position.slideDirection, -1);
        QCOMPARE(position.transitionCounter, 3);
    }

    void clampsSeeks_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("target");
        QTest::addColumn<QString>("flash");
        // The target is position plus seconds × 1000, clamped at 0 below and at duration above.
        // 4000 − 10000 = −6000 gives 0, and 20000 + 10000 = 30000 caps at 25000. The flash label
        // depends only on seconds.
        QTest::newRow("4 s back 10 lands at 0") << qint64(4000) << -10 << qint64(25000) << qint64(0) << "10초 뒤로";
        QTest::newRow("forward inside") << qint64(4000) << 10 << qint64(25000) << qint64(14000) << "10초 앞으로";
        QTest::newRow("past the end is the end") << qint64(20000) << 10 << qint64(25000) << qint64(25000) << "10초 앞으로";
        // A duration of 0 removes the upper bound, so 20000 + 10000 = 30000 stands.
        QTest::newRow("duration 0 (HLS) is unbounded") << qint64(20000) << 10 << qint64(0) << qint64(30000) << "10초 앞으로";
        QTest::newRow("back inside") << qint64(15000) << -10 << qint64(0) << qint64(5000) << "10초 뒤로";
    }

    void clampsSeeks()
    {
        QFETCH(qint64, position);
        QFETCH(int, seconds);
        QFETCH(qint64, duration);
        QFETCH(qint64, target);
        QFETCH(QString, flash);
        QCOMPARE(seekTargetMs(position, seconds, duration), target);
        QCOMPARE(seekFlashLabel(seconds), flash);
    }

    // A press at (x, y) `afterMs` after the previous one on a 800 × 450 video.
    void decidesVideoClicks_data()
    {
        QTest::addColumn<qint64>("afterMs");
        QTest::addColumn<QPointF>("first");
        QTest::addColumn<QPointF>("second");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<VideoClickAction>("action");
        QTest::addColumn<bool>("restorePlaying");
        // right and left lie on either side of x 400, the middle of the 800-wide area; the second
        // press's half picks forward or backward.
        const QPointF right(600, 200), left(200, 200);
        // A second press within 330 ms and near the first makes a double click. It seeks and sets
        // restorePlaying to the state before the first click toggled it.
        QTest::newRow("300 ms right half: +10 s, playing kept") << qint64(300) << right << right + QPointF(5, 5)
                                                                << true << VideoClickAction::SeekForward << true;
        QTest::newRow("300 ms left half: -10 s, paused kept") << qint64(300) << left << left << false
                                                              << VideoClickAction::SeekBackward << false;
        QTest::newRow("330 ms is still a double click") << qint64(330) << right << right << true
                                                        << VideoClickAction::SeekForward << true;
        // 331 ms is past the window, so the second press is a new single click: it toggles again,
        // with restorePlaying false.
        QTest::newRow("331 ms: toggle") << qint64(331) << right << right << true << VideoClickAction::TogglePlay << false;
        // The distance limit lies between 52 and 53 px; at 53 px apart the press counts as a new
        // click.
        QTest::newRow("53 px apart: toggle") << qint64(100) << right << right + QPointF(53, 0) << true
                                             << VideoClickAction::TogglePlay << false;
        QTest::newRow("52 px apart: double") << qint64(100) << right << right + QPointF(0, 52) << true
                                             << VideoClickAction::SeekForward << true;
        // y 380 is in the lowest 72 px of the 450-high area (y ≥ 378), so the press yields None
        // and asks for no restore.
        QTest::newRow("second press over the control bar") << qint64(100) << right << QPointF(600, 380) << true
                                                            << VideoClickAction::None << false;
    }

    void decidesVideoClicks()
    {
        QFETCH(qint64, afterMs);
        QFETCH(QPointF, first);
        QFETCH(QPointF, second);
        QFETCH(bool, playing);
        QFETCH(VideoClickAction, action);
        QFETCH(bool, restorePlaying);
        ManualClock time;
        VideoClickRule rule(time.clock());
        const QSizeF area(800, 450);
        // The two booleans after the area are primary button and player present, as the rows of
        // ignoresClicksOutsideTheRule show; the last argument is the current playing state. An
        // accepted first press toggles.
        QCOMPARE(rule.pointerDown(first, area, true, true, playing).action, VideoClickAction::TogglePlay);
        // Adding to the manual clock sets the exact gap between the two presses.
        time.now += afterMs;
        // The first click toggled the play state.
        const VideoClick click = rule.pointerDown(second, area, true, true, !playing);
        QCOMPARE(click.action, action);
        QCOMPARE(click.restorePlaying, restorePlaying);
    }

    void ignoresClicksOutsideTheRule()
    {
        ManualClock time;
        VideoClickRule rule(time.clock());
        const QSizeF area(800, 450);
        // Refused presses leave no trace: the secondary-button and no-player presses sit at the
        // same point and time as the following press, yet that press still toggles as a first
        // click.
        QCOMPARE(rule.pointerDown({400, 379}, area, true, true, true).action, VideoClickAction::None); // lowest 72
        QCOMPARE(rule.pointerDown({400, 200}, area, false, true, true).action, VideoClickAction::None); // secondary
        QCOMPARE(rule.pointerDown({400, 200}, area, true, false, true).action, VideoClickAction::None); // no player
        QCOMPARE(rule.pointerDown({400, 200}, area, true, true, true).action, VideoClickAction::TogglePlay);
        // forget() drops the pending first click, so the press 100 ms later toggles instead of
        // seeking.
        rule.forget();
        time.now += 100;
        QCOMPARE(rule.pointerDown({400, 200}, area, true, true, false).action, VideoClickAction::TogglePlay);
        // A double click is consumed: a third quick press starts anew.
        time.now += 100;
        // x 400 counts as the right half, so this double click seeks forward.
        QCOMPARE(rule.pointerDown({400, 200}, area, true, true, true).action, VideoClickAction::SeekForward);
        time.now += 100;
        QCOMPARE(rule.pointerDown({400, 200}, area, true, true, true).action, VideoClickAction::TogglePlay);
    }

    void pagesTheAlbumLoop_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("initial");
        QTest::addColumn<int>("firstPage");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("badgeAfterMove");
        // The rows fit a first page equal to the largest multiple of count not above 10000, plus
        // the initial index clamped into 0..count-1. For count 3, 9999 + 2 = 10001. For count 7, 9
        // is clamped to 6, giving 9996 + 6. For count 2, -1 is clamped to 0, giving 10000.
        QTest::newRow("n 3, a 2") << 3 << 2 << 10001 << "3 / 3" << "1 / 3";
        QTest::newRow("n 3, a 0") << 3 << 0 << 9999 << "1 / 3" << "2 / 3";
        QTest::newRow("n 7, a 9 kept inside") << 7 << 9 << 9996 + 6 << "7 / 7" << "1 / 7";
        QTest::newRow("n 2, a -1 kept inside") << 2 << -1 << 10000 << "1 / 2" << "2 / 2";
        QTest::newRow("n 10000") << 10000 << 5 << 10005 << "6 / 10000" << "7 / 10000";
    }

    void pagesTheAlbumLoop()
    {
        QFETCH(int, count);
        QFETCH(int, initial);
        QFETCH(int, firstPage);
        QFETCH(QString, badge);
        QFETCH(QString, badgeAfterMove);
        const int page = firstAlbumPage(count, initial);
        QCOMPARE(page, firstPage);
        // photoIndexForPage reduces a page modulo count, so page and page − count show the same
        // photo and page −1 maps to the last photo. The badge shows the 1-based index over count.
        QCOMPARE(positionBadge(photoIndexForPage(page, count), count), badge);
        QCOMPARE(positionBadge(photoIndexForPage(page + 1, count), count), badgeAfterMove);
        QCOMPARE(photoIndexForPage(page - count, count), photoIndexForPage(page, count));
        QCOMPARE(photoIndexForPage(-1, count), count - 1);
    }

    void laysOutTheDialog_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("dialog");
        // The rows fit the screen less 36 px each way, capped at 1480 × 920 and raised to at least
        // 760 × 520. For example, 1366 − 36 = 1330, while 1920 − 36 = 1884 is capped at 1480.
        QTest::newRow("full HD") << QSize(1920, 1080) << QSize(1480, 920);
        QTest::newRow("laptop") << QSize(1366, 768) << QSize(1330, 732);
        QTest::newRow("small screen keeps the minimum") << QSize(640, 480) << QSize(760, 520);
        QTest::newRow("exact bounds") << QSize(796, 556) << QSize(760, 520);
    }

    void laysOutTheDialog()
    {
        QFETCH(QSize, screen);
        QFETCH(QSize, dialog);
        QCOMPARE(dialogSize(screen), dialog);
    }

    void choosesTheRail()
    {
        // The rail turns vertical from a width of 940; 939 is still horizontal.
        QCOMPARE(railOrientation(930), RailOrientation::Horizontal);
        QCOMPARE(railOrientation(939), RailOrientation::Horizontal);
        QCOMPARE(railOrientation(940), RailOrientation::Vertical);
        // The per-card step is 177 px horizontally and 101 px vertically.
        QCOMPARE(railStep(RailOrientation::Horizontal), 177);
        QCOMPARE(railStep(RailOrientation::Vertical), 101);
        // Card 10 of a 600-long vertical rail: 1010 − (600 − 92) × 0.36.
        QCOMPARE(railScrollOffset(10, RailOrientation::Vertical, 600, 5000), 1010 - 508 * 0.36);
        // The offset is clamped into 0..max. At index 0 the subtraction goes negative and clamps
        // to 0; 19999 × 177 far exceeds 1000 and clamps to it.
        QCOMPARE(railScrollOffset(0, RailOrientation::Horizontal, 900, 5000), 0.0);
        QCOMPARE(railScrollOffset(19999, RailOrientation::Horizontal, 900, 1000), 1000.0);
    }

    void namesEntries()
    {
        const CloudMediaEntry album = entryOf({photo(QStringLiteral("a0"), QStringLiteral("g"), 0, 3),
                                               photo(QStringLiteral("a1"), QStringLiteral("g"), 1, 3),
                                               photo(QStringLiteral("a2"), QStringLiteral("g"), 2, 3)});
        // "co" stores both the compressed copy and the original; the original name set below
        // becomes the header title of a one-item entry.
        CloudMediaItem clip = video(QStringLiteral("co"));
        clip.original_raw_name = QStringLiteral("여름 바다.mov");
        clip.cloud_raw_bytes = 2 * 1024 * 1024;
        clip.original_raw_bytes = 1536;
        const CloudMediaEntry single = entryOf({clip});
        // An album's header and rail label count its photos, while a single video's rail label
        // names only its kind.
        QCOMPARE(headerTitle(album), QStringLiteral("사진 3장"));
        QCOMPARE(headerTitle(single), QStringLiteral("여름 바다.mov"));
        QCOMPARE(railKindLabel(album), QStringLiteral("사진 3장"));
        QCOMPARE(railKindLabel(single), QStringLiteral("영상"));
        QCOMPARE(railKindLabel(entryOf({photo(QStringLiteral("p"))})), QStringLiteral("사진"));
        // contentKey joins the group id and the given index; photoViewKey uses the first photo's
        // id.
        QCOMPARE(contentKey(album, 4), QStringLiteral("cloud-preview-album-g-4"));
        QCOMPARE(photoViewKey(album), QStringLiteral("photo-loop-a0"));
        QCOMPARE(positionBadge(0, 20000), QStringLiteral("1 / 20000"));
        // A single video gets five texts: playback source, date (none is set here), compressed
        // size, original size and feed. Only the leading digit of each size is checked.
        const QStringList info = infoBarTexts(single, CloudFilter::all);
        QCOMPARE(info.size(), 5);
        QCOMPARE(info.at(0), QStringLiteral("재생 소스 압축본"));
        QCOMPARE(info.at(1), QStringLiteral("날짜 없음"));
        QVERIFY2(info.at(2).startsWith(QStringLiteral("압축본 2")), qPrintable(info.at(2)));
        QVERIFY2(info.at(3).startsWith(QStringLiteral("원본 1")), qPrintable(info.at(3)));
        QCOMPARE(info.at(4), QStringLiteral("피드 없음"));
        // For an album, the first text is the photo count, which moves the source to index 1. The
        // photos have no compressed copy, so index 3 reports none.
        const QStringList albumInfo = infoBarTexts(album, CloudFilter::feedFile);
        QCOMPARE(albumInfo.at(0), QStringLiteral("사진 묶음 3장"));
        QCOMPARE(albumInfo.at(1), QStringLiteral("재생 소스 HLS 피드 파일"));
        QCOMPARE(albumInfo.at(3), QStringLiteral("압축본 없음"));
    }
};

// The slots run under a core application without a GUI; the moc include supplies the Q_OBJECT code
// for the class defined in this source.
QTEST_GUILESS_MAIN(TestCloudPreviewRules)
#include "test_cloud_preview_rules.moc"
