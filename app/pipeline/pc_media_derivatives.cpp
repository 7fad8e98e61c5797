/*
 * Uses FFmpeg, through a shared runner, to turn a compressed video into an HLS folder, a silent
 * preview clip and single JPEG frames, and to turn a photo into a 720-wide thumbnail. All of these
 * outputs go under one temporary folder. Each coroutine names its output with a microsecond clock
 * value and awaits the runner with its failure message. It then checks that the output exists and
 * is non-empty before answering its path. The argument lists come from static functions, apart
 * from the coroutines. hlsUploadFiles orders a finished HLS folder's files, and the two delete
 * helpers remove outputs while swallowing any exception.
 */
#include "pipeline/pc_media_derivatives.h"

#include "core/pc_error.h"
#include "core/pc_paths.h"
#include "core/pc_private_dir.h"
#include "pipeline/pc_ffmpeg_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace {

QString microsNow()
{
    using namespace std::chrono;
    // Microseconds since the epoch as decimal text, used as a name suffix so successive outputs in
    // one folder get distinct names.
    return QString::number(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// Absolute, so a name starting with "-" or "proto:" reaches FFmpeg as a plain file.
QString inputPath(const QString &file)
{
    // toNativeSeparators turns "/" into "\" on Windows before the path reaches FFmpeg.
    return QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
}

QString twoDecimals(double value)
{
    // The 'f' format never uses exponent notation: 3.14159 gives "3.14" and 10 gives "10.00".
    return QString::number(value, 'f', 2);
}

bool nonEmptyFile(const QString &path)
{
    const QFileInfo info(path);
    // A run can exit normally and still leave a zero-byte file. A size of 0 counts as missing
    // here, and so does a folder.
    return info.isFile() && info.size() > 0;
}

} // namespace

PcMediaDerivatives::PcMediaDerivatives(PcFfmpegRunner &runner, QString tempDir)
    : m_runner(runner)
    , m_tempDir(tempDir.isEmpty() ? PcPaths::tempDir() : std::move(tempDir))
{}

QString PcMediaDerivatives::tempPath(const QString &name) const
{
    // QDir::filePath joins with "/" and returns name unchanged if it is already absolute.
    return QDir(m_tempDir).filePath(name);
}

QStringList PcMediaDerivatives::hlsArguments(const QString &input, const QString &folder)
{
    const QDir dir(folder);
    // "-c:v copy" keeps the video stream as it is, and "0:a?" makes audio optional, so a silent
    // video still succeeds. Audio is re-encoded to 128k stereo 48 kHz AAC, and aresample's
    // async/first_pts settings align it to the timestamps from zero. A list size of 0 keeps every
    // segment in the playlist, and the vod type finalizes it. temp_file writes each segment under
    // a temporary name before renaming it. Segments are named seg_000.ts, seg_001.ts and so on.
    return {QStringLiteral("-y"),
            QStringLiteral("-hwaccel"),
            QStringLiteral("none"),
            QStringLiteral("-i"),
            inputPath(input),
            QStringLiteral("-map"),
            QStringLiteral("0:v:0"),
            QStringLiteral("-map"),
            QStringLiteral("0:a?"),
            QStringLiteral("-c:v"),
            QStringLiteral("copy"),
            QStringLiteral("-c:a"),
            QStringLiteral("aac"),
            QStringLiteral("-b:a"),
            QStringLiteral("128k"),
            QStringLiteral("-ac"),
            QStringLiteral("2"),
            QStringLiteral("-ar"),
            QStringLiteral("48000"),
            QStringLiteral("-af"),
            QStringLiteral("aresample=async=1:first_pts=0"),
            QStringLiteral("-avoid_negative_ts"),
            QStringLiteral("make_zero"),
            QStringLiteral("-f"),
            QStringLiteral("hls"),
            QStringLiteral("-hls_time"),
            QStringLiteral("2"),
            QStringLiteral("-hls_list_size"),
            QStringLiteral("0"),
            QStringLiteral("-hls_playlist_type"),
            QStringLiteral("vod"),
            QStringLiteral("-hls_flags"),
            QStringLiteral("independent_segments+temp_file"),
            QStringLiteral("-hls_segment_filename"),
            dir.filePath(QStringLiteral("seg_%03d.ts")),
            dir.filePath(QStringLiteral("index.m3u8"))};
}

QStringList PcMediaDerivatives::previewArguments(const QString &input, double seconds, const QString &output)
{
    // "-t" cuts the output to the given length. "scale=-2:720" sets the height to 720 and the
    // width to the aspect-kept even value. "-an" drops audio, and "+faststart" moves the index to
    // the front of the file. The output path is passed as given.
    return {QStringLiteral("-y"),
            QStringLiteral("-i"),
            inputPath(input),
            QStringLiteral("-t"),
            twoDecimals(seconds),
            QStringLiteral("-vf"),
            QStringLiteral("scale=-2:720"),
            QStringLiteral("-c:v"),
            QStringLiteral("libx264"),
            QStringLiteral("-preset"),
            QStringLiteral("veryfast"),
            QStringLiteral("-crf"),
            QStringLiteral("28"),
            QStringLiteral("-an"),
            QStringLiteral("-movflags"),
            QStringLiteral("+faststart"),
            output};
}

QStringList PcMediaDerivatives::jpgFrameArguments(const QString &input, int width, double seekSec,
                                                  const QString &output)
{
    // "-ss" placed before "-i" seeks the input before decoding. The width is fixed, and "-2" gives
    // the even height that keeps the aspect ratio.
    return {QStringLiteral("-y"),
            QStringLiteral("-ss"),
            twoDecimals(seekSec),
            QStringLiteral("-i"),
            inputPath(input),
            QStringLiteral("-frames:v"),
            QStringLiteral("1"),
            QStringLiteral("-vf"),
            QStringLiteral("scale=") + QString::number(width) + QStringLiteral(":-2"),
            QStringLiteral("-q:v"),
            QStringLiteral("4"),
            output};
}

QStringList PcMediaDerivatives::photoThumbnailArguments(const QString &photo, const QString &output)
{
    // Only the first frame is written, at a fixed width of 720 and JPEG quality 4.
    return {QStringLiteral("-y"),
            QStringLiteral("-i"),
            inputPath(photo),
            QStringLiteral("-frames:v"),
            QStringLiteral("1"),
            QStringLiteral("-vf"),
            QStringLiteral("scale=720:-2"),
            QStringLiteral("-q:v"),
            QStringLiteral("4"),
            output};
}

QByteArray PcMediaDerivatives::masterPlaylistText()
{
    // Fixed text: BANDWIDTH and CODECS are not measured from the video. The single variant is
    // index.m3u8, resolved relative to the master in the same folder.
    return QByteArrayLiteral("#EXTM3U\n"
                             "#EXT-X-VERSION:3\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=2800000,CODECS=\"avc1.42e01e,mp4a.40.2\"\n"
                             "index.m3u8\n");
}

QCoro::Task<QString> PcMediaDerivatives::_makeHlsFiles(QString compressedFile)
{
    QString folder;
    try {
        // A folder-creation failure is rethrown under the same "HLS 생성 실패" heading as the FFmpeg
        // step.
        folder = PcPrivateDir::create(m_tempDir, QStringLiteral("tv_pc_hls_"), microsNow());
    } catch (const PcError &error) {
        throw PcError(QStringLiteral("HLS 생성 실패\n") + error.message());
    }

    co_await m_runner._runFfmpeg(hlsArguments(compressedFile, folder), QStringLiteral("HLS 생성 실패"));

    const QDir dir(folder);
    // A normal exit is not enough. The variant playlist must exist before the master is written
    // beside it.
    if (!QFileInfo::exists(dir.filePath(QStringLiteral("index.m3u8"))))
        throw PcError(QStringLiteral("index.m3u8 생성 실패"));

    const QByteArray master = masterPlaylistText();
    QFile file(dir.filePath(QStringLiteral("master.m3u8")));
    // A short write would upload a broken playlist, so it fails like a missing one.
    const bool written =
        file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(master) == master.size() && file.flush();
    // && short-circuits, so nothing is written if open failed. Closing comes before the exists()
    // check.
    file.close();
    if (!written || !file.exists())
        throw PcError(QStringLiteral("master.m3u8 생성 실패"));
    co_return folder;
}

QCoro::Task<QString> PcMediaDerivatives::_makePreviewMp4(QString compressedFile, double seconds)
{
    // Unlike in _makeJpgFrame, this name is fixed text plus digits, so tempPath joins it without a
    // containment check.
    const QString output = tempPath(QStringLiteral("tv_pc_preview_") + microsNow() + QStringLiteral(".mp4"));
    co_await m_runner._runFfmpeg(previewArguments(compressedFile, seconds, output), QStringLiteral("프리뷰 생성 실패"));
    if (!nonEmptyFile(output))
        throw PcError(QStringLiteral("preview output empty"));
    co_return output;
}

QCoro::Task<QString> PcMediaDerivatives::_makeJpgFrame(QString label, QString compressedFile, int width, double seekSec)
{
    const QString failure = label + QStringLiteral(" 생성 실패");
    // The label becomes part of a file name; it must not lead out of the temporary folder.
    const QString output =
        PcPaths::childPath(m_tempDir, label + QLatin1Char('_') + microsNow() + QStringLiteral(".jpg"));
    // An empty answer from childPath is treated as a rejected label, and the FFmpeg run never
    // starts.
    if (output.isEmpty())
        throw PcError(failure + QStringLiteral("\ninvalid label: ") + label);

    co_await m_runner._runFfmpeg(jpgFrameArguments(compressedFile, width, seekSec, output), failure);
    if (!nonEmptyFile(output))
        throw PcError(label + QStringLiteral(" output empty"));
    co_return output;
}

QCoro::Task<QString> PcMediaDerivatives::_makePhotoThumbnail(QString photoFile)
{
    const QString output = tempPath(QStringLiteral("tv_pc_photo_thumb_") + microsNow() + QStringLiteral(".jpg"));
    co_await m_runner._runFfmpeg(photoThumbnailArguments(photoFile, output), QStringLiteral("사진 썸네일 생성 실패"));
    if (!nonEmptyFile(output))
        throw PcError(QStringLiteral("사진 썸네일 파일이 비어 있습니다."));
    co_return output;
}

void PcMediaDerivatives::_safeDeleteFile(const QString &file)
{
    // An empty path is skipped. Only regular files are removed, so a folder path is left alone,
    // and QFile::remove's result is ignored.
    if (file.isEmpty())
        return;
    try {
        if (QFileInfo(file).isFile())
            QFile::remove(file);
    } catch (...) {
    }
}

void PcMediaDerivatives::_safeDeleteDir(const QString &folder)
{
    // An empty path would mean the working folder to QDir.
    if (folder.isEmpty())
        return;
    try {
        QDir dir(folder);
        // removeRecursively deletes the folder and its contents; its result is ignored, so a
        // partial removal goes unnoticed.
        if (dir.exists())
            dir.removeRecursively();
    } catch (...) {
    }
}

QStringList PcMediaDerivatives::hlsUploadFiles(const QString &hlsFolder)
{
    const QDir dir(hlsFolder);
    QStringList files;
    // Hidden entries are included and subfolders are skipped. Only the folder's top level is
    // scanned.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // dot > 0 skips a name such as ".ts". The comparison ignores case, so "SEG_001.TS" counts
        // as a segment.
        if (dot > 0 && name.mid(dot).toLower() == QStringLiteral(".ts"))
            files.append(entry.filePath());
    }
    // All paths share one folder, so this is file-name order; with the %03d pattern, seg_002.ts
    // comes before seg_010.ts.
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) { return a < b; });
    // Playlists are appended after every segment, index before master, and each only if it exists
    // as a file.
    for (const QString &playlist : {QStringLiteral("index.m3u8"), QStringLiteral("master.m3u8")}) {
        const QString path = dir.filePath(playlist);
        if (QFileInfo(path).isFile())
            files.append(path);
    }
    // Throws only when neither a segment nor a playlist was found.
    if (files.isEmpty())
        throw PcError(QStringLiteral("HLS files empty"));
    return files;
}
