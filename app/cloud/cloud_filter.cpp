/*
 * Describes each library filter: its chip text, its storage word and menu, which items it lets
 * through, and a text key that round-trips through fromKey. values() fixes the chip order, and
 * fromKey searches only that list. A new filter therefore needs an entry in values() as well as a
 * case in key(), or its key will never parse.
 */
#include "cloud/cloud_filter.h"

#include "cloud/cloud_media_item.h"

const QList<CloudFilter> &CloudFilterInfo::values()
{
    // Built once, on the first call; every later call returns the same list.
    static const QList<CloudFilter> all{CloudFilter::all, CloudFilter::cloudRaw, CloudFilter::originalRaw,
                                        CloudFilter::feedFile, CloudFilter::pcPending};
    return all;
}

QString CloudFilterInfo::labelPrefix(CloudFilter filter)
{
    switch (filter) {
    case CloudFilter::all:
        return QStringLiteral("전체 ");
    case CloudFilter::cloudRaw:
        return QStringLiteral("압축본 ");
    case CloudFilter::originalRaw:
        return QStringLiteral("원본 ");
    case CloudFilter::feedFile:
        return QStringLiteral("피드 파일 ");
    case CloudFilter::pcPending:
        return QStringLiteral("PC 처리 대기 ");
    }
    // Reached only by a value outside the enum, such as a cast integer; it gives an empty prefix.
    return {};
}

QString CloudFilterInfo::chipLabel(CloudFilter filter, int count)
{
    return labelPrefix(filter) + QString::number(count);
}

QString CloudFilterInfo::storageWord(CloudFilter filter)
{
    switch (filter) {
    case CloudFilter::cloudRaw:
        return QStringLiteral("압축본");
    case CloudFilter::originalRaw:
        return QStringLiteral("원본");
    default:
        return {};
    }
}

bool CloudFilterInfo::hasStorageMenu(CloudFilter filter)
{
    // Must agree with storageWord, which is non-empty for these same two filters only.
    return filter == CloudFilter::cloudRaw || filter == CloudFilter::originalRaw;
}

bool CloudFilterInfo::passes(CloudFilter filter, const CloudMediaItem &item)
{
    switch (filter) {
    case CloudFilter::all:
        return true;
    case CloudFilter::cloudRaw:
        return item.hasCloudRaw();
    case CloudFilter::originalRaw:
        return item.hasOriginalRaw();
    case CloudFilter::feedFile:
        return item.hasFeedFile();
    case CloudFilter::pcPending:
        return item.isPcPending();
    }
    // Values outside the enum let no item through.
    return false;
}

QString CloudFilterInfo::key(CloudFilter filter)
{
    switch (filter) {
    case CloudFilter::all:
        return QStringLiteral("all");
    case CloudFilter::cloudRaw:
        return QStringLiteral("cloudRaw");
    case CloudFilter::originalRaw:
        return QStringLiteral("originalRaw");
    case CloudFilter::feedFile:
        return QStringLiteral("feedFile");
    case CloudFilter::pcPending:
        return QStringLiteral("pcPending");
    }
    return {};
}

std::optional<CloudFilter> CloudFilterInfo::fromKey(const QString &text)
{
    // Linear, case-sensitive search, so "CloudRaw" or an unknown word gives nullopt.
    for (CloudFilter filter : values()) {
        if (key(filter) == text)
            return filter;
    }
    return std::nullopt;
}
