/*
 * Exercises the FFmpeg-driven media makers end to end. initTestCase generates sample videos,
 * photos and broken files once into one temporary folder. Each test builds a fresh maker bound to
 * a shared runner and a second temporary folder for its outputs. The pure argument-list builders
 * are checked as exact string lists. The makers themselves are awaited, their outputs probed for
 * codec, size, duration and audio, then removed with the safe-delete helpers. Failure paths check
 * the shape of the error message, that inputs are left untouched and that labels cannot place
 * files outside the output folder.
 */
#include "backend_test_support.h"
#include "core/pc_error.h"
#include "pipeline/pc_ffmpeg_runner.h"
#include "pipeline/pc_media_derivatives.h"
#include "pipeline_test_media.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using BackendTestSupport::await;
using PipelineTestMedia::Probe;

namespace {

// Awaits the task and returns the message of the PcError it threw, or a sentinel text when it
// finished normally. A test that expected a failure therefore shows a readable mismatch instead of
// passing. Exceptions of any other type are not caught and reach the test framework.
template <typename Task> QString errorOf(Task &&task)
{
    try {
        await(std::forward<Task>(task));
    } catch (const PcError &error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

// Returns an empty array when the file cannot be opened, so a missing file and an empty one read
// the same. badInput relies on this when it compares an input before and after a failed run.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Both temporary folders live for the whole test case, so inputs are generated once and every
// output can be checked against the output folder's path.
class TestPcMediaDerivatives : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_media; // inputs
    QTemporaryDir m_out;   // the makers' temporary folder
    // One runner is shared by every maker the tests build; makers() passes it in together with the
    // output folder.
    PcFfmpegRunner m_runner;

    QString media(const QString &name) const { return m_media.filePath(name); }
    // Returns a new maker on each call, writing into m_out. defaultTemporaryFolder instead uses
    // the one-argument constructor to reach the default folder.
    PcMediaDerivatives makers() { return PcMediaDerivatives(m_runner, m_out.path()); }

    // A name the maker wrote directly into its temporary folder.
    void verifyMadeInTemp(const QString &output, const QString &pattern)
    {
        // Both sides go through their absolute forms, so the output's parent must be m_out itself
        // and not a subfolder. The pattern is then matched against the file name alone, and the
        // full path is printed when it fails.
        QCOMPARE(QFileInfo(output).absolutePath(), QFileInfo(m_out.path()).absoluteFilePath());
        QVERIFY2(QRegularExpression(pattern).match(QFileInfo(output).fileName()).hasMatch(), qPrintable(output));
    }

private slots:
    void initTestCase()
    {
        // Every later test reads these inputs, so one failed creation stops the whole case here
        // rather than in scattered tests.
        QVERIFY(m_media.isValid() && m_out.isValid());
        using PipelineTestMedia::makeVideo;
        // As the hls rows' names and audio flags show, the arguments after the path are width,
        // height, length in seconds and whether the clip has audio. The silent clip is the case
        // where the optional audio map finds nothing.
        QVERIFY(makeVideo(media(QStringLiteral("landscape.mp4")), 320, 240, 5, true));
        QVERIFY(makeVideo(media(QStringLiteral("silent.mp4")), 320, 180, 3, false));
        QVERIFY(makeVideo(media(QStringLiteral("portrait.mp4")), 180, 320, 1, true));
        QVERIFY(makeVideo(media(QStringLiteral("short.mp4")), 160, 120, 0.5, true));
        QVERIFY(makeVideo(media(QStringLiteral("long.mp4")), 64, 36, 60, false, 5));
        QVERIFY(PipelineTestMedia::makePhoto(media(QStringLiteral("photo.jpg")), 1600, 1200));
        QVERIFY(PipelineTestMedia::makePhoto(media(QStringLiteral("portrait photo.png")), 600, 900));
        // Two inputs FFmpeg cannot decode: arbitrary bytes and a zero-length file. Together with
        // missing.mp4, which is never created, they drive badInput.
        QVERIFY(PipelineTestMedia::writeFile(media(QStringLiteral("corrupt.mp4")), PipelineTestMedia::corruptBytes()));
        QVERIFY(PipelineTestMedia::writeFile(media(QStringLiteral("empty.mp4")), QByteArray()));
        // Spaces, quotes and a leading dash must reach FFmpeg as one plain file name.
        QVERIFY(QFile::copy(media(QStringLiteral("short.mp4")), media(QStringLiteral("-odd 'name' \"x\".mp4"))));
    }

    void argumentLists_data()
    {
        QTest::addColumn<QStringList>("actual");
        QTest::addColumn<QStringList>("expected");
        const QString in = QStringLiteral("/m/in.mp4");
        const QString out = QStringLiteral("/t/out");
        // Durations are written with two decimals, so 7 becomes 7.00 and 1.5 becomes 1.50.
        // scale=-2:720 fixes the height at 720 and lets FFmpeg pick an even width, and -an drops
        // audio from the preview.
        QTest::newRow("preview 7 s") << PcMediaDerivatives::previewArguments(in, 7, out)
                                     << QStringList{
                                            "-y",           "-i",   in,          "-t",         "7.00",     "-vf",
                                            "scale=-2:720", "-c:v", "libx264",   "-preset",    "veryfast", "-crf",
                                            "28",           "-an",  "-movflags", "+faststart", out};
        QTest::newRow("preview 1.5 s") << PcMediaDerivatives::previewArguments(in, 1.5, out)
                                       << QStringList{
                                              "-y",           "-i",   in,          "-t",         "1.50",     "-vf",
                                              "scale=-2:720", "-c:v", "libx264",   "-preset",    "veryfast", "-crf",
                                              "28",           "-an",  "-movflags", "+faststart", out};
        // The seek comes before -i, so FFmpeg seeks in the input, and it uses the same two-decimal
        // form: 1 becomes 1.00. One frame is taken and scaled to the given width with an even
        // height.
        QTest::newRow("thumbnail at 0.08 s")
            << PcMediaDerivatives::jpgFrameArguments(in, 720, 0.08, out)
            << QStringList{"-y", "-ss", "0.08", "-i", in, "-frames:v", "1", "-vf", "scale=720:-2", "-q:v", "4", out};
        QTest::newRow("poster at 1 s") << PcMediaDerivatives::jpgFrameArguments(in, 1080, 1, out)
                                       << QStringList{"-y", "-ss", "1.00",          "-i",   in,  "-frames:v",
                                                      "1",  "-vf", "scale=1080:-2", "-q:v", "4", out};
        // The photo thumbnail has no seek and a fixed width of 720.
        QTest::newRow("photo thumbnail") << PcMediaDerivatives::photoThumbnailArguments(in, out)
                                         << QStringList{"-y",  "-i",           in,     "-frames:v", "1",
                                                        "-vf", "scale=720:-2", "-q:v", "4",         out};
        // Video is copied from the first video stream without re-encoding. The question mark in
        // 0:a? makes the audio map optional, so silent inputs still succeed, and audio is
        // re-encoded to stereo AAC at 48 kHz. The segment pattern and the playlist path are the
        // output folder joined with seg_%03d.ts and index.m3u8.
        QTest::newRow("hls") << PcMediaDerivatives::hlsArguments(in, QStringLiteral("/t/h"))
                             << QStringList{"-y",
                                            "-hwaccel",
                                            "none",
                                            "-i",
                                            in,
                                            "-map",
                                            "0:v:0",
                                            "-map",
                                            "0:a?",
                                            "-c:v",
                                            "copy",
                                            "-c:a",
                                            "aac",
                                            "-b:a",
                                            "128k",
                                            "-ac",
                                            "2",
                                            "-ar",
                                            "48000",
                                            "-af",
                                            "aresample=async=1:first_pts=0",
                                            "-avoid_negative_ts",
                                            "make_zero",
                                            "-f",
                                            "hls",
                                            "-hls_time",
                                            "2",
                                            "-hls_list_size",
                                            "0",
                                            "-hls_playlist_type",
                                            "vod",
                                            "-hls_flags",
                                            "independent_segments+temp_file",
                                            "-hls_segment_filename",
                                            "/t/h/seg_%03d.ts",
                                            "/t/h/index.m3u8"};
    }

    void argumentLists()
    {
        QFETCH(QStringList, actual);
        QFETCH(QStringList, expected);
#ifdef Q_OS_UNIX
        // inputsBecomeAbsolute shows that the input is rewritten into an absolute native path.
        // /m/in.mp4 survives that unchanged only on Unix, so elsewhere just the element count is
        // compared.
        QCOMPARE(actual, expected);
#else
        QCOMPARE(actual.size(), expected.size());
#endif
    }

    void inputsBecomeAbsolute_data()
    {
        QTest::addColumn<QString>("input");
        // Each name would otherwise be read by FFmpeg as an option or as a protocol URL; making it
        // absolute puts a folder path in front of it.
        QTest::newRow("leading dash") << "-i.mp4";
        QTest::newRow("protocol look-alike") << "concat:a.mp4|b.mp4";
    }

    void inputsBecomeAbsolute()
    {
        QFETCH(QString, input);
        // The expected value is resolved against the current working folder with native
        // separators. Each index picks the element right after -i in that builder's list.
        const QString absolute = QDir::toNativeSeparators(QDir::current().absoluteFilePath(input));
        QCOMPARE(PcMediaDerivatives::previewArguments(input, 1, QStringLiteral("o")).at(2), absolute);
        QCOMPARE(PcMediaDerivatives::jpgFrameArguments(input, 720, 0, QStringLiteral("o")).at(4), absolute);
        QCOMPARE(PcMediaDerivatives::photoThumbnailArguments(input, QStringLiteral("o")).at(2), absolute);
        QCOMPARE(PcMediaDerivatives::hlsArguments(input, QStringLiteral("h")).at(4), absolute);
    }

    void hls_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<int>("minSegments");
        // minSegments is a floor, not an exact count. With two-second segments the 5 s clip needs
        // at least 2 and the 60 s clip at least 20, leaving room below the 30 an exact split would
        // give, since copied video can only be cut at keyframes.
        QTest::newRow("with audio") << "landscape.mp4" << true << 2;
        QTest::newRow("without audio") << "silent.mp4" << false << 1;
        QTest::newRow("portrait") << "portrait.mp4" << true << 1;
        QTest::newRow("0.5 s") << "short.mp4" << true << 1;
        QTest::newRow("60 s") << "long.mp4" << false << 20;
        QTest::newRow("odd file name") << "-odd 'name' \"x\".mp4" << true << 1;
    }

    void hls()
    {
        QFETCH(QString, input);
        QFETCH(bool, audio);
        QFETCH(int, minSegments);
        PcMediaDerivatives makers = this->makers();
        // The maker returns a folder it created inside m_out, named with a prefix and a number.
        const QString folder = await(makers._makeHlsFiles(media(input)));
        verifyMadeInTemp(folder, QStringLiteral("^tv_pc_hls_\\d+$"));
        const QDir dir(folder);

        // The master playlist is compared byte for byte, including its single stream entry
        // pointing at index.m3u8.
        QCOMPARE(readAll(dir.filePath(QStringLiteral("master.m3u8"))),
                 QByteArrayLiteral("#EXTM3U\n#EXT-X-VERSION:3\n"
                                   "#EXT-X-STREAM-INF:BANDWIDTH=2800000,CODECS=\"avc1.42e01e,mp4a.40.2\"\n"
                                   "index.m3u8\n"));
        // A VOD playlist type together with an end marker shows the media playlist was finished
        // rather than left open.
        const QByteArray index = readAll(dir.filePath(QStringLiteral("index.m3u8")));
        QVERIFY(index.contains("#EXT-X-PLAYLIST-TYPE:VOD"));
        QVERIFY(index.contains("#EXT-X-ENDLIST"));

        // hlsUploadFiles lists the segments first and the two playlists last, index before master,
        // so dropping the final two entries leaves just the segments.
        const QStringList files = PcMediaDerivatives::hlsUploadFiles(folder);
        const QStringList segments = files.mid(0, files.size() - 2);
        QVERIFY2(segments.size() >= minSegments, qPrintable(files.join(QLatin1Char(' '))));
        QCOMPARE(QFileInfo(files.at(files.size() - 2)).fileName(), QStringLiteral("index.m3u8"));
        QCOMPARE(QFileInfo(files.last()).fileName(), QStringLiteral("master.m3u8"));
        // Each segment must follow the seg_%03d.ts pattern from the arguments and be named in the
        // media playlist.
        for (const QString &segment : segments) {
            QVERIFY(QRegularExpression(QStringLiteral("^seg_\\d{3}\\.ts$"))
                        .match(QFileInfo(segment).fileName())
                        .hasMatch());
            QVERIFY2(index.contains(QFileInfo(segment).fileName().toUtf8()), qPrintable(segment));
        }

        // Only the first segment is probed. Its audio must match the -c:a aac, -ar 48000 and -ac 2
        // arguments, and the silent input must yield no audio stream at all.
        const Probe first = PipelineTestMedia::probe(segments.first());
        QVERIFY(first.ok);
        QCOMPARE(first.videoCodec, QStringLiteral("h264"));
        QCOMPARE(first.audioStreams, audio ? 1 : 0);
        if (audio) {
            QCOMPARE(first.audioCodec, QStringLiteral("aac"));
            QCOMPARE(first.sampleRate, 48000);
            QCOMPARE(first.channels, 2);
        }
        // _safeDeleteDir removes the folder together with its contents.
        PcMediaDerivatives::_safeDeleteDir(folder);
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Segments are found by extension, whatever their names, in path order before the playlists.
    void hlsUploadFilesByExtension()
    {
        QTemporaryDir folder;
        // The names mix a capitalised extension, a file named just ts, a name with .ts in the
        // middle and a text file. A folder named sub.ts is added after them.
        for (const char *name :
             {"z.ts", "seg_7.ts", "A.TS", "master.m3u8", "index.m3u8", "notes.txt", "ts", "seg.ts.part"})
            QVERIFY(PipelineTestMedia::writeFile(folder.filePath(QString::fromLatin1(name)), "x"));
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub.ts")));
        QStringList names;
        for (const QString &file : PcMediaDerivatives::hlsUploadFiles(folder.path()))
            names << QFileInfo(file).fileName();
        // A.TS counts despite its letter case, while the file named ts, seg.ts.part, notes.txt and
        // the sub.ts folder do not.
        QCOMPARE(names, (QStringList{"A.TS", "seg_7.ts", "z.ts", "index.m3u8", "master.m3u8"}));

        QTemporaryDir empty;
        QVERIFY(PipelineTestMedia::writeFile(empty.filePath(QStringLiteral("notes.txt")), "x"));
        // A folder with nothing to upload makes hlsUploadFiles throw rather than return an empty
        // list.
        try {
            PcMediaDerivatives::hlsUploadFiles(empty.path());
            QFAIL("no error");
        } catch (const PcError &error) {
            QCOMPARE(error.message(), QStringLiteral("HLS files empty"));
        }
    }

    void preview_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("aspect");
        QTest::addColumn<double>("maxDuration");
        // maxDuration leaves slack over the expected length. The 1.5 s cut allows 1.7, the 1 s
        // portrait asked for 7 s is bounded by its own length at 1.2, and the 0.5 s clip asked for
        // 1.5 s must stop near 0.5.
        QTest::newRow("landscape with audio") << "landscape.mp4" << 1.5 << 320.0 / 240 << 1.7;
        QTest::newRow("portrait") << "portrait.mp4" << 7.0 << 180.0 / 320 << 1.2;
        QTest::newRow("0.5 s") << "short.mp4" << 1.5 << 160.0 / 120 << 0.7;
        QTest::newRow("60 s") << "long.mp4" << 7.0 << 64.0 / 36 << 7.5;
    }

    void preview()
    {
        QFETCH(QString, input);
        QFETCH(double, seconds);
        QFETCH(double, aspect);
        QFETCH(double, maxDuration);
        PcMediaDerivatives makers = this->makers();
        const QString output = await(makers._makePreviewMp4(media(input), seconds));
        verifyMadeInTemp(output, QStringLiteral("^tv_pc_preview_\\d+\\.mp4$"));
        const Probe probe = PipelineTestMedia::probe(output);
        QVERIFY(probe.ok);
        QCOMPARE(probe.videoCodec, QStringLiteral("h264"));
        // The height is fixed and the width follows the source ratio within 2 pixels, even. 720 ×
        // 320/240 = 960 for landscape; 720 × 180/320 = 405, so 404 or 406, for portrait.
        QCOMPARE(probe.height, 720);
        QCOMPARE(probe.width % 2, 0);
        QVERIFY2(std::abs(probe.width - 720 * aspect) <= 2, qPrintable(QString::number(probe.width)));
        // The preview arguments include -an, so no audio stream may remain.
        QCOMPARE(probe.audioStreams, 0);
        QVERIFY2(probe.duration > 0 && probe.duration <= maxDuration, qPrintable(QString::number(probe.duration)));
        PcMediaDerivatives::_safeDeleteFile(output);
        QVERIFY(!QFileInfo::exists(output));
    }

    void jpgFrame_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("seek");
        QTest::addColumn<double>("aspect");
        // The label becomes the file name prefix, so one maker serves both thumbnails and posters.
        // A 0.04 s seek keeps the frame inside the 0.5 s clip.
        QTest::newRow("thumbnail, landscape") << "tv_pc_thumb"
                                              << "landscape.mp4" << 720 << 1.0 << 320.0 / 240;
        QTest::newRow("poster, landscape") << "tv_pc_poster"
                                           << "landscape.mp4" << 1080 << 1.0 << 320.0 / 240;
        QTest::newRow("thumbnail, portrait") << "tv_pc_thumb"
                                             << "portrait.mp4" << 720 << 0.08 << 180.0 / 320;
        QTest::newRow("poster, portrait") << "tv_pc_poster"
                                          << "portrait.mp4" << 1080 << 0.08 << 180.0 / 320;
        QTest::newRow("thumbnail, 0.5 s at 0.04") << "tv_pc_thumb"
                                                  << "short.mp4" << 720 << 0.04 << 160.0 / 120;
        QTest::newRow("poster, 60 s at 1") << "tv_pc_poster"
                                           << "long.mp4" << 1080 << 1.0 << 64.0 / 36;
        QTest::newRow("odd file name") << "tv_pc_thumb"
                                       << "-odd 'name' \"x\".mp4" << 720 << 0.04 << 160.0 / 120;
    }

    void jpgFrame()
    {
        QFETCH(QString, label);
        QFETCH(QString, input);
        QFETCH(int, width);
        QFETCH(double, seek);
        QFETCH(double, aspect);
        PcMediaDerivatives makers = this->makers();
        const QString output = await(makers._makeJpgFrame(label, media(input), width, seek));
        verifyMadeInTemp(output, QStringLiteral("^%1_\\d+\\.jpg$").arg(label));
        const Probe probe = PipelineTestMedia::probe(output);
        QVERIFY(probe.ok);
        QCOMPARE(probe.videoCodec, QStringLiteral("mjpeg"));
        // The width is exact and the height follows the ratio: 720 wide at 320/240 gives 540, and
        // 1080 wide at 180/320 gives 1920.
        QCOMPARE(probe.width, width);
        QCOMPARE(probe.height % 2, 0);
        QVERIFY2(std::abs(probe.height - width / aspect) <= 2, qPrintable(QString::number(probe.height)));
        PcMediaDerivatives::_safeDeleteFile(output);
    }

    void photoThumbnail_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("height");
        // Heights follow the source ratio at width 720: 1600×1200 gives 540 and 600×900 gives
        // 1080, so the portrait photo is enlarged. The second file name also contains a space.
        QTest::newRow("landscape jpg") << "photo.jpg" << 540;
        QTest::newRow("portrait png") << "portrait photo.png" << 1080;
    }

    void photoThumbnail()
    {
        QFETCH(QString, input);
        QFETCH(int, height);
        PcMediaDerivatives makers = this->makers();
        const QString output = await(makers._makePhotoThumbnail(media(input)));
        verifyMadeInTemp(output, QStringLiteral("^tv_pc_photo_thumb_\\d+\\.jpg$"));
        const Probe probe = PipelineTestMedia::probe(output);
        QVERIFY(probe.ok);
        QCOMPARE(probe.width, 720);
        QCOMPARE(probe.height, height);
        PcMediaDerivatives::_safeDeleteFile(output);
    }

    void badInput_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("failure");
        // Each maker is tried against undecodable, zero-length and absent input, with one row per
        // combination.
        const QStringList inputs{QStringLiteral("corrupt.mp4"), QStringLiteral("empty.mp4"),
                                 QStringLiteral("missing.mp4")};
        for (const QString &input : inputs) {
            // Each maker has its own failure prefix. The frame maker's prefix is its label
            // followed by the same suffix that labelWithSeparatorsIsRefused checks.
            QTest::addRow("hls, %s", qPrintable(input)) << "hls" << input << QStringLiteral("HLS 생성 실패");
            QTest::addRow("preview, %s", qPrintable(input)) << "preview" << input << QStringLiteral("프리뷰 생성 실패");
            QTest::addRow("thumbnail, %s", qPrintable(input))
                << "thumb" << input << QStringLiteral("tv_pc_thumb 생성 실패");
            QTest::addRow("photo, %s", qPrintable(input))
                << "photo" << input << QStringLiteral("사진 썸네일 생성 실패");
        }
    }

    void badInput()
    {
        QFETCH(QString, maker);
        QFETCH(QString, input);
        QFETCH(QString, failure);
        PcMediaDerivatives makers = this->makers();
        const QString path = media(input);
        const QByteArray before = readAll(path);
        QString message;
        if (maker == QStringLiteral("hls"))
            message = errorOf(makers._makeHlsFiles(path));
        else if (maker == QStringLiteral("preview"))
            message = errorOf(makers._makePreviewMp4(path, 1.5));
        else if (maker == QStringLiteral("thumb"))
            message = errorOf(makers._makeJpgFrame(QStringLiteral("tv_pc_thumb"), path, 720, 0.04));
        else
            message = errorOf(makers._makePhotoThumbnail(path));
        // The message must start with the prefix, a newline and exitCode=. The size check then
        // requires at least three more characters after those ten, where the exit code and
        // FFmpeg's output follow.
        QVERIFY2(message.startsWith(failure + QStringLiteral("\nexitCode=")), qPrintable(message));
        QVERIFY2(message.size() > failure.size() + 12, "FFmpeg's diagnostics are missing");
        // For missing.mp4 both reads are empty; the comparison has weight for the corrupt and
        // empty inputs.
        QCOMPARE(readAll(path), before); // the input is left as it was
    }

    void frameBeyondTheEndIsEmptyOutput()
    {
        PcMediaDerivatives makers = this->makers();
        // Seeking 100 s into a 0.5 s clip leaves FFmpeg no frame to write. The maker reports this
        // as the label followed by output empty, not in the exit-code form.
        QCOMPARE(errorOf(makers._makeJpgFrame(QStringLiteral("tv_pc_poster"), media(QStringLiteral("short.mp4")), 1080,
                                              100)),
                 QStringLiteral("tv_pc_poster output empty"));
    }

    void labelWithSeparatorsIsRefused_data()
    {
        QTest::addColumn<QString>("label");
        // Each label holds a path separator; used as a file name prefix, it would place output
        // above m_out or in a subfolder.
        QTest::newRow("parent folder") << "../escape";
        QTest::newRow("nested") << "a/b";
        QTest::newRow("backslash") << "..\\escape";
    }

    void labelWithSeparatorsIsRefused()
    {
        QFETCH(QString, label);
        // The listing is of m_out's parent, so a file escaping through ../ would change it.
        const QStringList before = QDir(QFileInfo(m_out.path()).absolutePath()).entryList();
        PcMediaDerivatives makers = this->makers();
        const QString message = errorOf(makers._makeJpgFrame(label, media(QStringLiteral("short.mp4")), 720, 0));
        // The refusal uses the same label-plus-suffix message as an FFmpeg failure.
        QVERIFY2(message.startsWith(label + QStringLiteral(" 생성 실패")), qPrintable(message));
        QCOMPARE(QDir(QFileInfo(m_out.path()).absolutePath()).entryList(), before);
    }

    void safeDelete()
    {
        QTemporaryDir scratch;
        const QString file = scratch.filePath(QStringLiteral("a.jpg"));
        const QString folder = scratch.filePath(QStringLiteral("hls"));
        QVERIFY(PipelineTestMedia::writeFile(file, "x"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
        QVERIFY(PipelineTestMedia::writeFile(folder + QStringLiteral("/inner/seg_000.ts"), "x"));

        // Nothing given, or nothing there: no effect, no error (an empty folder name is not the working folder).
        const QString previous = QDir::currentPath();
        // With scratch as the working folder, an empty name resolved to the working folder would
        // remove the file or folder, and the checks below would catch it.
        QVERIFY(QDir::setCurrent(scratch.path()));
        PcMediaDerivatives::_safeDeleteFile(QString());
        PcMediaDerivatives::_safeDeleteDir(QString());
        PcMediaDerivatives::_safeDeleteFile(scratch.filePath(QStringLiteral("missing.jpg")));
        PcMediaDerivatives::_safeDeleteDir(scratch.filePath(QStringLiteral("missing")));
        // The previous folder is restored before any check that may fail, so later tests keep
        // their working folder.
        QVERIFY(QDir::setCurrent(previous));
        QVERIFY(QFileInfo::exists(file));
        QVERIFY(QFileInfo::exists(folder));

        // _safeDeleteFile leaves a folder in place; only _safeDeleteDir removes it, including the
        // nested inner folder and its segment.
        PcMediaDerivatives::_safeDeleteFile(folder); // a folder is not a file
        QVERIFY(QFileInfo::exists(folder));
        PcMediaDerivatives::_safeDeleteFile(file);
        PcMediaDerivatives::_safeDeleteDir(folder);
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!QFileInfo::exists(folder));
    }

    void defaultTemporaryFolder()
    {
        // Without a folder argument the maker writes into the system temporary folder.
        PcMediaDerivatives makers(m_runner);
        const QString output = await(makers._makePhotoThumbnail(media(QStringLiteral("photo.jpg"))));
        // The guard deletes the output even when the comparison below fails and returns early.
        const auto cleanup = qScopeGuard([&] { PcMediaDerivatives::_safeDeleteFile(output); });
        QCOMPARE(QFileInfo(output).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    }
};

// Creates a QCoreApplication rather than a GUI application and runs each private slot as a test.
QTEST_GUILESS_MAIN(TestPcMediaDerivatives)
#include "test_pc_media_derivatives.moc"
