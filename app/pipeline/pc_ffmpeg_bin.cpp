/*
 * Finds FFmpeg's tools: the platform's file name beside a given folder, by default the program's
 * own, as an absolute native path, else the bare name for the system search path.
 */
#include "pipeline/pc_ffmpeg_bin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString PcFfmpegBin::ffmpeg()
{
    return _resolve(QStringLiteral("ffmpeg"), QStringLiteral("ffmpeg.exe"));
}

QString PcFfmpegBin::ffprobe()
{
    return _resolve(QStringLiteral("ffprobe"), QStringLiteral("ffprobe.exe"));
}

QString PcFfmpegBin::_resolve(const QString &programName, const QString &exeFileName)
{
    return _resolve(programName, exeFileName, QCoreApplication::applicationDirPath());
}

QString PcFfmpegBin::_resolve(const QString &programName, const QString &exeFileName, const QString &programDir)
{
#ifdef Q_OS_WIN
    const QString fileName = exeFileName;
#else
    Q_UNUSED(exeFileName);
    const QString fileName = programName;
#endif
    // An empty folder skips the check and returns the bare name.
    if (!programDir.isEmpty()) {
        const QString beside = QDir(programDir).filePath(fileName);
        // isFile, so a directory with that name is not taken.
        if (QFileInfo(beside).isFile())
            return QDir::toNativeSeparators(QFileInfo(beside).absoluteFilePath());
    }
    return fileName;
}
