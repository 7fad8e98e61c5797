/*
 * Checks the organizer's pure rules through data-driven QtTest slots. Each `_data` slot builds a
 * table of named rows, and its paired slot fetches the columns and compares one static call on the
 * controller or registry against the expected value. Signatures are checked in three steps: first
 * built from a bare file name and size, then built from JSON rows, then matched against local
 * files. Only static calls are made, so no controller instance is ever built here.
 */
#include "organizer/pc_media_organizer_controller.h"
#include "organizer/pc_organizer_registry.h"

#include "organizer_test_support.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTimeZone>
#include <QtTest>

using Controller = PcMediaOrganizerController;

// The organizer's pure rules: registry names, video extensions, cloud signatures, item order,
// thumbnail names and the page's own byte and date texts.
class TestOrganizerRules : public QObject
{
    Q_OBJECT

private slots:
    // Each character other than an ASCII letter, digit, '_' or '-' becomes one '_'. For example,
    // "../x\y" has six characters, and four are replaced, giving "folders_" + "___x_y". The two
    // Hangul letters count as two replacements, and an empty id leaves only the prefix and
    // ".json".
    void registryFileName_data()
    {
        QTest::addColumn<QString>("familyId");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dot and space") << "a.b c"
                                       << "folders_a_b_c.json";
        QTest::newRow("allowed characters") << "Ab9_-z"
                                            << "folders_Ab9_-z.json";
        QTest::newRow("uuid") << "0f8e-11aa"
                              << "folders_0f8e-11aa.json";
        QTest::newRow("path separators") << "../x\\y"
                                         << "folders____x_y.json";
        QTest::newRow("hangul") << "가족"
                                << "folders___.json";
        QTest::newRow("empty") << ""
                               << "folders_.json";
    }
    void registryFileName()
    {
        QFETCH(QString, familyId);
        QFETCH(QString, expected);
        // The controller and the registry must derive the same name, so both point at one registry
        // file for a family.
        QCOMPARE(Controller::registryFileName(familyId), expected);
        QCOMPARE(PcOrganizerRegistry::fileName(familyId), expected);
    }

    // The last suffix is matched without regard to case after trailing blanks go. So "x.mov "
    // counts, "/a/mp4" has no suffix at all, "x.mp4.part" ends in "part", and webm is outside the
    // accepted set.
    void videoFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("video");
        QTest::newRow("mp4") << "/a/clip.mp4" << true;
        QTest::newRow("upper MKV") << "/a/clip.MKV" << true;
        QTest::newRow("mov m4v avi") << "C:\\dump\\x.M4v" << true;
        QTest::newRow("avi") << "x.avi" << true;
        QTest::newRow("mov with trailing blank") << "x.mov " << true;
        QTest::newRow("text") << "/a/notes.txt" << false;
        QTest::newRow("photo") << "/a/p.jpg" << false;
        QTest::newRow("no extension") << "/a/mp4" << false;
        QTest::newRow("extension inside the name") << "/a/x.mp4.part" << false;
        QTest::newRow("webm is not listed") << "/a/x.webm" << false;
    }
    void videoFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, video);
        QCOMPARE(Controller::isVideoFile(path), video);
    }

    // The name part drops any '/' or '\' folders, trims blanks and lower-cases. The stem then
    // removes at most two extensions, so "a.b.c.mp4" keeps "a.b". A name whose only dot is its
    // first character keeps it whole.
    void signatureParts_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stem");
        QTest::newRow("plain") << "Clip.MP4"
                               << "clip.mp4"
                               << "clip";
        QTest::newRow("two extensions go") << "clip.compressed.mp4"
                                           << "clip.compressed.mp4"
                                           << "clip";
        QTest::newRow("only two go") << "a.b.c.mp4"
                                     << "a.b.c.mp4"
                                     << "a.b";
        QTest::newRow("no extension") << "clip"
                                      << "clip"
                                      << "clip";
        QTest::newRow("hidden name keeps its dot") << ".hidden"
                                                   << ".hidden"
                                                   << ".hidden";
        QTest::newRow("folders dropped") << "dump/sub\\Trip.Mov"
                                         << "trip.mov"
                                         << "trip";
        QTest::newRow("blanks trimmed") << "  My Video.MOV "
                                        << "my video.mov"
                                        << "my video";
        QTest::newRow("hangul") << "여행 영상.mp4"
                                << "여행 영상.mp4"
                                << "여행 영상";
    }
    void signatureParts()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, name);
        QFETCH(QString, stem);
        QCOMPARE(Controller::signatureName(fileName), name);
        QCOMPARE(Controller::signatureStem(fileName), stem);
        // Signatures join a "name:" or "stem:" prefix, the part, "::" and the byte size, e.g.
        // "name:clip.mp4::12345".
        QCOMPARE(Controller::nameSignature(fileName, 12345),
                 QStringLiteral("name:") + name + QStringLiteral("::12345"));
        QCOMPARE(Controller::stemSignature(fileName, 7), QStringLiteral("stem:") + stem + QStringLiteral("::7"));
    }

    // The original columns give a name and a stem signature, unless the original is marked
    // deleted, its size is 0 or unreadable text, or its name is blank. The title gives only a stem
    // signature sized by cloud_raw_bytes, or by bytes when that is 0, and none when
    // cloud_raw_deleted is set, even as the text "TRUE". Sizes may be numbers, trimmed digit text
    // or reals, which are cut down (42.9 becomes 42), and null columns give nothing.
    void rowSignatures_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("original") << QJsonObject{{"original_raw_name", "Clip.mp4"}, {"original_raw_bytes", 12345}}
                                  << QStringList{"name:clip.mp4::12345", "stem:clip::12345"};
        QTest::newRow("original deleted") << QJsonObject{{"original_raw_name", "Clip.mp4"},
                                                         {"original_raw_bytes", 12345},
                                                         {"original_raw_deleted", true}}
                                          << QStringList{};
        QTest::newRow("original of 0 bytes")
            << QJsonObject{{"original_raw_name", "Clip.mp4"}, {"original_raw_bytes", 0}} << QStringList{};
        QTest::newRow("blank original name")
            << QJsonObject{{"original_raw_name", "  "}, {"original_raw_bytes", 9}} << QStringList{};
        QTest::newRow("bytes as text") << QJsonObject{{"original_raw_name", "a.mov"}, {"original_raw_bytes", " 42 "}}
                                       << QStringList{"name:a.mov::42", "stem:a::42"};
        QTest::newRow("bytes as real") << QJsonObject{{"original_raw_name", "a.mov"}, {"original_raw_bytes", 42.9}}
                                       << QStringList{"name:a.mov::42", "stem:a::42"};
        QTest::newRow("bytes as odd text")
            << QJsonObject{{"original_raw_name", "a.mov"}, {"original_raw_bytes", "4x2"}} << QStringList{};
        QTest::newRow("compressed size") << QJsonObject{{"title", "Trip.compressed.mp4"},
                                                        {"cloud_raw_bytes", 500},
                                                        {"bytes", 900}}
                                         << QStringList{"stem:trip::500"};
        QTest::newRow("compressed 0 falls back to bytes")
            << QJsonObject{{"title", "Trip"}, {"cloud_raw_bytes", 0}, {"bytes", "900"}}
            << QStringList{"stem:trip::900"};
        QTest::newRow("compressed copy deleted")
            << QJsonObject{{"title", "Trip"}, {"cloud_raw_bytes", 500}, {"cloud_raw_deleted", true}} << QStringList{};
        QTest::newRow("deleted flag as text")
            << QJsonObject{{"title", "Trip"}, {"cloud_raw_bytes", 500}, {"cloud_raw_deleted", "TRUE"}} << QStringList{};
        QTest::newRow("both") << QJsonObject{{"title", "T"},
                                             {"bytes", 3},
                                             {"original_raw_name", "O.MOV"},
                                             {"original_raw_bytes", 4}}
                              << QStringList{"stem:t::3", "name:o.mov::4", "stem:o::4"};
        QTest::newRow("nulls") << QJsonObject{{"title", QJsonValue()},
                                              {"bytes", QJsonValue()},
                                              {"original_raw_name", QJsonValue()}}
                               << QStringList{};
    }
    void rowSignatures()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QStringList, expected);
        // The result is a set, so the expected list is turned into one and order does not matter.
        QCOMPARE(Controller::signaturesOfRow(row), QSet<QString>(expected.begin(), expected.end()));
    }

    // A file counts as uploaded when its name signature or its stem signature at its exact size is
    // in the set. "clip.MP4" at 12345 hits the name form; "Trip.mov" and "trip.x.mp4" at 500 both
    // reduce to stem "trip". By contrast, "trip2" and a size off by one miss.
    void uploadedByNameOrStem()
    {
        const QSet<QString> signatures{QStringLiteral("name:clip.mp4::12345"), QStringLiteral("stem:trip::500")};
        QVERIFY(Controller::isUploaded(signatures, QStringLiteral("clip.MP4"), 12345));
        QVERIFY(!Controller::isUploaded(signatures, QStringLiteral("clip.MP4"), 12346));
        QVERIFY(Controller::isUploaded(signatures, QStringLiteral("Trip.mov"), 500));
        QVERIFY(Controller::isUploaded(signatures, QStringLiteral("trip.x.mp4"), 500));
        QVERIFY(!Controller::isUploaded(signatures, QStringLiteral("trip2.mp4"), 500));
    }

    void itemOrder()
    {
        using OrganizerTestSupport::item;
        QList<PcOrganizerItem> items{
            item("/f/old-new.mp4", "/f", 1, 1000, false), item("/f/up-new.mp4", "/f", 1, 9000, true),
            item("/f/newest.mp4", "/f", 1, 5000, false),  item("/f/up-old.mp4", "/f", 1, 10, true),
            item("/f/same-a.mp4", "/f", 1, 3000, false),  item("/f/same-b.mp4", "/f", 1, 3000, false)};
        // Items not yet uploaded come first. Within each group the fourth value of item() falls:
        // 5000, 3000, 3000, 1000, then 9000, 10. The tie between same-a and same-b ends with
        // same-a first.
        Controller::_sortOrganizerItems(items);
        QStringList order;
        for (const PcOrganizerItem &entry : items)
            order << QFileInfo(entry.file).fileName();
        QCOMPARE(order,
                 (QStringList{"newest.mp4", "same-a.mp4", "same-b.mp4", "old-new.mp4", "up-new.mp4", "up-old.mp4"}));
    }

    // A thumbnail name is built from the stem with blanks and symbols turned into '_' (Hangul
    // letters stay), a number that depends on the path, then the fourth and third values of
    // item(), joined by '_' and ending in ".jpg". For example, "내 영상 (1)" becomes "내_영상__1_".
    void thumbnailName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ascii") << "/videos/a.mp4"
                               << "a_11776938076996338904_1700000000123_2048.jpg";
        QTest::newRow("hangul and symbols") << "/비디오/내 영상 (1).MOV"
                                            << "내_영상__1__4481552075459083086_1700000000123_2048.jpg";
    }
    void thumbnailName()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        // The hash is fixed across runs and machines: the expected names hold literal values.
        QCOMPARE(Controller::thumbnailFileName(OrganizerTestSupport::item(file, "/f", 2048, 1700000000123, false)),
                 expected);
    }

    // The name changes with the third value, the fourth value and the file's folder, but not with
    // the root or the uploaded flag. So the same file under another root or after upload maps to
    // the same name.
    void thumbnailNameFollowsTheFile()
    {
        using OrganizerTestSupport::item;
        const QString base = Controller::thumbnailFileName(item("/v/a.mp4", "/v", 10, 1000, false));
        QVERIFY(base != Controller::thumbnailFileName(item("/v/a.mp4", "/v", 11, 1000, false)));
        QVERIFY(base != Controller::thumbnailFileName(item("/v/a.mp4", "/v", 10, 1001, false)));
        QVERIFY(base != Controller::thumbnailFileName(item("/w/a.mp4", "/w", 10, 1000, false)));
        QCOMPARE(Controller::thumbnailFileName(item("/v/a.mp4", "/other-root", 10, 1000, true)), base);
    }

    // These stems push a name far past the 255-byte limit common for file names. The mixed row is
    // 90 three-byte letters plus 90 ASCII letters, which is 360 bytes.
    void longNamesStayUnderTheLimit_data()
    {
        QTest::addColumn<QString>("stem");
        QTest::newRow("hangul") << QString(200, QChar(0xC601)); // 영 × 200: 600 bytes in UTF-8
        QTest::newRow("ascii") << QString(400, QLatin1Char('x'));
        QTest::newRow("mixed") << (QString(90, QChar(0xAC00)) + QString(90, QLatin1Char('b')));
    }
    void longNamesStayUnderTheLimit()
    {
        QFETCH(QString, stem);
        const QString name = Controller::thumbnailFileName(OrganizerTestSupport::item(
            QStringLiteral("/v/") + stem + QStringLiteral(".mp4"), "/v", 123456789, 1700000000123, false));
        // The limit is counted in UTF-8 bytes rather than characters, and the actual size is
        // printed on failure.
        QVERIFY2(name.toUtf8().size() < 255, qPrintable(QString::number(name.toUtf8().size())));
        // Shortening cuts only the stem: the time and size suffix must stay whole and the first 20
        // stem characters must remain.
        QVERIFY(name.endsWith(QStringLiteral("_1700000000123_123456789.jpg")));
        QVERIFY(name.startsWith(stem.left(20)));
    }

    // Below 1024, sizes are whole bytes with " B", and negatives show as "0 B". KB and MB use one
    // decimal and GB uses two. A unit starts only at its exact power of 1024, so 1048575 shows as
    // "1024.0 KB" rather than rounding up to MB.
    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << qint64(-5) << "0 B";
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("one") << qint64(1) << "1 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        QTest::newRow("just below a MiB") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("one MiB") << qint64(1048576) << "1.0 MB";
        QTest::newRow("just below a GiB") << qint64(1073741823) << "1024.0 MB";
        QTest::newRow("one GiB") << qint64(1073741824) << "1.00 GB";
        QTest::newRow("5 GiB") << qint64(5368709120) << "5.00 GB";
    }
    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(Controller::_formatBytes(bytes), text);
    }

    // Dates are ISO yyyy-MM-dd in local time, and an invalid time gives an empty text.
    void formatDate_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("local") << QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59)) << "2024-03-05";
        QTest::newRow("first day") << QDateTime(QDate(2025, 1, 1), QTime(0, 0)) << "2025-01-01";
        const QDateTime utc(QDate(2024, 12, 31), QTime(12, 0), QTimeZone::utc());
        // The expected text is computed at run time because the local date of noon UTC on 31
        // December depends on the machine's time zone.
        QTest::newRow("utc shown as its local date") << utc << utc.toLocalTime().date().toString(Qt::ISODate);
        QTest::newRow("invalid") << QDateTime() << "";
    }
    void formatDate()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QCOMPARE(Controller::_formatDate(time), text);
    }
};

QTEST_GUILESS_MAIN(TestOrganizerRules)
#include "test_organizer_rules.moc"
