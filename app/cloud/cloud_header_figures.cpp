/*
 * Sums item counts and byte totals per storage category over a list of items, and turns each total
 * into the text of a header tile, with labels and texts in the same fixed order.
 */
#include "cloud/cloud_header_figures.h"

#include "cloud/cloud_format.h"
#include "cloud/cloud_media_item.h"

CloudHeaderFigures CloudHeaderFigures::of(const QList<CloudMediaItem> &items)
{
    CloudHeaderFigures figures;
    figures.itemCount = static_cast<int>(items.size());
    for (const CloudMediaItem &item : items) {
        // The compressed copy, the original and the feed files count only for items that have
        // them, going by the has… checks.
        if (item.hasCloudRaw())
            figures.cloudRawBytes += item.cloud_raw_bytes;
        if (item.hasOriginalRaw())
            figures.originalRawBytes += item.original_raw_bytes;
        if (item.hasFeedFile())
            figures.feedFileBytes += item.hls_bytes;
        // These four sizes are added for every item, without any presence check.
        figures.otherFileBytes += item.thumb_bytes + item.preview_bytes + item.poster_bytes + item.other_bytes;
    }
    return figures;
}

QString CloudHeaderFigures::itemCountText() const
{
    return QString::number(itemCount) + QStringLiteral("개");
}

QString CloudHeaderFigures::cloudRawText() const
{
    return CloudFormat::_formatBytes(cloudRawBytes);
}

QString CloudHeaderFigures::originalRawText() const
{
    return CloudFormat::_formatBytes(originalRawBytes);
}

QString CloudHeaderFigures::feedFileText() const
{
    return CloudFormat::_formatBytes(feedFileBytes);
}

QString CloudHeaderFigures::otherFileText() const
{
    return CloudFormat::_formatBytes(otherFileBytes);
}

const QStringList &CloudHeaderFigures::labels()
{
    // A function-local static, so every call returns a reference to the same list, built once.
    static const QStringList all{QStringLiteral("저장된 미디어"), QStringLiteral("압축본"), QStringLiteral("진짜 원본"),
                                 QStringLiteral("피드 파일"), QStringLiteral("기타 파일")};
    return all;
}

QStringList CloudHeaderFigures::texts() const
{
    // The order must match labels() position by position.
    return {itemCountText(), cloudRawText(), originalRawText(), feedFileText(), otherFileText()};
}
