/*
 * Helpers that make test sources with the ffmpeg command line, using lavfi generators for photos,
 * videos and tones, and that read rendered files back: ffprobe JSON for stream details, one
 * averaged pixel, and 16-bit PCM for loudness. Every external program runs through
 * PipelineTestMedia::run. The makers report whether ffmpeg exited with 0. The readers ignore the
 * exit code and return empty results when a tool writes nothing.
 */
#pragma once

#include "pipeline_test_media.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cmath>

// Editor sources made by FFmpeg at test time, and readings of rendered files.
namespace EditorTestMedia {

using PipelineTestMedia::run;
using PipelineTestMedia::writeFile;

inline bool ffmpeg(const QStringList &arguments)
{
    // -v error keeps the log to errors only, and -y overwrites an existing output, so a file can
    // be remade at the same path.
    return run(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                                              arguments) == 0;
}

// A one-colour photo.
inline bool makePhoto(const QString &path, const QString &colour)
{
    // The 0.1-second colour source is cut to one frame, so the output is a single still image
    // whose format follows the path's extension.
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("color=c=%1:s=96x96:d=0.1").arg(colour), QStringLiteral("-frames:v"),
                   QStringLiteral("1"), path});
}

// A small video; with a 440 Hz tone in `layout` ("mono", "stereo", "5.1") on every channel, or silent.
inline bool makeVideo(const QString &path, double seconds, const QString &layout = QString())
{
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc2=s=160x90:r=25:d=%1").arg(seconds)};
    // With no layout, the only input is the video source, so the file has no audio stream at all.
    if (!layout.isEmpty())
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds)
                  << QStringLiteral("-af") << QStringLiteral("aformat=channel_layouts=%1").arg(layout)
                  << QStringLiteral("-c:a") << QStringLiteral("aac");
    // -shortest ends the output with the shorter input. Both inputs last `seconds`, so the file
    // should have that length.
    arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
              << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
              << QStringLiteral("-shortest") << path;
    return ffmpeg(arguments);
}

inline bool makeSong(const QString &path, double seconds, int frequency = 330, const QString &layout = QStringLiteral("stereo"))
{
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(frequency).arg(seconds),
                   QStringLiteral("-af"), QStringLiteral("aformat=channel_layouts=%1").arg(layout), path});
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives empty bytes, the same result as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QJsonObject probe(const QString &path)
{
    QByteArray output;
    // The exit code is not checked. A failed probe leaves output empty, and parsing that gives an
    // empty object.
    run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                                    QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), path},
        &output);
    return QJsonDocument::fromJson(output).object();
}

inline QJsonObject stream(const QJsonObject &probed, const QString &type)
{
    // Returns the first stream of the given type, or an empty object when there is none.
    for (const QJsonValue &value : probed.value(QStringLiteral("streams")).toArray()) {
        if (value.toObject().value(QStringLiteral("codec_type")).toString() == type)
            return value.toObject();
    }
    return {};
}

// The middle of the frame at `seconds` as one pixel: three RGB bytes (or one grey byte). (Shrinking
// a whole large frame to one pixel in one step does not average it.)
inline QByteArray pixelAt(const QString &path, double seconds, bool grey = false)
{
    QByteArray output;
    run(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"), QString::number(seconds), QStringLiteral("-i"),
         path, QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"),
         grey ? QStringLiteral("crop=16:16,scale=1:1:flags=area,format=gray")
              : QStringLiteral("crop=16:16,scale=1:1:flags=area,format=rgb24"),
         QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")},
        &output);
    return output;
}

// The sound as 16-bit samples at 8 kHz with its own channel count.
struct Pcm
{
    int channels = 0;
    QByteArray samples;

    // Root mean square of one channel between two times, 0 .. 1.
    double rms(int channel, double fromSeconds, double toSeconds) const
    {
        // Samples are interleaved s16le, 2 bytes for each channel in a frame. Two channels in
        // 64000 bytes give 16000 frames, which is 2 seconds at 8 kHz.
        const qsizetype frames = samples.size() / (2 * channels);
        const auto *data = reinterpret_cast<const qint16 *>(samples.constData());
        // Seconds become frame indices at 8000 per second, clamped to the frames present. The
        // range 0.5 to 1.0 s covers frames 4000 to 7999.
        const qsizetype first = std::max<qsizetype>(0, qsizetype(fromSeconds * 8000));
        const qsizetype last = std::min<qsizetype>(frames, qsizetype(toSeconds * 8000));
        double sum = 0;
        for (qsizetype i = first; i < last; ++i) {
            // Dividing by 32768 scales each sample into -1 .. 1, so the root mean square stays
            // within 0 .. 1.
            const double v = data[i * channels + channel] / 32768.0;
            sum += v * v;
        }
        // An empty or inverted range gives 0 instead of a division by zero.
        return last > first ? std::sqrt(sum / double(last - first)) : 0;
    }
};

inline Pcm pcm(const QString &path)
{
    Pcm result;
    // The channel count comes from the first audio stream. A file with no audio gives 0, and
    // samples stay empty.
    result.channels = stream(probe(path), QStringLiteral("audio")).value(QStringLiteral("channels")).toInt();
    if (result.channels <= 0)
        return result;
    // -ar 8000 resamples to the rate that rms indexes by. The channel count is left alone, so the
    // data matches `channels`.
    run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                   QStringLiteral("-ar"), QStringLiteral("8000"), QStringLiteral("-f"),
                                   QStringLiteral("s16le"), QStringLiteral("-")},
        &result.samples);
    return result;
}

} // namespace EditorTestMedia
