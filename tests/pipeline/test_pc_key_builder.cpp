/*
 * Checks how PcKeyBuilder turns a family id, a local file name and a capture time into the storage
 * keys for one upload. It also checks how PcKeyBuilder rebuilds those keys from a key that is
 * already pending. keys() builds the expected PcUploadKeys from family, date folder and base name
 * in the tavlo/<family>/<kind>/<date>/<base> layout, and compareKeys checks the seven keys one by
 * one. The date folder depends on the zone passed in, so most tests pass fixed zones and
 * timestamps; one test uses the overload that reads the local zone and the clock. Failure cases
 * check the exact PcError message.
 */
#include "core/pc_error.h"
#include "pipeline/pc_key_builder.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// Every derived key shares date/base. raw and preview end in .mp4, thumb and poster end in .jpg,
// and master.m3u8 sits inside the hls prefix. The original raw key is passed through as given
// because its extension varies.
PcUploadKeys keys(const QString &family, const QString &date, const QString &base, const QString &originalRawKey)
{
    const QString tail = date + QLatin1Char('/') + base;
    return PcUploadKeys(originalRawKey, QStringLiteral("tavlo/%1/raw/%2.mp4").arg(family, tail),
                        QStringLiteral("tavlo/%1/thumb/%2.jpg").arg(family, tail),
                        QStringLiteral("tavlo/%1/poster/%2.jpg").arg(family, tail),
                        QStringLiteral("tavlo/%1/preview/%2.mp4").arg(family, tail),
                        QStringLiteral("tavlo/%1/hls/%2").arg(family, tail),
                        QStringLiteral("tavlo/%1/hls/%2/master.m3u8").arg(family, tail));
}

// Compares field by field, so a mismatch names the exact key that differs.
void compareKeys(const PcUploadKeys &actual, const PcUploadKeys &expected)
{
    QCOMPARE(actual.originalRawKey(), expected.originalRawKey());
    QCOMPARE(actual.rawKey(), expected.rawKey());
    QCOMPARE(actual.thumbKey(), expected.thumbKey());
    QCOMPARE(actual.posterKey(), expected.posterKey());
    QCOMPARE(actual.previewKey(), expected.previewKey());
    QCOMPARE(actual.hlsPrefix(), expected.hlsPrefix());
    QCOMPARE(actual.hlsMasterKey(), expected.hlsMasterKey());
}

// Named zones need the system time-zone database; initTestCase fails up front if either zone is
// missing.
const QTimeZone kSeoul("Asia/Seoul");
const QTimeZone kLosAngeles("America/Los_Angeles");
const QTimeZone kUtc = QTimeZone::utc();

// A Z suffix or an explicit offset in the ISO string fixes the instant, whatever zone the machine
// uses.
QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

} // namespace

class TestPcKeyBuilder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(kSeoul.isValid());
        QVERIFY(kLosAngeles.isValid());
    }

    void safeName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // The rows show the sanitizer's rules. A run of whitespace or dropped characters becomes
        // one underscore, underscores are trimmed from both ends, and ASCII letters, digits, '-',
        // '.', '_' and Hangul syllables are kept. Hangul compatibility letters, emoji, accented
        // letters and path separators are dropped, and an empty result becomes "video".
        QTest::newRow("spaces and brackets") << "My Video (1)"
                                             << "My_Video_1";
        QTest::newRow("kept characters") << "a-b.c_d"
                                         << "a-b.c_d";
        QTest::newRow("empty") << ""
                               << "video";
        QTest::newRow("whitespace only") << " \t\n "
                                         << "video";
        QTest::newRow("symbols only") << "!!!@@@###"
                                      << "video";
        QTest::newRow("underscores only") << "___"
                                          << "video";
        QTest::newRow("hangul syllables") << QStringLiteral("가족 여행 힣") << QStringLiteral("가족_여행_힣");
        QTest::newRow("hangul compatibility letters") << QStringLiteral("ㄱㄴ abc ㅏ") << "abc";
        QTest::newRow("mixed whitespace runs") << "a \t\n b"
                                               << "a_b";
        QTest::newRow("underscore runs and edges") << "__a___b__"
                                                   << "a_b";
        QTest::newRow("emoji and accents") << QStringLiteral("🎉Über party") << "ber_party";
        QTest::newRow("path separators") << "..\\..\\evil/name"
                                         << ".._.._evil_name";
        // The result is cut to 80 characters, so 120 'a' give 80. With 79 'a', a space and 40 'b',
        // the kept 80 characters end in the underscore, because the cut comes after the edge trim.
        QTest::newRow("120 characters") << QString(120, QLatin1Char('a')) << QString(80, QLatin1Char('a'));
        QTest::newRow("cut leaves trailing underscore")
            << QString(79, QLatin1Char('a')) + QStringLiteral(" ") + QString(40, QLatin1Char('b'))
            << QString(79, QLatin1Char('a')) + QStringLiteral("_");
        // 80 syllables are exactly at the limit, so they come back unchanged.
        QTest::newRow("80 hangul kept") << QString(80, QChar(0xAC00)) << QString(80, QChar(0xAC00));
    }

    void safeName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(PcKeyBuilder::_safeName(name), expected);
    }

    void buildVideoKeys_data()
    {
        QTest::addColumn<QString>("familyId");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("originalExtension");
        // The base is the sanitized stem, an underscore and the millisecond stamp. The original
        // extension is the last suffix in lower case. A missing suffix, a bare dot, or a suffix
        // such as "mö" falls back to .mp4. For example, "a.b.M4V" keeps "a.b" as its stem and gets
        // .m4v.
        QTest::newRow("upper-case extension") << " f1 "
                                              << "/videos/My Video (1).MOV"
                                              << "My_Video_1_1714521600123"
                                              << ".mov";
        QTest::newRow("no extension") << "f1"
                                      << "/videos/clip"
                                      << "clip_1714521600123"
                                      << ".mp4";
        QTest::newRow("extension with other characters") << "f1"
                                                         << "/videos/clip.mö"
                                                         << "clip_1714521600123"
                                                         << ".mp4";
        QTest::newRow("bare dot") << "f1"
                                  << "/videos/clip."
                                  << "clip_1714521600123"
                                  << ".mp4";
        QTest::newRow("last extension only") << "f1"
                                             << "/videos/a.b.M4V"
                                             << "a.b_1714521600123"
                                             << ".m4v";
        QTest::newRow("relative path") << "fam 2"
                                       << "clips/여름 바다.mp4" << QStringLiteral("여름_바다_1714521600123") << ".mp4";
        QTest::newRow("symbols only") << "f1"
                                      << "/videos/@@@.mkv"
                                      << "video_1714521600123"
                                      << ".mkv";
    }

    void buildVideoKeys()
    {
        QFETCH(QString, familyId);
        QFETCH(QString, file);
        QFETCH(QString, base);
        QFETCH(QString, originalExtension);
        const QString family = familyId.trimmed();
        // 03:00 UTC on 2024-05-01 is noon in Seoul, so the date folder is 2024-05-01. The stamp is
        // used as given, not read from a clock.
        const PcUploadKeys actual =
            PcKeyBuilder::instance().buildVideoKeys(familyId, file, utc("2024-05-01T03:00:00Z"), 1714521600123, kSeoul);
        compareKeys(actual,
                    keys(family, QStringLiteral("2024-05-01"), base,
                         QStringLiteral("tavlo/%1/original_raw/2024-05-01/%2%3").arg(family, base, originalExtension)));
    }

    void dateFolder_data()
    {
        QTest::addColumn<QDateTime>("takenAt");
        QTest::addColumn<QTimeZone>("zone");
        QTest::addColumn<QString>("expected");
        // 23:30 UTC is 08:30 the next day in Seoul, at UTC+9. 00:30 UTC is 17:30 the day before in
        // Los Angeles, which is UTC-7 in May.
        QTest::newRow("before midnight UTC, Seoul next day") << utc("2024-04-30T23:30:00Z") << kSeoul << "2024-05-01";
        QTest::newRow("before midnight UTC, UTC same day") << utc("2024-04-30T23:30:00Z") << kUtc << "2024-04-30";
        QTest::newRow("after midnight UTC, Los Angeles previous day")
            << utc("2024-05-01T00:30:00Z") << kLosAngeles << "2024-04-30";
        QTest::newRow("after midnight UTC, UTC same day") << utc("2024-05-01T00:30:00Z") << kUtc << "2024-05-01";
        QTest::newRow("new year in Seoul") << utc("2023-12-31T15:00:00Z") << kSeoul << "2024-01-01";
        // 08:59:59+09:00 is 23:59:59 UTC on the day before. Year 999 is zero-padded to four
        // digits.
        QTest::newRow("offset time") << utc("2024-03-07T08:59:59+09:00") << kUtc << "2024-03-06";
        QTest::newRow("padded year") << QDateTime(QDate(999, 2, 3), QTime(12, 0), kUtc) << kUtc << "0999-02-03";
    }

    void dateFolder()
    {
        QFETCH(QDateTime, takenAt);
        QFETCH(QTimeZone, zone);
        QFETCH(QString, expected);
        QCOMPARE(PcKeyBuilder::dateFolder(takenAt, zone), expected);
        // The same folder must appear in the raw key built with that zone. The base is a_5, from
        // stem "a" and stamp 5.
        const PcUploadKeys built =
            PcKeyBuilder::instance().buildVideoKeys(QStringLiteral("f1"), QStringLiteral("a.mp4"), takenAt, 5, zone);
        QCOMPARE(built.rawKey(), QStringLiteral("tavlo/f1/raw/%1/a_5.mp4").arg(expected));
    }

    // The everyday overload: the system's local date and the current time in the base name.
    void buildVideoKeysUsesLocalTimeAndClock()
    {
        const QDateTime takenAt = utc("2024-04-30T23:59:00Z");
        // The stamp must lie between the two clock reads, which shows this overload uses the
        // current time.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const PcUploadKeys built =
            PcKeyBuilder::instance().buildVideoKeys(QStringLiteral("f1"), QStringLiteral("/v/a b.mov"), takenAt);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        // The expected date is computed in the machine's local zone, so the test holds in any zone
        // even though 23:59 UTC falls on different dates.
        const QString localDate = takenAt.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
        static const QRegularExpression pattern(
            QStringLiteral("^tavlo/f1/raw/(\\d{4}-\\d{2}-\\d{2})/a_b_(\\d+)\\.mp4$"));
        const QRegularExpressionMatch match = pattern.match(built.rawKey());
        QVERIFY2(match.hasMatch(), qPrintable(built.rawKey()));
        QCOMPARE(match.captured(1), localDate);
        const qint64 stamp = match.captured(2).toLongLong();
        QVERIFY(stamp >= before && stamp <= after);
        // The original raw key keeps the source's .mov extension and shares date and base with the
        // raw key.
        QCOMPARE(built.originalRawKey(),
                 QStringLiteral("tavlo/f1/original_raw/%1/a_b_%2.mov").arg(localDate).arg(stamp));
    }

    void fromPending_data()
    {
        QTest::addColumn<QString>("familyId");
        QTest::addColumn<QString>("originalRawKey");
        QTest::addColumn<QString>("storageKey");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("base");
        const QString original = QStringLiteral("tavlo/f1/original_raw/2024-05-01/IMG_1_1714.mov");
        // The date is the folder right after raw/, and the base is the last path component without
        // its extension. All inputs are trimmed, and the folder is not checked to be a real date,
        // as "d" shows.
        QTest::newRow("phone key") << "f1" << original << "tavlo/f1/raw/2024-05-01/IMG_1_1714.mp4"
                                   << "2024-05-01"
                                   << "IMG_1_1714";
        QTest::newRow("surrounding whitespace") << " f1 "
                                                << "  " + original + "\n"
                                                << " tavlo/f1/raw/2024-05-01/IMG_1_1714.mp4 "
                                                << "2024-05-01"
                                                << "IMG_1_1714";
        QTest::newRow("other extension") << "f1" << original << "tavlo/f1/raw/2024-05-01/IMG.mov"
                                         << "2024-05-01"
                                         << "IMG";
        QTest::newRow("deeper path uses last component") << "f1" << original << "tavlo/f1/raw/2024-05-01/sub/IMG.mp4"
                                                         << "2024-05-01"
                                                         << "IMG";
        QTest::newRow("no extension") << "f1" << original << "tavlo/f1/raw/d/IMG"
                                      << "d"
                                      << "IMG";
        QTest::newRow("hangul base") << "f1" << original << QStringLiteral("tavlo/f1/raw/2024-05-01/가족_1.mp4")
                                     << "2024-05-01" << QStringLiteral("가족_1");
    }

    void fromPending()
    {
        QFETCH(QString, familyId);
        QFETCH(QString, originalRawKey);
        QFETCH(QString, storageKey);
        QFETCH(QString, date);
        QFETCH(QString, base);
        const PcUploadKeys actual =
            PcKeyBuilder::instance().buildVideoKeysFromPending(familyId, originalRawKey, storageKey);
        compareKeys(actual, keys(familyId.trimmed(), date, base, originalRawKey.trimmed()));
    }

    void fromPendingPhoneExample()
    {
        // Every derived key reuses the pending key's date and base, so the raw key comes back
        // unchanged.
        const PcUploadKeys actual = PcKeyBuilder::instance().buildVideoKeysFromPending(
            QStringLiteral("f1"), QStringLiteral("tavlo/f1/original_raw/2024-05-01/IMG_1_1714.mov"),
            QStringLiteral("tavlo/f1/raw/2024-05-01/IMG_1_1714.mp4"));
        QCOMPARE(actual.rawKey(), QStringLiteral("tavlo/f1/raw/2024-05-01/IMG_1_1714.mp4"));
        QCOMPARE(actual.thumbKey(), QStringLiteral("tavlo/f1/thumb/2024-05-01/IMG_1_1714.jpg"));
        QCOMPARE(actual.hlsMasterKey(), QStringLiteral("tavlo/f1/hls/2024-05-01/IMG_1_1714/master.m3u8"));
    }

    void fromPendingFailures_data()
    {
        QTest::addColumn<QString>("originalRawKey");
        QTest::addColumn<QString>("storageKey");
        QTest::addColumn<QString>("message");
        const QString original = QStringLiteral("tavlo/f1/original_raw/2024-05-01/a.mov");
        // The messages show the order of checks. An empty original key is rejected first. Next,
        // the storage key must start with exactly tavlo/<family>/raw/, so f10 is rejected for
        // family f1 and thumb/ is rejected too. Then come the date-folder and file-name checks,
        // and last the base-name check.
        QTest::newRow("empty original key") << " "
                                            << "tavlo/f1/raw/2024-05-01/a.mp4"
                                            << "existing originalRawKey empty";
        QTest::newRow("other family") << original << "tavlo/f2/raw/2024-05-01/a.mp4"
                                      << QStringLiteral("pending storageKey 형식 오류: tavlo/f2/raw/2024-05-01/a.mp4");
        QTest::newRow("family id as prefix of another")
            << original << "tavlo/f10/raw/2024-05-01/a.mp4"
            << QStringLiteral("pending storageKey 형식 오류: tavlo/f10/raw/2024-05-01/a.mp4");
        QTest::newRow("thumb folder") << original << "tavlo/f1/thumb/2024-05-01/a.jpg"
                                      << QStringLiteral(
                                             "pending storageKey 형식 오류: tavlo/f1/thumb/2024-05-01/a.jpg");
        QTest::newRow("empty storage key") << original << "" << QStringLiteral("pending storageKey 형식 오류: ");
        QTest::newRow("no date folder") << original << "tavlo/f1/raw/x.mp4"
                                        << QStringLiteral(
                                               "pending storageKey 날짜/파일명 분석 실패: tavlo/f1/raw/x.mp4");
        QTest::newRow("ends after date folder")
            << original << "tavlo/f1/raw/2024-05-01/"
            << QStringLiteral("pending storageKey 날짜/파일명 분석 실패: tavlo/f1/raw/2024-05-01/");
        QTest::newRow("empty date folder")
            << original << "tavlo/f1/raw//x.mp4"
            << QStringLiteral("pending storageKey 날짜/파일명 분석 실패: tavlo/f1/raw//x.mp4");
        QTest::newRow("blank date folder")
            << original << "tavlo/f1/raw/ /x.mp4"
            << QStringLiteral("pending storageKey baseName 분석 실패: tavlo/f1/raw/ /x.mp4");
        QTest::newRow("empty last component")
            << original << "tavlo/f1/raw/2024-05-01/sub/"
            << QStringLiteral("pending storageKey baseName 분석 실패: tavlo/f1/raw/2024-05-01/sub/");
    }

    void fromPendingFailures()
    {
        QFETCH(QString, originalRawKey);
        QFETCH(QString, storageKey);
        QFETCH(QString, message);
        // QFAIL runs only if nothing is thrown. A PcError lands in the catch and its message must
        // match exactly, while other exception types escape.
        try {
            PcKeyBuilder::instance().buildVideoKeysFromPending(QStringLiteral("f1"), originalRawKey, storageKey);
            QFAIL("no error");
        } catch (const PcError &error) {
            QCOMPARE(error.message(), message);
        }
    }

    void photoThumbKey_data()
    {
        QTest::addColumn<QString>("originalKey");
        QTest::addColumn<QString>("expected");
        // The suffix after the last dot of the final component becomes _thumb.jpg. A dot that
        // appears only in a folder name is left alone, and _thumb.jpg is appended.
        QTest::newRow("jpg") << "tavlo/f1/original_raw/2024-05-01/IMG_1.jpg"
                             << "tavlo/f1/original_raw/2024-05-01/IMG_1_thumb.jpg";
        QTest::newRow("two dots") << "tavlo/f1/o/a.b.HEIC"
                                  << "tavlo/f1/o/a.b_thumb.jpg";
        QTest::newRow("dot only in folder") << "tavlo/f1/o.d/photo"
                                            << "tavlo/f1/o.d/photo_thumb.jpg";
    }

    void photoThumbKey()
    {
        QFETCH(QString, originalKey);
        QFETCH(QString, expected);
        QCOMPARE(PcKeyBuilder::photoThumbKey(originalKey), expected);
    }
};

QTEST_GUILESS_MAIN(TestPcKeyBuilder)
#include "test_pc_key_builder.moc"
