#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// Poster frames of editor videos: one JPEG, 480 pixels wide, taken one second in, in the system's
// temporary folder.
class EditorVideoThumbnail
{
public:
    // The poster frame file, or nothing when FFmpeg failed or wrote no frame. A video shorter than
    // one second has no frame there; its first frame is taken instead.
    static QCoro::Task<std::optional<QString>> _generateVideoThumbnail(QString videoPath);

    // "tavlo_editor_" + the base name (characters outside a-z, A-Z, 0-9, Hangul syllables, "_" and
    // "-" replaced by "_") + "_" + stamp + ".jpg".
    static QString _thumbnailFileName(const QString &videoPath, qint64 microseconds);
    static QStringList _thumbnailArguments(const QString &videoPath, const QString &outputPath);
    static QStringList _firstFrameArguments(const QString &videoPath, const QString &outputPath);
};
