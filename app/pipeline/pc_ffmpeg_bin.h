#pragma once

#include <QString>

// Where FFmpeg and FFprobe are started from: beside this program when present, else by bare name
// (the system's search path decides). Looked up on every use.
class PcFfmpegBin
{
public:
    static QString ffmpeg();
    static QString ffprobe();

    // programName is the Linux/macOS file name ("ffmpeg"), exeFileName the Windows one ("ffmpeg.exe").
    static QString _resolve(const QString &programName, const QString &exeFileName);
    // The same against a given program folder.
    static QString _resolve(const QString &programName, const QString &exeFileName, const QString &programDir);
};
