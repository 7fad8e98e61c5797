#pragma once

#include <QList>
#include <QString>

struct CloudMediaItem;

// The five figures of the library header, over the whole item list.
struct CloudHeaderFigures
{
    int itemCount = 0;
    qint64 cloudRawBytes = 0;    // compressed copies that exist
    qint64 originalRawBytes = 0; // originals that exist
    qint64 feedFileBytes = 0;    // HLS files of items with a feed
    qint64 otherFileBytes = 0;   // thumbnails, previews, posters and other files of every item

    static CloudHeaderFigures of(const QList<CloudMediaItem> &items);

    // "<n>개", then the byte figures as _formatBytes shows them.
    QString itemCountText() const;
    QString cloudRawText() const;
    QString originalRawText() const;
    QString feedFileText() const;
    QString otherFileText() const;

    // The tile labels in order: "저장된 미디어", "압축본", "진짜 원본", "피드 파일", "기타 파일".
    static const QStringList &labels();
    // The values in the same order as labels().
    QStringList texts() const;

    bool operator==(const CloudHeaderFigures &other) const = default;
};
