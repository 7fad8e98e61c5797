/*
 * Pins down each step of a compression run as PcCompressionQueue computes it, with table-driven
 * cases and no encoder or network: the bit budget and rates taken from file size, window length
 * and preset; the FFmpeg command built from those rates and a trim window; the output file name;
 * the progress fraction read back from FFmpeg's -progress lines; and the error text that is kept
 * and shown when a job fails. Each slot has a _data twin whose rows hold inputs and exact expected
 * values, so a changed rule shows up as one mismatched row.
 */
#include "workspace/export_preset.h"
#include "workspace/pc_compression_queue.h"
#include "workspace/pc_media_job_report.h"

#include <QTest>

// Registers ExportPreset as a meta-type so it can be a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(ExportPreset)

// The pure rules of a compression run: bit rates, FFmpeg's arguments and progress lines, the cut of
// a reported error and the reason shown on a failure line. No cloud, no FFmpeg.
class TestCompressionRules : public QObject
{
    Q_OBJECT

private slots:
    // Worked row two: 10 MiB is 83886080 bits, and the budget is 0.96 of that, 80530637 after
    // rounding. Over 60 s that is 1342177 bit/s, and the expected video rate of 1246177 leaves
    // 96000 for audio. maxRate is 1.18 × video (1470489) and the buffer is twice video (2492354).
    void rates_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<double>("length");
        QTest::addColumn<ExportPreset>("preset");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<qint64>("video");
        QTest::addColumn<qint64>("maxRate");
        QTest::addColumn<qint64>("buffer");
        const qint64 mib = 1048576;
        // 100 MiB over a minute would go above the 1080p ceiling, so video is held at 6000000.
        QTest::newRow("100 MiB, 60 s, 1080p: ceiling") << 100 * mib << 60.0 << ExportPreset::p1080 << qint64(805306368)
                                                       << qint64(6000000) << qint64(7080000) << qint64(12000000);
        QTest::newRow("10 MiB, 60 s, 720p") << 10 * mib << 60.0 << ExportPreset::p720 << qint64(80530637)
                                            << qint64(1246177) << qint64(1470489) << qint64(2492354);
        // 4096 MiB gives a budget of 0.96 × 180 MiB in bits (1449551462), so a large source is
        // counted as 180 MiB; the video rate then comes out at 14000000.
        QTest::newRow("4 GiB budgeted as 180 MiB") << 4096 * mib << 600.0 << ExportPreset::p1440 << qint64(1449551462)
                                                   << qint64(14000000) << qint64(16520000) << qint64(28000000);
        // Too few bits per second for 1080p, so video is raised to the 3500000 floor.
        QTest::newRow("1 MiB, 60 s, 1080p: floor") << mib << 60.0 << ExportPreset::p1080 << qint64(8053064)
                                                   << qint64(3500000) << qint64(4130000) << qint64(7000000);
        // A tenth of a second makes the per-second rate huge, so the HQ ceiling of 16000000
        // applies.
        QTest::newRow("0.1 s window hits the ceiling") << 10 * mib << 0.1 << ExportPreset::p1080hq << qint64(80530637)
                                                       << qint64(16000000) << qint64(18880000) << qint64(32000000);
        // A zero-byte source gives a zero budget, yet video still gets the 720p floor, so maxRate
        // and buffer are not zero.
        QTest::newRow("buffer never below 1.8 Mbit")
            << 0LL << 1.0 << ExportPreset::p720 << qint64(0) << qint64(1200000) << qint64(1416000) << qint64(2400000);
    }
    void rates()
    {
        QFETCH(qint64, size);
        QFETCH(double, length);
        QFETCH(ExportPreset, preset);
        QFETCH(qint64, budget);
        QFETCH(qint64, video);
        QFETCH(qint64, maxRate);
        QFETCH(qint64, buffer);
        const PcCompressionRates rates = PcCompressionQueue::_ratesFor(size, length, preset);
        QCOMPARE(rates.budgetBits, budget);
        QCOMPARE(rates.videoBitrate, video);
        QCOMPARE(rates.maxRate, maxRate);
        QCOMPARE(rates.bufferSize, buffer);
    }

    // -ss is placed before -i, so it seeks on the input, and -t comes after it; both are written
    // with three decimals.
    void ffmpegArguments_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("length");
        QTest::addColumn<QStringList>("head");
        const QStringList noTrim{"-y", "-i", "/v/a b.mov"};
        QTest::newRow("whole video") << 10.0 << 0.0 << 10.0 << noTrim;
        // A start of 0.001 s counts as no trim, and because start plus length reaches the 10 s
        // duration, no -t is added either.
        QTest::newRow("start within a millisecond") << 10.0 << 0.001 << 9.999 << noTrim;
        // Start 2.5 with length 7.5 ends at the video's end, so only -ss is added.
        QTest::newRow("trim start 2.5") << 10.0 << 2.5 << 7.5 << QStringList{"-y", "-ss", "2.500", "-i", "/v/a b.mov"};
        QTest::newRow("trim both ends") << 10.0 << 2.5 << 3.25
                                        << QStringList{"-y", "-ss", "2.500", "-i", "/v/a b.mov", "-t", "3.250"};
        // Length 4 from zero stops short of 10 s, so only -t is added.
        QTest::newRow("trim end only") << 10.0 << 0.0 << 4.0 << QStringList{"-y", "-i", "/v/a b.mov", "-t", "4.000"};
    }
    void ffmpegArguments()
    {
        QFETCH(double, duration);
        QFETCH(double, start);
        QFETCH(double, length);
        QFETCH(QStringList, head);
        // The rates of the 1080p ceiling row, so the tail's numbers can be read against rates().
        const PcCompressionRates rates{805306368, 6000000, 7080000, 12000000};
        const QStringList arguments = PcCompressionQueue::_ffmpegArguments(
            QStringLiteral("/v/a b.mov"), QStringLiteral("/q/out.mp4"), duration, start, length,
            QStringLiteral("scale=-2:1080"), rates, ExportPreset::p1080);
        // Everything after the input is fixed for the 1080p preset: the given filter chain, the
        // rates as plain integers, 30 fps with a keyframe every 30 frames, stereo 48 kHz AAC at
        // 128000, and -progress pipe:1 with -nostats, so stdout carries key=value progress lines.
        // The output path comes last.
        const QStringList tail{"-vf",       "scale=-2:1080",
                               "-c:v",      "libx264",
                               "-preset",   "medium",
                               "-b:v",      "6000000",
                               "-maxrate",  "7080000",
                               "-bufsize",  "12000000",
                               "-g",        "30",
                               "-r",        "30",
                               "-pix_fmt",  "yuv420p",
                               "-c:a",      "aac",
                               "-b:a",      "128000",
                               "-ac",       "2",
                               "-ar",       "48000",
                               "-af",       "aresample=async=1:first_pts=0",
                               "-movflags", "+faststart",
                               "-progress", "pipe:1",
                               "-nostats",  "/q/out.mp4"};
        QCOMPARE(arguments, head + tail);
    }

    void outputFileName_data()
    {
        QTest::addColumn<ExportPreset>("preset");
        QTest::addColumn<QString>("name");
        // The name keeps everything up to the last dot ("My clip.final"), drops the .MOV extension
        // whatever its case, adds the preset label with spaces turned into underscores and the
        // millisecond stamp, and always ends in .mp4.
        QTest::newRow("1080p HQ") << ExportPreset::p1080hq << "My clip.final_1080p_HQ_1700000000123.mp4";
        QTest::newRow("720p") << ExportPreset::p720 << "My clip.final_720p_1700000000123.mp4";
    }
    void outputFileName()
    {
        QFETCH(ExportPreset, preset);
        QFETCH(QString, name);
        QCOMPARE(PcCompressionQueue::_outputFileName(QStringLiteral("/v/My clip.final.MOV"), preset, 1700000000123),
                 name);
    }

    void progressFromFfmpegLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("length");
        QTest::addColumn<bool>("counts");
        QTest::addColumn<double>("fraction");
        // The fraction is out_time in seconds divided by the window length: 30 s of 60 is 0.5, and
        // 01:01:00 is 3660 s of 7320, also 0.5.
        QTest::newRow("half way") << "out_time=00:00:30.000000" << 60.0 << true << 0.5;
        QTest::newRow("hours and minutes") << "out_time=01:01:00.000000" << 7320.0 << true << 0.5;
        // Spaces around the value are trimmed, giving 15 s of 60, or 0.25.
        QTest::newRow("padded value") << "out_time= 00:00:15.000000 " << 60.0 << true << 0.25;
        // A field that does not parse counts as zero: "xx" hours plus 6 s gives 6/60 = 0.1.
        QTest::newRow("unparsable part counts 0") << "out_time=xx:00:06.000000" << 60.0 << true << 0.1;
        // These rows give nothing: N/A, a value without three colon-separated parts, other keys
        // including out_time_us, and a key with a leading space, since only a line starting
        // exactly with out_time= is read.
        QTest::newRow("N/A") << "out_time=N/A" << 60.0 << false << 0.0;
        QTest::newRow("two parts") << "out_time=00:30" << 60.0 << false << 0.0;
        QTest::newRow("microseconds key") << "out_time_us=30000000" << 60.0 << false << 0.0;
        QTest::newRow("other key") << "progress=continue" << 60.0 << false << 0.0;
        QTest::newRow("indented key") << " out_time=00:00:30.000000" << 60.0 << false << 0.0;
    }
    void progressFromFfmpegLine()
    {
        QFETCH(QString, line);
        QFETCH(double, length);
        QFETCH(bool, counts);
        QFETCH(double, fraction);
        // nullopt means the line carries no progress to report.
        const std::optional<double> result = PcCompressionQueue::_progressFromFfmpegLine(line, length);
        QCOMPARE(result.has_value(), counts);
        if (counts)
            QCOMPARE(*result, fraction);
    }

    void cutError_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("cut");
        // cutError counts length in UTF-16 units; the limit is 1500, and a longer error keeps only
        // its first 1500.
        QTest::newRow("short") << "download HTTP 404 / k"
                               << "download HTTP 404 / k";
        QTest::newRow("exactly 1500") << QString(1500, QLatin1Char('a')) << QString(1500, QLatin1Char('a'));
        QTest::newRow("1501") << QString(1501, QLatin1Char('b')) << QString(1500, QLatin1Char('b'));
        // Each Hangul syllable here is one unit, so 2000 of them become exactly 1500.
        QTest::newRow("Korean") << QString(2000, QChar(0xD55C)) << QString(1500, QChar(0xD55C));
        const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xAC"); // two UTF-16 units
        // 1499 units plus a two-unit emoji would end at unit 1501, so the whole pair is dropped
        // and 1499 remain; half of a pair is never kept.
        QTest::newRow("pair across the limit")
            << QString(1499, QLatin1Char('c')) + emoji + QStringLiteral("tail") << QString(1499, QLatin1Char('c'));
        // 1498 + 2 ends exactly at 1500, so the emoji stays and "tail" is cut off.
        QTest::newRow("pair before the limit") << QString(1498, QLatin1Char('c')) + emoji + QStringLiteral("tail")
                                               << QString(1498, QLatin1Char('c')) + emoji;
    }
    void cutError()
    {
        QFETCH(QString, error);
        QFETCH(QString, cut);
        QCOMPARE(PcMediaJobReport::cutError(error), cut);
    }

    void failureReason_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("reason");
        // A version-and-configuration banner comes before the real message; the reason must never
        // be taken from these lines.
        const QString banner =
            QStringLiteral("ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers\n"
                           "  built with gcc 12 (Debian 12.2.0-14)\n"
                           "  configuration: --prefix=/usr --enable-gpl\n"
                           "  libavutil      57. 28.100 / 57. 28.100\n");
        // The last line starts with the job's own source path and ": ", and that prefix is
        // removed.
        QTest::newRow("invalid input, the file's own path dropped")
            << banner + QStringLiteral("/m/clip.mov: Invalid data found when processing input") << "/m/clip.mov"
            << "Invalid data found when processing input";
        // The prefix is removed only when it is the job's source path; another path stays in the
        // text.
        QTest::newRow("another path stays")
            << banner + QStringLiteral("/m/other.mov: No such file or directory") << "/m/clip.mov"
            << "/m/other.mov: No such file or directory";
        // Statistics lines (frame=…, video:…) and the closing "Conversion failed!" are skipped, so
        // the reason is the encoder error above them.
        QTest::newRow("statistics and the closing line skipped")
            << banner + QStringLiteral("[libx264 @ 0x55d0] height not divisible by 2 (321x241)\n"
                                       "Error initializing output stream 0:0 -- Error while opening encoder\n"
                                       "frame=    0 fps=0.0 q=0.0 Lsize=       0kB time=00:00:00.00\n"
                                       "video:0kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB\n"
                                       "Conversion failed!\n\n")
            << "/m/clip.mov"
            << "Error initializing output stream 0:0 -- Error while opening encoder";
        QTest::newRow("one-line error") << "compressedFile not found: /t/x.mp4"
                                        << "/m/x.mov"
                                        << "compressedFile not found: /t/x.mp4";
        // When "Conversion failed!" is the only line, it is kept as the reason.
        QTest::newRow("only the closing line") << "Conversion failed!"
                                               << ""
                                               << "Conversion failed!";
        // Whitespace alone gives the fixed text "unknown error".
        QTest::newRow("empty") << "  \n "
                               << "/m/x.mov"
                               << "unknown error";
        // The \r of Windows line ends is dropped with the line breaks, and the last non-blank line
        // wins.
        QTest::newRow("Windows line ends") << "first\r\nsecond reason\r\n"
                                           << ""
                                           << "second reason";
    }
    void failureReason()
    {
        QFETCH(QString, error);
        QFETCH(QString, source);
        QFETCH(QString, reason);
        QCOMPARE(PcCompressionQueue::failureReason(error, source), reason);
        // PcCompressionJobResult::reason() must give the same text from its error and file fields,
        // so one table checks both ways in.
        PcCompressionJobResult result;
        result.error = error;
        result.file = source;
        QCOMPARE(result.reason(), reason);
    }
};

// No widgets are needed, so the suite runs without a GUI application.
QTEST_GUILESS_MAIN(TestCompressionRules)
#include "test_compression_rules.moc"
