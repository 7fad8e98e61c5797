/*
 * Checks how a media job is built and turned into encoder settings: a MediaJob made from a local
 * file or from a pending phone item, the preset table, the preset chosen from a phone recipe or
 * the workspace settings, the FFmpeg filter chain built from sliders or recipe values, the trim
 * window, and the capture time taken from the file name, a container tag or the modification time.
 * Phone jobs come from phoneJob, so most rows are just recipe JSON and an expected result. Most
 * checks are pure; resolveTakenAt writes small files into m_dir, runs ffmpeg to tag some of them,
 * and waits for PcTakenAtResolver's asynchronous answer.
 */
#include "core/pc_error.h"
#include "workspace/export_preset.h"
#include "workspace/media_job.h"
#include "workspace/media_job_rules.h"
#include "workspace/pc_taken_at_resolver.h"

#include "backend_test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

// Needed so ExportPreset can be a QTest data column.
Q_DECLARE_METATYPE(ExportPreset)

namespace {

// Builds a job the way a pending phone upload arrives: a fixed file and row id, with the recipe
// parsed from JSON; JSON that is not an object gives an empty recipe.
MediaJob phoneJob(const QByteArray &recipeJson)
{
    PcPendingProcessItem item;
    item.file = QStringLiteral("/downloads/IMG_1.MOV");
    item.id = QStringLiteral("row-1");
    item.pcProcessRecipe = QJsonDocument::fromJson(recipeJson).object();
    return MediaJob::fromPendingItem(item);
}

// Capture dates that have no time of day are expected at local midnight, in Qt::LocalTime.
QDateTime localMidnight(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::LocalTime);
}

// Adds -v error and -y, so only errors are printed and an existing output is overwritten; stdin is
// the null device, so ffmpeg cannot wait on input. Returns true only for a normal exit with code 0
// within 120 s.
bool runFfmpeg(const QStringList &arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"),
                                                        QStringLiteral("-y")} + arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

// Jobs, presets, filter chains, trim windows and capture times.
class TestMediaJobRules : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Four presets, ordered so that index 0 is 720p and index 2 is 1080p HQ; the HQ floor and
    // ceiling are the bounds that the compression rates clamp to.
    void presetTable()
    {
        const QList<ExportPresetInfo> &all = ExportPresetInfo::all();
        QCOMPARE(all.size(), 4);
        QCOMPARE(all.at(0).label, QStringLiteral("720p"));
        QCOMPARE(all.at(2).label, QStringLiteral("1080p HQ"));
        const ExportPresetInfo &hq = ExportPresetInfo::of(ExportPreset::p1080hq);
        QCOMPARE(hq.height, 1080);
        QCOMPARE(hq.audioBitrate, qint64(192000));
        QCOMPARE(hq.videoBitrateFloor, qint64(10000000));
        QCOMPARE(hq.videoBitrateCeiling, qint64(16000000));
        QCOMPARE(ExportPresetInfo::of(ExportPreset::p1440).height, 1440);
        QCOMPARE(ExportPresetInfo::of(ExportPreset::p720).videoBitrateCeiling, qint64(2200000));
        // A default PcWorkspaceEditSettings uses 1080p.
        QCOMPARE(PcWorkspaceEditSettings().preset, ExportPreset::p1080);
    }

    void jobsFromFilesAndPendingItems()
    {
        const MediaJob local = MediaJob::fromFile(QStringLiteral("/v/a.mp4"));
        // A local job starts with the initial status text, zero progress, no recipe and no
        // pending-row, server or family links.
        QCOMPARE(local.status, QStringLiteral("대기"));
        QCOMPARE(local.progress, 0.0);
        QVERIFY(!local.done && !local.failed && !local.fromPhone && !local.hasPhoneRecipe());
        QVERIFY(local.pendingRowId.isEmpty() && local.serverKey.isEmpty() && local.familyId.isEmpty());
        QVERIFY(!local.takenAt.isValid());

        PcPendingProcessItem item;
        item.file = QStringLiteral("/d/IMG.MOV");
        item.id = QStringLiteral("row");
        item.originalRawKey = QStringLiteral("orig");
        item.storageKey = QStringLiteral("store");
        item.familyId = QStringLiteral("fam");
        item.serverKey = QStringLiteral("key");
        item.ownerUserId = QStringLiteral("owner");
        item.pcProcessRecipe = QJsonObject{{QStringLiteral("lift"), 0.1}};
        item.takenAt = localMidnight(2024, 1, 2);
        // Each pending-item field is copied onto the job under the job's own name for it, and the
        // job is marked as coming from the phone.
        const MediaJob phone = MediaJob::fromPendingItem(item);
        QCOMPARE(phone.file, item.file);
        QCOMPARE(phone.pendingRowId, item.id);
        QCOMPARE(phone.existingOriginalRawKey, item.originalRawKey);
        QCOMPARE(phone.pendingStorageKey, item.storageKey);
        QCOMPARE(phone.familyId, item.familyId);
        QCOMPARE(phone.serverKey, item.serverKey);
        QCOMPARE(phone.ownerUserId, item.ownerUserId);
        QCOMPARE(phone.phoneRecipe, item.pcProcessRecipe);
        QCOMPARE(phone.takenAt, item.takenAt);
        QCOMPARE(phone.status, QStringLiteral("대기"));
        QVERIFY(phone.fromPhone && phone.hasPhoneRecipe());

        // hasPhoneRecipe() depends on the recipe itself: with an empty object it is false.
        item.pcProcessRecipe = {};
        QVERIFY(!MediaJob::fromPendingItem(item).hasPhoneRecipe());
    }

    void presetForJob_data()
    {
        QTest::addColumn<QByteArray>("recipe");
        QTest::addColumn<ExportPreset>("preset");
        // Label matching ignores case, surrounding spaces and "_" versus " ", and also accepts a
        // bare number; "4k" matches no label and falls back to 1080p.
        QTest::newRow("1080p HQ") << QByteArray("{\"uploadPreset\":\"1080p HQ\"}") << ExportPreset::p1080hq;
        QTest::newRow("1080_hq") << QByteArray("{\"uploadPreset\":\" 1080_HQ \"}") << ExportPreset::p1080hq;
        QTest::newRow("4k") << QByteArray("{\"uploadPreset\":\"4k\"}") << ExportPreset::p1080;
        QTest::newRow("720") << QByteArray("{\"uploadPreset\":\"720\"}") << ExportPreset::p720;
        QTest::newRow("720P") << QByteArray("{\"uploadPreset\":\"720P\"}") << ExportPreset::p720;
        QTest::newRow("720 as a number") << QByteArray("{\"uploadPreset\":720}") << ExportPreset::p720;
        QTest::newRow("1440p") << QByteArray("{\"uploadPreset\":\"1440p\"}") << ExportPreset::p1440;
        QTest::newRow("1440") << QByteArray("{\"uploadPreset\":\"1440\"}") << ExportPreset::p1440;
        // A recipe without uploadPreset, or with null, takes 1080p rather than the workspace's
        // 1440p; only a job with no recipe at all uses the workspace setting.
        QTest::newRow("missing") << QByteArray("{\"lift\":0.01}") << ExportPreset::p1080;
        QTest::newRow("null") << QByteArray("{\"uploadPreset\":null}") << ExportPreset::p1080;
        // No recipe: the workspace's preset.
        QTest::newRow("no recipe") << QByteArray("{}") << ExportPreset::p1440;
    }
    void presetForJob()
    {
        QFETCH(QByteArray, recipe);
        QFETCH(ExportPreset, preset);
        PcWorkspaceEditSettings settings;
        // 1440p is set here so that a fallback to the workspace can be told apart from the fixed
        // 1080p fallback.
        settings.preset = ExportPreset::p1440;
        QCOMPARE(MediaJobRules::_presetForJob(phoneJob(recipe), settings), preset);
    }

    // Slider scales as the rows show them: brightness 10 gives 0.012 and -50 gives -0.060 (0.0012
    // per step); saturation 20 gives 1.130 and -100 gives 0.350 (1 plus 0.0065 per step); contrast
    // 100 gives 1.450 (1 plus 0.0045 per step). eq always follows the scale to the preset height
    // and always uses three decimals.
    void manualFilterText_data()
    {
        QTest::addColumn<int>("preset");
        QTest::addColumn<double>("brightness");
        QTest::addColumn<double>("saturation");
        QTest::addColumn<double>("contrast");
        QTest::addColumn<double>("warmth");
        QTest::addColumn<double>("sharpness");
        QTest::addColumn<QString>("chain");
        const int p720 = int(ExportPreset::p720);
        const int p1080 = int(ExportPreset::p1080);
        QTest::newRow("defaults") << p1080 << 10.0 << 20.0 << 0.0 << 0.0 << 0.0
                                  << "scale=-2:1080,eq=brightness=0.012:saturation=1.130:contrast=1.000";
        // Warmth and sharpness within ±1 add no filter. Beyond that, warmth adds a channel mixer
        // (1.5 gives rr 1.001 and bb 0.999; -100 gives rr 0.920 and bb 1.080), positive sharpness
        // adds unsharp and negative sharpness adds boxblur.
        QTest::newRow("warmth 1 adds nothing") << p1080 << 10.0 << 20.0 << 0.0 << 1.0 << 0.0
                                               << "scale=-2:1080,eq=brightness=0.012:saturation=1.130:contrast=1.000";
        QTest::newRow("warmth -1 adds nothing")
            << p1080 << 10.0 << 20.0 << 0.0 << -1.0 << 0.0
            << "scale=-2:1080,eq=brightness=0.012:saturation=1.130:contrast=1.000";
        QTest::newRow("warmth 1.5") << p1080 << 10.0 << 20.0 << 0.0 << 1.5 << 0.0
                                    << "scale=-2:1080,eq=brightness=0.012:saturation=1.130:contrast=1.000,"
                                       "colorchannelmixer=rr=1.001:bb=0.999";
        QTest::newRow("sharpness 1 adds nothing")
            << p1080 << 0.0 << 0.0 << 0.0 << 0.0 << 1.0
            << "scale=-2:1080,eq=brightness=0.000:saturation=1.000:contrast=1.000";
        QTest::newRow("sharpness 100") << p1080 << 0.0 << 0.0 << 0.0 << 0.0 << 100.0
                                       << "scale=-2:1080,eq=brightness=0.000:saturation=1.000:contrast=1.000,"
                                          "unsharp=5:5:1.20:5:5:0.0";
        QTest::newRow("sharpness -50") << p1080 << 0.0 << 0.0 << 0.0 << 0.0 << -50.0
                                       << "scale=-2:1080,eq=brightness=0.000:saturation=1.000:contrast=1.000,"
                                          "boxblur=2.00:1";
        QTest::newRow("every slider, 720p")
            << p720 << -50.0 << -100.0 << 100.0 << -100.0 << 100.0
            << "scale=-2:720,eq=brightness=-0.060:saturation=0.350:contrast=1.450,"
               "colorchannelmixer=rr=0.920:bb=1.080,unsharp=5:5:1.20:5:5:0.0";
    }
    void manualFilterText()
    {
        QFETCH(int, preset);
        QFETCH(double, brightness);
        QFETCH(double, saturation);
        QFETCH(double, contrast);
        QFETCH(double, warmth);
        QFETCH(double, sharpness);
        QFETCH(QString, chain);
        // Aggregate order: preset, brightness, saturation, contrast, warmth, sharpness.
        PcWorkspaceEditSettings settings{ExportPreset(preset), brightness, saturation, contrast, warmth, sharpness};
        QCOMPARE(MediaJobRules::_manualFilterText(settings), chain);
        // A local job always takes the manual chain.
        QCOMPARE(MediaJobRules::_filterTextForJob(MediaJob::fromFile(QStringLiteral("/v/a.mp4")), ExportPreset::p720,
                                                  settings),
                 chain);
    }

    // The expected chain scales to the preset height, converts to rgba, applies a 3×3
    // colorchannelmixer with four decimals, adds an offset to each channel clipped to 0..255 via
    // lutrgb, and converts back to yuv420p. Each mixer entry is contrast × (saturation on the
    // diagonal, plus (1 − saturation) × the weight of the source channel), with weights 0.213,
    // 0.715 and 0.072. With saturation 2 and contrast 1, the red row is 1.787, -0.715 and -0.072.
    void phoneRecipeFilterText_data()
    {
        QTest::addColumn<QByteArray>("recipe");
        QTest::addColumn<QString>("mixer");
        QTest::addColumn<QString>("offset");
        QTest::newRow("defaults") << QByteArray("{\"uploadPreset\":\"1080p\"}")
                                  << "rr=1.1684:rg=-0.0985:rb=-0.0099:gr=-0.0294:gg=1.0993:gb=-0.0099:br=-0.0294:"
                                     "bg=-0.0985:bb=1.1879"
                                  << "-1.4";
        // Contrast above 1.35 is clamped, and the offset moves 128 per unit of contrast: 0.9 gives
        // 19.0, 1 gives 6.2, and 1.35 gives 6.2 − 0.35 × 128 = -38.6.
        QTest::newRow("contrast 2.0 clamped to 1.35")
            << QByteArray("{\"saturation\":1,\"contrast\":2.0}")
            << "rr=1.3500:rg=0.0000:rb=0.0000:gr=0.0000:gg=1.3500:gb=0.0000:br=0.0000:bg=0.0000:bb=1.3500"
            << "-38.6";
        // With no contrast key, warmth is read in its place; when both are present, contrast wins.
        QTest::newRow("warmth stands in for contrast")
            << QByteArray("{\"saturation\":1,\"warmth\":0.9}")
            << "rr=0.9000:rg=0.0000:rb=0.0000:gr=0.0000:gg=0.9000:gb=0.0000:br=0.0000:bg=0.0000:bb=0.9000"
            << "19.0";
        QTest::newRow("contrast wins over warmth")
            << QByteArray("{\"saturation\":1,\"contrast\":1,\"warmth\":0.9}")
            << "rr=1.0000:rg=0.0000:rb=0.0000:gr=0.0000:gg=1.0000:gb=0.0000:br=0.0000:bg=0.0000:bb=1.0000"
            << "6.2";
        // Lift 0.2 with contrast 0.8 pushes the offset past its upper limit of 96.
        QTest::newRow("lift 0.2 and contrast 0.8: offset clamped to 96")
            << QByteArray("{\"lift\":0.2,\"saturation\":1,\"contrast\":0.8}")
            << "rr=0.8000:rg=0.0000:rb=0.0000:gr=0.0000:gg=0.8000:gb=0.0000:br=0.0000:bg=0.0000:bb=0.8000"
            << "96.0";
        // A negative lift counts as 0, and an explicit lift of 0 at contrast 1 gives offset 0.0,
        // while rows with no lift give 6.2, so a missing lift is not read as 0. Saturation 5 is
        // clamped to 2.
        QTest::newRow("negative lift counts 0, saturation clamped to 2")
            << QByteArray("{\"lift\":-1,\"saturation\":5,\"contrast\":1}")
            << "rr=1.7870:rg=-0.7150:rb=-0.0720:gr=-0.2130:gg=1.2850:gb=-0.0720:br=-0.2130:bg=-0.7150:bb=1.9280"
            << "0.0";
        // Integer JSON values are read as reals, and saturation 0 is raised to its minimum of 0.7:
        // the red row becomes 0.7 + 0.3 × 0.213 = 0.7639.
        QTest::newRow("integers are reals, saturation clamped to 0.7")
            << QByteArray("{\"lift\":0,\"saturation\":0,\"contrast\":1}")
            << "rr=0.7639:rg=0.2145:rb=0.0216:gr=0.0639:gg=0.9145:gb=0.0216:br=0.0639:bg=0.2145:bb=0.7216"
            << "0.0";
    }
    void phoneRecipeFilterText()
    {
        QFETCH(QByteArray, recipe);
        QFETCH(QString, mixer);
        QFETCH(QString, offset);
        const MediaJob job = phoneJob(recipe);
        // The commas inside the clip expression are escaped with a backslash, so they are not
        // taken for the separators between filters in the chain.
        const QString clip = QStringLiteral("clip(val+") + offset + QStringLiteral("\\,0\\,255)");
        const QString expected = QStringLiteral("scale=-2:720,format=rgba,colorchannelmixer=") + mixer +
                                 QStringLiteral(",lutrgb=r=") + clip + QStringLiteral(":g=") + clip +
                                 QStringLiteral(":b=") + clip + QStringLiteral(",format=yuv420p");
        QCOMPARE(MediaJobRules::_phoneRecipeFilterText(job, ExportPreset::p720), expected);
        // A phone job takes its recipe's chain whatever the sliders say.
        PcWorkspaceEditSettings settings;
        // Warmth 80 would add a mixer to a manual chain; the identical result shows the sliders
        // never reach a phone job.
        settings.warmth = 80;
        QCOMPARE(MediaJobRules::_filterTextForJob(job, ExportPreset::p720, settings), expected);
    }

    void recipeNumbers()
    {
        const MediaJob job = phoneJob("{\"a\":2,\"b\":null,\"c\":1.5}");
        // _recipeDouble returns the fallback for null and for missing keys and reads integers as
        // doubles; _recipeNullableDouble turns null into nullopt.
        QCOMPARE(MediaJobRules::_recipeDouble(job, QStringLiteral("a"), 9), 2.0);
        QCOMPARE(MediaJobRules::_recipeDouble(job, QStringLiteral("b"), 9), 9.0);
        QCOMPARE(MediaJobRules::_recipeDouble(job, QStringLiteral("missing"), 9), 9.0);
        QCOMPARE(MediaJobRules::_recipeNullableDouble(job, QStringLiteral("c")), std::optional<double>(1.5));
        QCOMPARE(MediaJobRules::_recipeNullableDouble(job, QStringLiteral("b")), std::optional<double>());
    }

    // Each row puts a non-number under a key the rules read; rows with trim true go through
    // _trimWindowForJob, the others through the filter path.
    void recipeValueThatIsNotANumberFails_data()
    {
        QTest::addColumn<QByteArray>("recipe");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("trim");
        QTest::newRow("lift as text") << QByteArray("{\"lift\":\"0.2\"}") << "lift" << false;
        QTest::newRow("saturation as object") << QByteArray("{\"saturation\":{\"v\":1}}") << "saturation" << false;
        // Warmth is only read when contrast is absent, so a boolean warmth fails here because the
        // recipe has no contrast.
        QTest::newRow("warmth as flag, no contrast") << QByteArray("{\"warmth\":true}") << "warmth" << false;
        QTest::newRow("trim start as text") << QByteArray("{\"trimStartSec\":\"2\"}") << "trimStartSec" << true;
        QTest::newRow("trim end as list") << QByteArray("{\"trimEndSec\":[3]}") << "trimEndSec" << true;
    }
    void recipeValueThatIsNotANumberFails()
    {
        QFETCH(QByteArray, recipe);
        QFETCH(QString, key);
        QFETCH(bool, trim);
        const MediaJob job = phoneJob(recipe);
        // The call must throw PcError; reaching QFAIL means the bad value was accepted.
        try {
            if (trim)
                MediaJobRules::_trimWindowForJob(job, 10);
            else
                MediaJobRules::_filterTextForJob(job, ExportPreset::p1080, {});
            QFAIL("no error");
        } catch (const PcError &error) {
            // The message must name the offending key in double quotes and contain the fixed
            // phrase checked on the next line.
            QVERIFY2(error.message().contains(QStringLiteral("\"") + key + QStringLiteral("\"")),
                     qPrintable(error.message()));
            QVERIFY2(error.message().contains(QStringLiteral("숫자가 아닙니다")), qPrintable(error.message()));
        }
    }

    // Rules the rows show: start is clamped to 0..duration, end to start..duration, a missing or
    // null end means the duration, and a window is never shorter than 0.1 s. So start 12 on a 10 s
    // video gives start 10 and length 0.1, which reaches past the end.
    void trimWindow_data()
    {
        QTest::addColumn<QByteArray>("recipe");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("length");
        // With no recipe, or with no trim keys, the window is the whole video.
        QTest::newRow("no recipe") << QByteArray("{}") << 10.0 << 0.0 << 10.0;
        QTest::newRow("recipe without trim") << QByteArray("{\"lift\":0}") << 10.0 << 0.0 << 10.0;
        QTest::newRow("5 to 5 on 10 s") << QByteArray("{\"trimStartSec\":5,\"trimEndSec\":5}") << 10.0 << 5.0 << 0.1;
        QTest::newRow("start 12 on 10 s") << QByteArray("{\"trimStartSec\":12}") << 10.0 << 10.0 << 0.1;
        QTest::newRow("2 to 6") << QByteArray("{\"trimStartSec\":2,\"trimEndSec\":6}") << 10.0 << 2.0 << 4.0;
        QTest::newRow("negative start") << QByteArray("{\"trimStartSec\":-3}") << 10.0 << 0.0 << 10.0;
        QTest::newRow("end past the video") << QByteArray("{\"trimEndSec\":20}") << 10.0 << 0.0 << 10.0;
        QTest::newRow("end before start") << QByteArray("{\"trimStartSec\":6,\"trimEndSec\":3}") << 10.0 << 6.0
                                          << 0.1;
        QTest::newRow("null end") << QByteArray("{\"trimStartSec\":2.5,\"trimEndSec\":null}") << 10.0 << 2.5 << 7.5;
    }
    void trimWindow()
    {
        QFETCH(QByteArray, recipe);
        QFETCH(double, duration);
        QFETCH(double, start);
        QFETCH(double, length);
        const PcTrimWindow window = MediaJobRules::_trimWindowForJob(phoneJob(recipe), duration);
        QCOMPARE(window.start, start);
        QCOMPARE(window.length, length);
    }

    void takenAtFromFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QDateTime>("expected");
        // An eight-digit yyyyMMdd run in the file name gives local midnight of that day; month 13
        // and days 0 or 32 give nothing, while 31 April rolls over to 1 May.
        QTest::newRow("phone name") << "/v/VID_20240315_101010.mp4" << localMidnight(2024, 3, 15);
        QTest::newRow("month 13") << "/v/IMG_20241301.mp4" << QDateTime();
        QTest::newRow("31 April rolls to 1 May") << "/v/clip_20240431.mp4" << localMidnight(2024, 5, 1);
        QTest::newRow("day 0") << "/v/20240300.mp4" << QDateTime();
        QTest::newRow("day 32") << "/v/20240132.mp4" << QDateTime();
        QTest::newRow("no date") << "/v/holiday.mp4" << QDateTime();
        // Only the file name is searched, not its folders.
        QTest::newRow("date only in the folder") << "/v/20240101/clip.mp4" << QDateTime();
        // Only the first eight-digit run counts: an invalid one hides a valid date that follows
        // it.
        QTest::newRow("first match counts") << "/v/20231301_20240102.mp4" << QDateTime();
    }
    void takenAtFromFileName()
    {
        QFETCH(QString, path);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> taken = MediaJobRules::_takenAtFromFileName(path);
        if (!expected.isValid()) {
            QVERIFY(!taken.has_value());
            return;
        }
        QVERIFY(taken.has_value());
        QCOMPARE(*taken, expected);
        // The result must be in local time, not just the same instant.
        QCOMPARE(taken->timeSpec(), Qt::LocalTime);
    }

    // Resolution order the rows show: container creation_time (as local time) before the name's
    // date, the name's date before the file's modification time, and the modification time as the
    // last resort.
    void resolveTakenAt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime modified(QDate(2022, 2, 2), QTime(10, 30), Qt::LocalTime);
        const QDateTime tagged(QDate(2021, 6, 5), QTime(4, 3, 2), Qt::UTC);
        QTest::newRow("container creation time beats the name")
            << "VID_20240315_101010.mp4"
            << "tagged" << tagged.toLocalTime();
        // "bytes" content is not a video, so the probe finds no date and the name decides.
        QTest::newRow("name date when the probe has none") << "clip_20240431.mp4"
                                                            << "bytes" << localMidnight(2024, 5, 1);
        // The name's date is invalid and the content is not a video, so the modification time set
        // below is used.
        QTest::newRow("month 13: modification time") << "IMG_20241301.mp4"
                                                     << "bytes" << modified;
        QTest::newRow("untagged video, no date: modification time") << "holiday.mp4"
                                                                    << "untagged" << modified;
    }
    void resolveTakenAt()
    {
        QFETCH(QString, name);
        QFETCH(QString, content);
        QFETCH(QDateTime, expected);
        const QString path = m_dir.filePath(name);
        QFile::remove(path);
        // A 0.3 s, 64×48 H.264 clip keeps each ffmpeg run short.
        const QStringList source{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc2=s=64x48:r=10:d=0.3"), QStringLiteral("-c:v"),
                                 QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast")};
        if (content == QStringLiteral("tagged")) {
            // creation_time is written in UTC with a Z suffix; the expected value is that instant
            // in local time.
            QVERIFY(runFfmpeg(source + QStringList{QStringLiteral("-metadata"),
                                                   QStringLiteral("creation_time=2021-06-05T04:03:02.000000Z"), path}));
        } else if (content == QStringLiteral("untagged")) {
            QVERIFY(runFfmpeg(source + QStringList{path}));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a video at all");
        }
        {
            // The modification time is set only after the content has been written and the writing
            // handle closed, and this block closes its own handle, so no later write moves the
            // time.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime(QDate(2022, 2, 2), QTime(10, 30), Qt::LocalTime),
                                     QFileDevice::FileModificationTime));
        }
        // BackendTestSupport::await waits for the resolver's asynchronous result.
        const QDateTime taken = BackendTestSupport::await(PcTakenAtResolver::_resolveTakenAt(path));
        // Compared as milliseconds since the epoch, so the same instant matches whether it was
        // tagged in UTC or in local time.
        QCOMPARE(taken.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
        QCOMPARE(taken.timeSpec(), Qt::LocalTime);
    }

    // A missing file has no tag, no name date and no modification time, and the result is the
    // current time, checked between two clock readings.
    void resolveTakenAtOfAMissingFileIsNow()
    {
        const QDateTime before = QDateTime::currentDateTime();
        const QDateTime taken =
            BackendTestSupport::await(PcTakenAtResolver::_resolveTakenAt(m_dir.filePath(QStringLiteral("gone.mp4"))));
        QVERIFY(taken >= before);
        QVERIFY(taken <= QDateTime::currentDateTime());
    }

    // Each line is trimmed (including \r), blank and unparsable lines are skipped, the first ISO
    // date wins and is converted to local time; empty output or N/A gives nothing.
    void probeOutputParsing_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime utc(QDate(2023, 7, 1), QTime(1, 2, 3), Qt::UTC);
        QTest::newRow("format tag") << "2023-07-01T01:02:03.000000Z\n" << utc.toLocalTime();
        QTest::newRow("blank lines and CRLF first") << "\r\n\r\n  2023-07-01T01:02:03Z  \r\n" << utc.toLocalTime();
        QTest::newRow("first parsable line wins") << "garbage\n2023-07-01T01:02:03Z\n2020-01-01T00:00:00Z"
                                                  << utc.toLocalTime();
        QTest::newRow("nothing") << "" << QDateTime();
        QTest::newRow("no date") << "N/A\n" << QDateTime();
    }
    void probeOutputParsing()
    {
        QFETCH(QString, output);
        QFETCH(QDateTime, expected);
        const auto parsed = PcTakenAtResolver::parseProbeOutput(output);
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed)
            QCOMPARE(parsed->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    }
};

// Only pure rules and child processes are involved, so no GUI application is created.
QTEST_GUILESS_MAIN(TestMediaJobRules)
#include "test_media_job_rules.moc"
