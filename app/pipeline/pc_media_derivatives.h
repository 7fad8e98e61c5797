#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

class PcFfmpegRunner;

// Makes a video's feed files (HLS rendition, preview clip, still frames) and a photo's thumbnail in
// the temporary folder with FFmpeg. Each maker answers its output or throws PcError; the caller owns
// the output and removes it with _safeDeleteFile/_safeDeleteDir.
class PcMediaDerivatives
{
public:
    // runner must outlive this object. tempDir defaults to the system's temporary folder.
    explicit PcMediaDerivatives(PcFfmpegRunner &runner, QString tempDir = QString());

    // The HLS folder with "index.m3u8", "master.m3u8" and "seg_NNN.ts".
    QCoro::Task<QString> _makeHlsFiles(QString compressedFile);
    // A silent clip from the start, 720 high, seconds long.
    QCoro::Task<QString> _makePreviewMp4(QString compressedFile, double seconds);
    // One JPEG frame, width pixels wide, taken at seekSec.
    QCoro::Task<QString> _makeJpgFrame(QString label, QString compressedFile, int width, double seekSec);
    // A JPEG 720 wide from a photo.
    QCoro::Task<QString> _makePhotoThumbnail(QString photoFile);

    // Never throw: clean-up must not hide the outcome of the job.
    static void _safeDeleteFile(const QString &file);
    static void _safeDeleteDir(const QString &folder);

    // The files of an HLS folder in upload order: ".ts" files by path, then index.m3u8 and master.m3u8.
    // Throws PcError("HLS files empty") when there are none.
    static QStringList hlsUploadFiles(const QString &hlsFolder);

    // The exact FFmpeg argument lists (inputs made absolute so no name reads as an option or protocol).
    static QStringList hlsArguments(const QString &input, const QString &folder);
    static QStringList previewArguments(const QString &input, double seconds, const QString &output);
    static QStringList jpgFrameArguments(const QString &input, int width, double seekSec, const QString &output);
    static QStringList photoThumbnailArguments(const QString &photo, const QString &output);
    static QByteArray masterPlaylistText();

private:
    QString tempPath(const QString &name) const;

    PcFfmpegRunner &m_runner;
    QString m_tempDir;
};
