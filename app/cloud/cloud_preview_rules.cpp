/*
 * Holds the preview dialog's rules as functions that take entries, indexes, sizes or times and
 * return values, with no widgets involved. They cover dialog sizing, rail geometry and alignment,
 * display labels and view keys, index moves with wraparound, flattened photo lists, seek targets,
 * and pager page numbers. VideoClickRule is the one stateful part: it remembers the last click on
 * the video so that a quick second click nearby becomes a seek instead of a play toggle.
 */
#include "cloud/cloud_preview_rules.h"

#include "cloud/cloud_format.h"
#include "cloud/cloud_playback_selection.h"

#include <QLineF>

#include <algorithm>

namespace CloudPreviewRules {

QSize dialogSize(const QSize &screen)
{
    // Each side is the screen minus a margin on both edges, clamped between the minimum and
    // maximum dialog size.
    return {std::clamp(screen.width() - 2 * kScreenMargin, kMinWidth, kMaxWidth),
            std::clamp(screen.height() - 2 * kScreenMargin, kMinHeight, kMaxHeight)};
}

RailOrientation railOrientation(int availableWidth)
{
    // Wide enough space gets a vertical rail; anything narrower gets a horizontal one.
    return availableWidth >= kVerticalRailMinWidth ? RailOrientation::Vertical : RailOrientation::Horizontal;
}

int railCardLength(RailOrientation orientation)
{
    return orientation == RailOrientation::Vertical ? kVerticalCardHeight : kHorizontalCardWidth;
}

int railStep(RailOrientation orientation)
{
    return railCardLength(orientation) + kRailCardSpacing;
}

double railScrollOffset(int index, RailOrientation orientation, double viewportLength, double maxOffset)
{
    // The card's start is shifted back by a fraction of the space the viewport has beyond one
    // card. For example, with step 108, card 100, viewport 600 and an alignment of 0.5, index 5
    // gives 540 - 250 = 290, which centres it.
    const double offset = index * railStep(orientation) - (viewportLength - railCardLength(orientation)) * kRailAlignment;
    // Near either end the offset is pinned to the scroll range. The max with 0 keeps a negative
    // maximum from inverting the clamp.
    return std::clamp(offset, 0.0, std::max(0.0, maxOffset));
}

QString railKindLabel(const CloudMediaEntry &entry)
{
    if (entry.isAlbum())
        return QStringLiteral("사진 %1장").arg(entry.items.size());
    return entry.cover().isVideo() ? QStringLiteral("영상") : QStringLiteral("사진");
}

QString headerTitle(const CloudMediaEntry &entry)
{
    if (entry.isAlbum())
        return QStringLiteral("사진 %1장").arg(entry.items.size());
    return entry.cover().displayName();
}

QString positionBadge(int index, int count)
{
    // The badge is one-based. For example, index 0 of 12 shows "1 / 12".
    return QStringLiteral("%1 / %2").arg(index + 1).arg(count);
}

QString contentKey(const CloudMediaEntry &entry, int transitionCounter)
{
    // The transition counter makes each move a new key, even when it returns to the same entry.
    return QStringLiteral("cloud-preview-") + entry.identity() + QLatin1Char('-') + QString::number(transitionCounter);
}

QString photoViewKey(const CloudMediaEntry &entry)
{
    return QStringLiteral("photo-loop-") + entry.cover().id;
}

QStringList infoBarTexts(const CloudMediaEntry &entry, CloudFilter filter)
{
    const CloudMediaItem &cover = entry.cover();
    QStringList texts;
    if (entry.isAlbum())
        texts << QStringLiteral("사진 묶음 %1장").arg(entry.items.size());
    texts << QStringLiteral("재생 소스 ") + CloudPlaybackSelection::_resolvePlayback(cover, filter).label;
    texts << CloudFormat::_formatDate(cover.taken_at);
    // Each size line shows the byte count when the cover has that file and a fixed "none" label
    // otherwise.
    texts << (cover.hasCloudRaw() ? QStringLiteral("압축본 ") + CloudFormat::_formatBytes(cover.cloud_raw_bytes)
                                  : QStringLiteral("압축본 없음"));
    texts << (cover.hasOriginalRaw() ? QStringLiteral("원본 ") + CloudFormat::_formatBytes(cover.original_raw_bytes)
                                     : QStringLiteral("원본 없음"));
    texts << (cover.hasFeedFile() ? QStringLiteral("피드 ") + CloudFormat::_formatBytes(cover.hls_bytes)
                                  : QStringLiteral("피드 없음"));
    return texts;
}

bool selectIndex(Position &position, int index, int count, std::optional<int> slideDirection)
{
    if (count <= 0)
        return false;
    // An index outside the list is clamped to its ends. Landing on the current index changes
    // nothing and leaves the counter as it is.
    const int target = std::clamp(index, 0, count - 1);
    if (target == position.index)
        return false;
    // An explicit direction wins; otherwise the sign follows the move, +1 forward and -1 back.
    position.slideDirection = slideDirection ? *slideDirection : (target > position.index ? 1 : -1);
    ++position.transitionCounter;
    position.index = target;
    return true;
}

int nextIndex(int current, int count)
{
    // Wraps at the end. For example, with count 5, next(4) = 0 and previous(0) = 4. An empty list
    // yields 0.
    return count <= 0 ? 0 : (current + 1) % count;
}

int previousIndex(int current, int count)
{
    return count <= 0 ? 0 : (current + count - 1) % count;
}

QList<CloudMediaItem> _allPreviewPhotos(const QList<CloudMediaEntry> &entries)
{
    QList<CloudMediaItem> photos;
    for (const CloudMediaEntry &entry : entries)
        for (const CloudMediaItem &item : entry.items)
            if (!item.isVideo())
                photos.append(item);
    return photos;
}

int _photoInitialIndex(const CloudMediaItem &item, const QList<CloudMediaItem> &photos)
{
    for (int i = 0; i < photos.size(); ++i)
        if (photos.at(i).id == item.id)
            return i;
    // An item not found in the list starts at the first photo.
    return 0;
}

QString _resolvePhotoImageKey(const CloudMediaItem &item, CloudFilter filter)
{
    // Keys are trimmed and tried in order: thumbnail, then poster, then the playback key for the
    // filter.
    const QString thumb = item.thumb_key.trimmed();
    if (!thumb.isEmpty())
        return thumb;
    const QString poster = item.poster_key.trimmed();
    if (!poster.isEmpty())
        return poster;
    return CloudPlaybackSelection::_resolvePlayback(item, filter).key;
}

qint64 seekTargetMs(qint64 positionMs, int seconds, qint64 durationMs)
{
    // The target never goes below 0. It is capped at the duration only when the duration is known
    // (above 0).
    qint64 target = std::max<qint64>(0, positionMs + qint64(seconds) * 1000);
    if (durationMs > 0)
        target = std::min(target, durationMs);
    return target;
}

QString seekFlashLabel(int seconds)
{
    return seconds < 0 ? QStringLiteral("10초 뒤로") : QStringLiteral("10초 앞으로");
}

int firstAlbumPage(int count, int initialIndex)
{
    if (count < 1)
        return 0;
    // Starts at the largest multiple of count not above kPagerOrigin, plus the clamped index, so
    // the page maps back to that index. For example, if kPagerOrigin were 1000 and count 7, index
    // 2 gives 994 + 2 = 996, and 996 % 7 = 2.
    return kPagerOrigin - kPagerOrigin % count + std::clamp(initialIndex, 0, count - 1);
}

int photoIndexForPage(int page, int count)
{
    if (count < 1)
        return 0;
    // The double modulo keeps negative pages in range. For example, page -1 with count 3 gives (-1
    // % 3 + 3) % 3 = 2.
    return ((page % count) + count) % count;
}

VideoClickRule::VideoClickRule(CloudGestureClock clock) : m_clock(std::move(clock)) {}

VideoClick VideoClickRule::pointerDown(const QPointF &position, const QSizeF &area, bool primaryButton,
                                       bool hasPlayer, bool playing)
{
    // Clicks without a player, with a non-primary button, or on the control bar strip at the
    // bottom return the default VideoClick.
    if (!hasPlayer || !primaryButton || position.y() >= area.height() - kVideoControlBarHeight)
        return {};
    const qint64 now = m_clock();
    // A second click counts only within kDoubleClickMs of the first and within
    // kDoubleClickDistance of its position.
    if (m_last && now - m_last->timeMs <= kDoubleClickMs
        && QLineF(m_last->position, position).length() <= kDoubleClickDistance) {
        // The result carries the playing state saved at the first click, before that click's
        // toggle. The seek side is chosen by which half of the area was clicked.
        const bool wasPlaying = m_last->playing;
        // Clearing the last click makes a third quick click start over as a single click.
        m_last.reset();
        return {position.x() >= area.width() / 2 ? VideoClickAction::SeekForward : VideoClickAction::SeekBackward,
                wasPlaying};
    }
    // A single click is remembered with its time, place and playing state, and asks for a play
    // toggle.
    m_last = LastClick{now, position, playing};
    return {VideoClickAction::TogglePlay, false};
}

void VideoClickRule::forget()
{
    m_last.reset();
}

} // namespace CloudPreviewRules
