/*
 * Makes media at test time with ffmpeg's generated sources and reads files back through ffprobe's
 * JSON output. All of it goes through run, which blocks until the tool ends. makeVideo and
 * makePhoto write sample files, while corruptBytes with writeFile gives input no tool can decode.
 * probe boils ffprobe's answer down to a Probe. A tool that cannot start shows up as -1 or false.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

// Real media made by FFmpeg's lavfi sources at test time, and FFprobe readings of outputs.
namespace PipelineTestMedia {

// Runs a program to its end (tests may block); answers the exit code, -1 when it did not finish.
inline int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    // A tool that reads standard input gets end-of-file at once instead of waiting for keys.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // A hung tool, or one that never started, is killed and reaped before answering -1.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // Only standard output is kept; error text is dropped.
    if (output)
        *output = process.readAllStandardOutput();
    // A crash answers -1 rather than an exit code that means nothing.
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// A small H.264 video (with AAC audio when withAudio), 2-second keyframes.
inline bool makeVideo(const QString &path, int width, int height, double seconds, bool withAudio, int fps = 25)
{
    // One duration string feeds both sources, e.g. 1.5 gives "1.5", so picture and sound last
    // equally long.
    const QString duration = QString::number(seconds);
    QStringList arguments{QStringLiteral("-v"),
                          QStringLiteral("error"),
                          QStringLiteral("-y"),
                          QStringLiteral("-f"),
                          QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("testsrc2=s=%1x%2:r=%3:d=%4").arg(width).arg(height).arg(fps).arg(duration)};
    if (withAudio)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(duration);
    // The group size is fps*2 frames, so at 25 fps "-g 50" puts a keyframe every 2 seconds.
    arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
              << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
              << QStringLiteral("-g") << QString::number(fps * 2);
    if (withAudio)
        arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("64k");
    // Output stops at the shorter stream; the container follows the extension of path.
    arguments << QStringLiteral("-shortest") << path;
    return run(QStringLiteral("ffmpeg"), arguments) == 0;
}

inline bool makePhoto(const QString &path, int width, int height)
{
    // The source lasts a second, but only its first frame is written.
    return run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                          QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("testsrc2=s=%1x%2:d=1").arg(width).arg(height),
                                          QStringLiteral("-frames:v"), QStringLiteral("1"), path}) == 0;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Truncate drops any longer old content; a short write counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Bytes that no demuxer takes for media.
inline QByteArray corruptBytes()
{
    QByteArray bytes;
    // The same 4096 bytes on every call, each value below 251.
    for (int i = 0; i < 4096; ++i)
        bytes.append(static_cast<char>((i * 7919 + 13) % 251));
    return bytes;
}

// ok only tells whether ffprobe ran and exited with 0; other fields stay zero or empty when
// absent.
struct Probe
{
    bool ok = false;
    int width = 0;
    int height = 0;
    QString videoCodec;
    int audioStreams = 0;
    QString audioCodec;
    int sampleRate = 0;
    int channels = 0;
    double duration = 0;
};

inline Probe probe(const QString &path)
{
    Probe result;
    QByteArray output;
    if (run(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=codec_type,codec_name,width,height,sample_rate,channels:format=duration"),
             QStringLiteral("-of"), QStringLiteral("json"), path},
            &output) != 0)
        return result;
    // Unparsable output gives an empty object, leaving defaults while ok still becomes true.
    const QJsonObject root = QJsonDocument::fromJson(output).object();
    for (const QJsonValue &value : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        const QString type = stream.value(QStringLiteral("codec_type")).toString();
        // Only the first video stream is read; later ones fail the empty-codec test.
        if (type == QStringLiteral("video") && result.videoCodec.isEmpty()) {
            result.videoCodec = stream.value(QStringLiteral("codec_name")).toString();
            result.width = stream.value(QStringLiteral("width")).toInt();
            result.height = stream.value(QStringLiteral("height")).toInt();
        } else if (type == QStringLiteral("audio")) {
            // Every audio stream is counted, but codec, rate and channels come from the last one.
            ++result.audioStreams;
            result.audioCodec = stream.value(QStringLiteral("codec_name")).toString();
            // The rate arrives as text, so "44100" is read as a string and then turned into 44100.
            result.sampleRate = stream.value(QStringLiteral("sample_rate")).toString().toInt();
            result.channels = stream.value(QStringLiteral("channels")).toInt();
        }
    }
    // Also text; a missing duration reads as 0.
    result.duration =
        root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    result.ok = true;
    return result;
}

} // namespace PipelineTestMedia
