#pragma once

#include "cloud/cloud_filter.h"

#include <QString>

struct CloudMediaItem;

// The stored file the preview plays for an item: its object key (may be empty) and the label the
// info bar shows ("압축본", "진짜 원본", "HLS 피드 파일", "PC 처리 대기 원본", "재생 파일 없음").
struct CloudPlaybackSelection
{
    QString key;
    QString label;

    bool hasKey() const { return !key.isEmpty(); }
    bool operator==(const CloudPlaybackSelection &other) const = default;

    // Which copy the filter that was active when the preview opened asks for:
    //   all          compressed copy, else original, else HLS master, else "" ("재생 파일 없음")
    //   cloudRaw     compressed copy only              ("압축본")
    //   originalRaw  original only                     ("진짜 원본")
    //   feedFile     HLS master only, even when a compressed copy exists ("HLS 피드 파일")
    //   pcPending    original only                     ("PC 처리 대기 원본")
    // Keys are trimmed; a copy counts only when hasCloudRaw()/hasOriginalRaw() says it exists.
    static CloudPlaybackSelection _resolvePlayback(const CloudMediaItem &item, CloudFilter filter);

    // Shown instead of a video that has no playable key.
    static QString noPlayableFileMessage(); // "재생할 파일이 아직 없어요."
    // Shown instead of a video the player failed on: "재생하지 못했어요: " + the player's error.
    static QString playbackErrorMessage(const QString &playerError);
};
