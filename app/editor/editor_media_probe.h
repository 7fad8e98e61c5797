#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// What FFprobe says about an editor source: whether it has sound, and how long it is. Run one at a
// time on the event loop; FFprobe is found by PcFfmpegBin.
class EditorMediaProbe
{
public:
    // True when FFprobe finds an audio stream; false otherwise, also when FFprobe cannot run.
    static QCoro::Task<bool> _hasAudioStream(QString file);
    // The container's length in whole milliseconds; nothing when FFprobe cannot tell.
    static QCoro::Task<std::optional<qint64>> _durationMs(QString file);

    static QStringList _audioStreamArguments(const QString &file);
};
