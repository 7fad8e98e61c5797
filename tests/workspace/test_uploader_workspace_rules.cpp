/*
 * Table-driven Qt tests for the upload workspace's pure rules: byte and metric texts, the preview
 * colour matrix built from slider settings and applied to pixels, slider labels and clamping,
 * which controls are enabled, status lines, ordering files by size, and thumbnail file names and
 * argument lists. Each `*_data` slot fills a table, and QTest runs the slot of the same name once
 * per row, reading that row through QFETCH. The helpers in the anonymous namespace build settings,
 * expected matrices and metric inputs, so each row stays one line. The disk-backed tests create
 * real files in a QTemporaryDir, and each step checks the state left by the step before it.
 */
#include "workspace/uploader_workspace_rules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// These declarations let the workspace structs be stored as QTest columns and read by QFETCH;
// without them, addColumn for these types does not compile.
Q_DECLARE_METATYPE(PcPreviewMatrix)
Q_DECLARE_METATYPE(PcWorkspaceEditSettings)
Q_DECLARE_METATYPE(PcWorkspaceMetricInput)
Q_DECLARE_METATYPE(PcWorkspaceControls)

namespace {

// Only the five sliders are set; the preset keeps whatever PcWorkspaceEditSettings gives it by
// default.
PcWorkspaceEditSettings sliders(double brightness, double saturation, double contrast, double warmth, double sharpness)
{
    PcWorkspaceEditSettings settings;
    settings.brightness = brightness;
    settings.saturation = saturation;
    settings.contrast = contrast;
    settings.warmth = warmth;
    settings.sharpness = sharpness;
    return settings;
}

// The matrix written out from its parts: saturation s, contrast c, warmth factor w, offset t.
PcPreviewMatrix matrixOf(double sat, double con, double w, double t)
{
    // These are saturation-matrix luma weights scaled by (1 − sat), so sat 1 zeroes g, l and o.
    // With con 1, w 0 and t 0 that leaves the identity matrix.
    const double g = 0.213 * (1 - sat);
    const double l = 0.715 * (1 - sat);
    const double o = 0.072 * (1 - sat);
    // Rows are R, G, B and A output, and columns are R, G, B and A input plus a constant offset.
    // Warmth scales only the red diagonal by (1 + w) and the blue diagonal by (1 − w). Alpha
    // passes through with no offset.
    return PcPreviewMatrix{{
        {(g + sat) * con * (1 + w), l * con, o * con, 0, t},
        {g * con, (l + sat) * con, o * con, 0, t},
        {g * con, l * con, (o + sat) * con * (1 - w), 0, t},
        {0, 0, 0, 1, 0},
    }};
}

// Arguments follow the aggregate's field order exactly, because brace initialisation assigns them
// by position.
PcWorkspaceMetricInput metric(bool hasJob, bool sourceExists, qint64 sourceBytes, bool hasOutput, bool outputExists,
                              qint64 outputBytes)
{
    return PcWorkspaceMetricInput{hasJob, sourceExists, sourceBytes, hasOutput, outputExists, outputBytes};
}

// Binary multiples: the expected texts divide by 1024 even though they are labelled KB, MB and GB.
constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr qint64 GiB = 1024 * MiB;

} // namespace

// The upload workspace's pure rules, table by table.
class TestUploaderWorkspaceRules : public QObject
{
    Q_OBJECT

private slots:
    // The rows pin the format: zero or negative gives "0 B" with no decimal, a value below 100
    // keeps one decimal, from 100 up there is none, and GB is the largest unit. For example, 1536
    // / 1024 = 1.5 gives "1.5 KB", and 5 × 1024 GiB gives "5120 GB".
    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("negative") << qint64(-5) << "0 B";
        QTest::newRow("one byte") << qint64(1) << "1.0 B";
        QTest::newRow("99 bytes keep a decimal") << qint64(99) << "99.0 B";
        // 1023 is still below 1024, so it stays in bytes, and being at least 100 it shows no
        // decimal.
        QTest::newRow("1023 bytes, none from 100 on") << qint64(1023) << "1023 B";
        QTest::newRow("exactly 1 KiB") << KiB << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        QTest::newRow("100 KiB") << 100 * KiB << "100 KB";
        // 12.3 × 1048576 = 12897484.8, which qint64 truncates to 12897484; divided by MiB that
        // rounds to "12.3 MB".
        QTest::newRow("12.3 MiB") << qint64(12.3 * MiB) << "12.3 MB";
        QTest::newRow("5 GiB") << 5 * GiB << "5.0 GB";
        QTest::newRow("5 TiB stays in GB") << 5 * 1024 * GiB << "5120 GB";
    }
    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(UploaderWorkspaceRules::_formatBytes(bytes), text);
    }

    // All expected matrices fit: saturation 1 + 0.0065 × slider (20 → 1.13, −100 → 0.35), contrast
    // 1 + 0.0045 × slider (40 → 1.18), warmth factor 0.0008 × slider (50 → 0.04), and offset 0.28
    // × brightness + (1 − contrast) × 128.
    void previewMatrix_data()
    {
        QTest::addColumn<PcWorkspaceEditSettings>("settings");
        QTest::addColumn<PcPreviewMatrix>("expected");
        // Brightness 10 and saturation 20: saturation 1.13, offset 2.8.
        QTest::newRow("defaults") << PcWorkspaceEditSettings{} << matrixOf(1.13, 1, 0, 2.8);
        // Every factor is neutral at zero, so no row or offset changes.
        QTest::newRow("all zero is the identity") << sliders(0, 0, 0, 0, 0) << UploaderWorkspaceRules::identityMatrix();
        QTest::newRow("warmth 50 tints red 1.04, blue 0.96") << sliders(0, 0, 0, 50, 0)
                                                             << PcPreviewMatrix{{
                                                                    {1.04, 0, 0, 0, 0},
                                                                    {0, 1, 0, 0, 0},
                                                                    {0, 0, 0.96, 0, 0},
                                                                    {0, 0, 0, 1, 0},
                                                                }};
        // The warmth factor applies before contrast: red 1.04 × 1.18, offset (1 − 1.18) × 128.
        QTest::newRow("warmth 50 with contrast 40") << sliders(0, 0, 40, 50, 0)
                                                    << PcPreviewMatrix{{
                                                           {1.04 * 1.18, 0, 0, 0, -23.04},
                                                           {0, 1.18, 0, 0, -23.04},
                                                           {0, 0, 0.96 * 1.18, 0, -23.04},
                                                           {0, 0, 0, 1, 0},
                                                       }};
        // Negative sharpness is treated as 0, so −60 adds nothing and the identity remains.
        QTest::newRow("negative sharpness counts as 0")
            << sliders(0, 0, 0, 0, -60) << UploaderWorkspaceRules::identityMatrix();
        // Sharpness 50 adds 0.05 to saturation and 0.09 to contrast. The offset becomes −0.09 ×
        // 128 + 1.25 = −10.27.
        QTest::newRow("sharpness 50 lifts saturation, contrast and offset")
            << sliders(0, 0, 0, 0, 50) << matrixOf(1.05, 1.09, 0, (1 - 1.09) * 128 + 1.25);
        // Brightness −100 times 0.28 gives offset −28. Saturation −100 gives 1 − 0.65 = 0.35.
        QTest::newRow("brightness -100, saturation -100") << sliders(-100, -100, 0, 0, 0) << matrixOf(0.35, 1, 0, -28);
    }
    // Every one of the 20 cells is compared with a 1e-9 tolerance, because products such as 1.04 ×
    // 1.18 can differ in the last bits from the computed value. The failure message names the
    // mismatching cell.
    void previewMatrix()
    {
        QFETCH(PcWorkspaceEditSettings, settings);
        QFETCH(PcPreviewMatrix, expected);
        const PcPreviewMatrix actual = UploaderWorkspaceRules::_previewMatrix(settings);
        for (size_t row = 0; row < 4; ++row) {
            for (size_t column = 0; column < 5; ++column) {
                QVERIFY2(qAbs(actual[row][column] - expected[row][column]) < 1e-9,
                         qPrintable(QStringLiteral("[%1][%2]: %3 != %4")
                                        .arg(row)
                                        .arg(column)
                                        .arg(actual[row][column])
                                        .arg(expected[row][column])));
            }
        }
    }

    // The identity matrix leaves all four channels unchanged, including alpha 255.
    void applyMatrix()
    {
        const PcPreviewMatrix identity = UploaderWorkspaceRules::identityMatrix();
        QCOMPARE(UploaderWorkspaceRules::applyMatrix(identity, {12, 128, 250, 255}),
                 (std::array<int, 4>{12, 128, 250, 255}));
        // Brightness 50 alone adds 14 to every colour channel; the sum is clamped to 255.
        const PcPreviewMatrix brighter = UploaderWorkspaceRules::_previewMatrix(sliders(50, 0, 0, 0, 0));
        QCOMPARE(UploaderWorkspaceRules::applyMatrix(brighter, {100, 0, 250, 255}),
                 (std::array<int, 4>{114, 14, 255, 255}));
        // Offset −28 takes 10 to 0 and 28 to 0 (clamped, never negative), and 29 to 1. Alpha 7 is
        // untouched because the alpha row has no offset.
        const PcPreviewMatrix darker = UploaderWorkspaceRules::_previewMatrix(sliders(-100, 0, 0, 0, 0));
        QCOMPARE(UploaderWorkspaceRules::applyMatrix(darker, {10, 28, 29, 7}), (std::array<int, 4>{0, 0, 1, 7}));
    }

    // "-" fills any text that has no data. The percentage is (1 − output / source) × 100 with one
    // decimal, so 4 MiB out of 10 MiB gives 60.0%. Growth turns it negative: 1100 / 1000 gives
    // −10.0%.
    void metricTexts_data()
    {
        QTest::addColumn<PcWorkspaceMetricInput>("input");
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("saving");
        QTest::newRow("no job") << PcWorkspaceMetricInput{} << "-"
                                << "-"
                                << "-";
        QTest::newRow("not compressed yet") << metric(true, true, 1536, false, false, 0) << "1.5 KB"
                                            << "-"
                                            << "-";
        QTest::newRow("compressed") << metric(true, true, 10 * MiB, true, true, 4 * MiB) << "10.0 MB"
                                    << "4.0 MB"
                                    << "60.0% 감소";
        // 1000 B is at least 100, so it has no decimal; 1100 / 1024 ≈ 1.07 is shown as "1.1 KB".
        QTest::newRow("grew") << metric(true, true, 1000, true, true, 1100) << "1000 B"
                              << "1.1 KB"
                              << "-10.0% 감소";
        // A missing source replaces the original size with "임시파일 정리됨". With no output, the result
        // and saving texts stay "-".
        QTest::newRow("source gone") << metric(true, false, 0, false, false, 0) << "임시파일 정리됨"
                                     << "-"
                                     << "-";
        QTest::newRow("source gone after compressing") << metric(true, false, 0, true, true, 2048) << "임시파일 정리됨"
                                                       << "2.0 KB"
                                                       << "정리 완료";
        // An output path that no longer exists shows "업로드 완료" in place of a size, and the saving
        // text becomes "정리 완료".
        QTest::newRow("output deleted after upload") << metric(true, true, 3 * MiB, true, false, 0) << "3.0 MB"
                                                     << "업로드 완료"
                                                     << "정리 완료";
        // A zero-byte source yields no percentage even though the output exists.
        QTest::newRow("empty source") << metric(true, true, 0, true, true, 0) << "0 B"
                                      << "0 B"
                                      << "-";
    }
    void metricTexts()
    {
        QFETCH(PcWorkspaceMetricInput, input);
        QFETCH(QString, original);
        QFETCH(QString, result);
        QFETCH(QString, saving);
        QCOMPARE(UploaderWorkspaceRules::originalMetricText(input), original);
        QCOMPARE(UploaderWorkspaceRules::resultMetricText(input), result);
        QCOMPARE(UploaderWorkspaceRules::savingMetricText(input), saving);
    }

    // The steps run in order against real files: a null job gives the default input; a new job
    // records its source's existence and size; an output path that doesn't exist yet sets only
    // hasOutput; writing it adds its size. The rail text follows the source: 5000 / 1024 ≈ 4.88
    // shows "4.9 KB" until the source is removed.
    void metricInputFromDisk()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("a.mp4"));
        const QString output = dir.filePath(QStringLiteral("a_out.mp4"));
        QFile in(source);
        QVERIFY(in.open(QIODevice::WriteOnly));
        QVERIFY(in.resize(5000));
        in.close();
        QCOMPARE(UploaderWorkspaceRules::metricInputFor(nullptr), PcWorkspaceMetricInput{});
        MediaJob job = MediaJob::fromFile(source);
        QCOMPARE(UploaderWorkspaceRules::metricInputFor(&job), metric(true, true, 5000, false, false, 0));
        job.outputFile = output;
        QCOMPARE(UploaderWorkspaceRules::metricInputFor(&job), metric(true, true, 5000, true, false, 0));
        QFile out(output);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(out.resize(1000));
        out.close();
        QCOMPARE(UploaderWorkspaceRules::metricInputFor(&job), metric(true, true, 5000, true, true, 1000));
        QCOMPARE(UploaderWorkspaceRules::railSizeText(job), QStringLiteral("4.9 KB"));
        QVERIFY(QFile::remove(source));
        // With the source removed, its size reads as 0 while the output's fields are unchanged.
        QCOMPARE(UploaderWorkspaceRules::metricInputFor(&job), metric(true, false, 0, true, true, 1000));
        QCOMPARE(UploaderWorkspaceRules::railSizeText(job), QStringLiteral("임시파일 정리됨"));
    }

    // The value is rounded to the nearest integer. A positive result gets a "+", and anything
    // rounding to zero prints a bare "0", so −0.4 never shows as "−0".
    void sliderLabel_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("label");
        QTest::newRow("0") << 0.0 << "0";
        QTest::newRow("1") << 1.0 << "+1";
        QTest::newRow("100") << 100.0 << "+100";
        QTest::newRow("-1") << -1.0 << "-1";
        QTest::newRow("-100") << -100.0 << "-100";
        QTest::newRow("rounded up") << 1.6 << "+2";
        QTest::newRow("below 1 has no plus") << 0.4 << "0";
        QTest::newRow("small negative") << -0.4 << "0";
    }
    void sliderLabel()
    {
        QFETCH(double, value);
        QFETCH(QString, label);
        QCOMPARE(UploaderWorkspaceRules::sliderLabel(value), label);
    }

    // The titles list follows the aggregate's slider order, so the values 11, 22, 33, 44 and 55
    // land in brightness through sharpness. Each set is read back at once to check the getter uses
    // the same field.
    void slidersAndReset()
    {
        const QList<std::pair<PcWorkspaceSlider, QString>> titles{{PcWorkspaceSlider::brightness, "밝기"},
                                                                  {PcWorkspaceSlider::saturation, "채도"},
                                                                  {PcWorkspaceSlider::contrast, "대비"},
                                                                  {PcWorkspaceSlider::warmth, "따뜻함"},
                                                                  {PcWorkspaceSlider::sharpness, "선명도"}};
        PcWorkspaceEditSettings settings;
        settings.preset = ExportPreset::p1440;
        double value = 11;
        for (const auto &[slider, title] : titles) {
            QCOMPARE(UploaderWorkspaceRules::sliderTitle(slider), title);
            UploaderWorkspaceRules::setSliderValue(settings, slider, value);
            QCOMPARE(UploaderWorkspaceRules::sliderValue(settings, slider), value);
            value += 11;
        }
        QCOMPARE(settings, (PcWorkspaceEditSettings{ExportPreset::p1440, 11, 22, 33, 44, 55}));
        // Values outside the range are clamped to ±100 rather than stored.
        UploaderWorkspaceRules::setSliderValue(settings, PcWorkspaceSlider::warmth, 250);
        QCOMPARE(settings.warmth, 100.0);
        UploaderWorkspaceRules::setSliderValue(settings, PcWorkspaceSlider::warmth, -250);
        QCOMPARE(settings.warmth, -100.0);

        // "초기화": every slider to 0 (not back to 10 and 20); the preset stays.
        QCOMPARE(UploaderWorkspaceRules::resetFilters(settings),
                 (PcWorkspaceEditSettings{ExportPreset::p1440, 0, 0, 0, 0, 0}));
        // The process-now settings use the p1080 preset with brightness 10 and saturation 20, and
        // leave the other sliders at 0.
        QCOMPARE(UploaderWorkspaceRules::processNowSettings(),
                 (PcWorkspaceEditSettings{ExportPreset::p1080, 10, 20, 0, 0, 0}));
    }

    void controls_data()
    {
        QTest::addColumn<int>("jobs");
        QTest::addColumn<bool>("running");
        QTest::addColumn<PcWorkspaceControls>("expected");
        //                                          pick   start  rail   arrows chips  slide  reset
        QTest::newRow("empty") << 0 << false << PcWorkspaceControls{true, false, true, false, true, true, true};
        QTest::newRow("one job") << 1 << false << PcWorkspaceControls{true, true, true, false, true, true, true};
        QTest::newRow("three jobs") << 3 << false << PcWorkspaceControls{true, true, true, true, true, true, true};
        // While running, every control is disabled except the arrows, which stay enabled when
        // there is more than one job.
        QTest::newRow("running one") << 1 << true
                                     << PcWorkspaceControls{false, false, false, false, false, false, false};
        QTest::newRow("running three") << 3 << true
                                       << PcWorkspaceControls{false, false, false, true, false, false, false};
    }
    void controls()
    {
        QFETCH(int, jobs);
        QFETCH(bool, running);
        QFETCH(PcWorkspaceControls, expected);
        QCOMPARE(UploaderWorkspaceRules::controlsFor(jobs, running), expected);
    }

    void statusTexts()
    {
        QCOMPARE(UploaderWorkspaceRules::pickedStatusLine(1), QStringLiteral("1개 파일 선택 완료"));
        QCOMPARE(UploaderWorkspaceRules::pickedStatusLine(3), QStringLiteral("3개 파일 선택 완료"));
        QCOMPARE(UploaderWorkspaceRules::topBarStatus(0, QStringLiteral("파일을 선택해 주세요")),
                 QStringLiteral("파일을 선택해 주세요"));
        // With zero files the message is returned alone. Otherwise it is prefixed with the count
        // and a " · " separator.
        QCOMPARE(UploaderWorkspaceRules::topBarStatus(3, QStringLiteral("1 / 3 압축 중...")),
                 QStringLiteral("3개 파일 선택됨 · 1 / 3 압축 중..."));
    }

    void sortBySize()
    {
        QTemporaryDir dir;
        // qFatal aborts the run if a file can't be made, since the size order below depends on
        // every file having its exact length.
        const auto sized = [&dir](const QString &name, qint64 bytes) {
            const QString path = dir.filePath(name);
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes))
                qFatal("cannot write %s", qPrintable(path));
            return path;
        };
        const QString big = sized(QStringLiteral("big.mp4"), 3000);
        const QString small = sized(QStringLiteral("small.mp4"), 10);
        const QString middle = sized(QStringLiteral("middle.mp4"), 500);
        const QString sameAsMiddle = sized(QStringLiteral("same.mp4"), 500);
        const QString missing = dir.filePath(QStringLiteral("gone.mp4"));
        // The order is ascending by size, and the missing file sorts ahead of even the 10-byte
        // one. middle and same, both 500 bytes, keep their input order, so the sort is stable for
        // ties.
        QCOMPARE(UploaderWorkspaceRules::sortBySize({big, middle, missing, small, sameAsMiddle}),
                 (QStringList{missing, small, middle, sameAsMiddle, big}));
        QCOMPARE(UploaderWorkspaceRules::sortBySize({}), QStringList());
    }

    // Only the last suffix is dropped. Every character other than ASCII letters, digits, '_', '-'
    // and Hangul becomes '_', including spaces and remaining dots. For example, "é(1)+日" maps é,
    // (, ), + and 日 each to '_', giving "__1___".
    void thumbnailNames_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("clean");
        QTest::newRow("plain") << "/v/clip_01-a.mp4"
                               << "clip_01-a";
        QTest::newRow("Hangul kept") << "/v/가족 여행.mov"
                                     << "가족_여행";
        QTest::newRow("only the last suffix goes") << "/v/a.b.mkv"
                                                   << "a_b";
        QTest::newRow("punctuation and other scripts") << "/v/é(1)+日.mp4"
                                                       << "__1___";
        QTest::newRow("no suffix") << "/v/noext"
                                   << "noext";
    }
    void thumbnailNames()
    {
        QFETCH(QString, source);
        QFETCH(QString, clean);
        QCOMPARE(UploaderWorkspaceRules::_thumbnailCleanName(source), clean);
        // The target joins the directory, the prefix "tavlo_thumb_", the clean name, then the
        // third and fourth arguments separated by '_', and ends in ".jpg".
        QCOMPARE(UploaderWorkspaceRules::_thumbnailTarget(QStringLiteral("/tmp/x"), source, 1700000000123, 2),
                 QStringLiteral("/tmp/x/tavlo_thumb_") + clean + QStringLiteral("_1700000000123_2.jpg"));
    }

    void thumbnailArguments()
    {
        QCOMPARE(UploaderWorkspaceRules::_thumbnailArguments(QStringLiteral("/v/a.mp4"), QStringLiteral("/t/a.jpg")),
                 (QStringList{"-y", "-ss", "00:00:01", "-i", "/v/a.mp4", "-frames:v", "1", "-vf", "scale=420:-1",
                              "-q:v", "4", "/t/a.jpg"}));
        // The two lists differ only in the "-ss 00:00:01" pair, which sits before the input. The
        // output path comes last in both.
        QCOMPARE(
            UploaderWorkspaceRules::_firstFrameThumbnailArguments(QStringLiteral("/v/a.mp4"),
                                                                  QStringLiteral("/t/a.jpg")),
            (QStringList{"-y", "-i", "/v/a.mp4", "-frames:v", "1", "-vf", "scale=420:-1", "-q:v", "4", "/t/a.jpg"}));
    }
};

// The test runs with a QCoreApplication and no GUI. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestUploaderWorkspaceRules)
#include "test_uploader_workspace_rules.moc"
