#pragma once

#include <QList>
#include <QString>

#include <optional>

struct CloudMediaItem;

// The library's filter chips, in chip order.
enum class CloudFilter { all, cloudRaw, originalRaw, feedFile, pcPending };

class CloudFilterInfo
{
public:
    static const QList<CloudFilter> &values();
    // "전체 ", "압축본 ", "원본 ", "피드 파일 ", "PC 처리 대기 " (the count follows).
    static QString labelPrefix(CloudFilter filter);
    // The chip's text: prefix + count.
    static QString chipLabel(CloudFilter filter, int count);
    // "압축본" and "원본": the kind word of the two filters that have a storage menu; "" otherwise.
    static QString storageWord(CloudFilter filter);
    static bool hasStorageMenu(CloudFilter filter);
    static bool passes(CloudFilter filter, const CloudMediaItem &item);
    // The value's name as written in code and on the command line ("all", "cloudRaw", ...).
    static QString key(CloudFilter filter);
    static std::optional<CloudFilter> fromKey(const QString &key);
};
