#include "cloud/cloud_playback_selection.h"

#include "cloud/cloud_media_item.h"

// Picks which stored key plays for an item under a library filter, along with a label naming the
// kind of file. The all filter tries compressed cloud raw first, then the original, then the HLS
// feed. Each other filter names one kind and may return an empty key when the item lacks it.
CloudPlaybackSelection CloudPlaybackSelection::_resolvePlayback(const CloudMediaItem &item, CloudFilter filter)
{
    const QString compressed = QStringLiteral("압축본");
    const QString original = QStringLiteral("진짜 원본");
    const QString feed = QStringLiteral("HLS 피드 파일");
    // Raw keys count only when the item reports having them; the HLS key is used whenever it is
    // non-blank.
    const QString cloudRawKey = item.hasCloudRaw() ? item.cloud_raw_key.trimmed() : QString();
    const QString originalKey = item.hasOriginalRaw() ? item.original_raw_key.trimmed() : QString();
    const QString hlsKey = item.hls_master_key.trimmed();
    switch (filter) {
    case CloudFilter::all:
        if (!cloudRawKey.isEmpty())
            return {cloudRawKey, compressed};
        if (!originalKey.isEmpty())
            return {originalKey, original};
        if (!hlsKey.isEmpty())
            return {hlsKey, feed};
        return {QString(), QStringLiteral("재생 파일 없음")};
    case CloudFilter::cloudRaw:
        return {cloudRawKey, compressed};
    case CloudFilter::originalRaw:
        return {originalKey, original};
    case CloudFilter::feedFile:
        return {hlsKey, feed};
    case CloudFilter::pcPending:
        return {originalKey, QStringLiteral("PC 처리 대기 원본")};
    }
    // Reached only for a value outside the enum, giving an empty key and an empty label.
    return {};
}

QString CloudPlaybackSelection::noPlayableFileMessage()
{
    return QStringLiteral("재생할 파일이 아직 없어요.");
}

QString CloudPlaybackSelection::playbackErrorMessage(const QString &playerError)
{
    return QStringLiteral("재생하지 못했어요: ") + playerError;
}
