#pragma once

#include "cloud/cloud_filter.h"
#include "cloud/cloud_gesture_clock.h"
#include "cloud/cloud_media_entry.h"

#include <QList>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

// The preview dialog's pure decisions: size, rail layout, navigation, photo lists, seeking, the
// album pager's page numbers and the video's click rule. No widgets; the dialog and its tests
// share them.
namespace CloudPreviewRules {

// ---- Dialog size and body layout ----
inline constexpr int kScreenMargin = 18;           // from each screen edge
inline constexpr int kMinWidth = 760, kMaxWidth = 1480;
inline constexpr int kMinHeight = 520, kMaxHeight = 920;
inline constexpr int kVerticalRailMinWidth = 940;  // available body width from which the rail stands beside
inline constexpr int kVerticalRailWidth = 238;
inline constexpr int kHorizontalRailHeight = 138;
inline constexpr double kBarrierOpacity = 0.72;

// Screen − 36 in each direction, kept within 760–1480 × 520–920.
QSize dialogSize(const QSize &screen);

enum class RailOrientation { Horizontal, Vertical };
// Vertical rail beside the preview from 940 available width, else a horizontal rail below it.
RailOrientation railOrientation(int availableWidth);

// ---- Rail cards and scrolling ----
inline constexpr int kRailCardSpacing = 9;
inline constexpr int kVerticalCardHeight = 92, kVerticalCardThumbWidth = 112;
inline constexpr int kHorizontalCardWidth = 168;
inline constexpr double kRailAlignment = 0.36;
inline constexpr int kRailScrollMs = 360;          // ease-out

// Card length along the rail (92 vertical, 168 horizontal) and the step to the next card (+9).
int railCardLength(RailOrientation orientation);
int railStep(RailOrientation orientation);
// Scroll offset that puts card `index` at 36 % of the viewport, clamped to 0..maxOffset.
double railScrollOffset(int index, RailOrientation orientation, double viewportLength, double maxOffset);
// The card's kind line: "사진 n장" for an album, "영상" for a video, "사진" otherwise.
QString railKindLabel(const CloudMediaEntry &entry);

// ---- Header and content keys ----
// "사진 n장" for an album, else the cover's displayName().
QString headerTitle(const CloudMediaEntry &entry);
// "i / n" with i counted from 1 (the header's position badge and the album's badge).
QString positionBadge(int index, int count);
// "cloud-preview-" + identity + "-" + transition counter.
QString contentKey(const CloudMediaEntry &entry, int transitionCounter);
// "photo-loop-" + the cover's id.
QString photoViewKey(const CloudMediaEntry &entry);
inline constexpr int kContentFadeMs = 280;
inline constexpr double kContentSlideFraction = 0.10;

// The info bar's texts in order: "사진 묶음 n장" (albums only), "재생 소스 " + label, the cover's
// date, "압축본 <size>"/"압축본 없음", "원본 <size>"/"원본 없음", "피드 <size>"/"피드 없음".
QStringList infoBarTexts(const CloudMediaEntry &entry, CloudFilter filter);

// ---- Navigation ----
// The dialog's position among the entries.
struct Position
{
    int index = 0;
    int slideDirection = 1;    // +1 when the last change went forward
    int transitionCounter = 0; // +1 on every change of entry
};
// _selectIndex's arithmetic: ignores an empty list; clamps; when the index changes sets the
// direction (given, else by comparison), bumps the counter and returns true.
bool selectIndex(Position &position, int index, int count, std::optional<int> slideDirection = std::nullopt);
// Wrapping neighbours: (i + 1) mod n and (i + n − 1) mod n; 0 for an empty list.
int nextIndex(int current, int count);
int previousIndex(int current, int count);

// ---- Photos ----
// Every non-video item of every entry, in entry order and item order.
QList<CloudMediaItem> _allPreviewPhotos(const QList<CloudMediaEntry> &entries);
// First position whose id equals the item's; 0 when none.
int _photoInitialIndex(const CloudMediaItem &item, const QList<CloudMediaItem> &photos);
// Trimmed thumb_key, else trimmed poster_key, else the playback key under the filter.
QString _resolvePhotoImageKey(const CloudMediaItem &item, CloudFilter filter);

// ---- Seeking ----
inline constexpr int kSeekFlashMs = 720;
// Rail thumbnails and neighbour images wait for a new video's first frame, at most this long, so
// they do not compete with the player for the network and the processor.
inline constexpr int kSideFetchHoldMs = 300;
inline constexpr int kSeekFlashFadeMs = 150;
// position + seconds, not below 0, not beyond the duration when the duration is known (> 0; HLS
// streams may report 0, which means unknown).
qint64 seekTargetMs(qint64 positionMs, int seconds, qint64 durationMs);
// "10초 뒤로" below 0, else "10초 앞으로".
QString seekFlashLabel(int seconds);

// ---- Album pager ----
inline constexpr int kPagerOrigin = 10000;
inline constexpr int kPageMoveMs = 240; // ease-out cubic
// 10000 − (10000 mod n) + a, a kept within 0..n−1; 0 for n < 1.
int firstAlbumPage(int count, int initialIndex);
// page mod n, never negative.
int photoIndexForPage(int page, int count);

// ---- Video clicks ----
inline constexpr qint64 kDoubleClickMs = 330;
inline constexpr double kDoubleClickDistance = 52;
inline constexpr double kVideoControlBarHeight = 72;

enum class VideoClickAction {
    None,         // outside the rule (no player, not the primary button, over the control bar)
    TogglePlay,   // a first click
    SeekBackward, // second click of a double click in the left half: −10 s, restore play state
    SeekForward,  // ... in the right half: +10 s
};
struct VideoClick
{
    VideoClickAction action = VideoClickAction::None;
    bool restorePlaying = false; // for a seek: the play state before the first click
};

// _handleVideoPointerDown's rule. Give it every press on the video (the second press of a double
// click arrives as a double-click event: pass it here as a press too).
class VideoClickRule
{
public:
    explicit VideoClickRule(CloudGestureClock clock = cloudMonotonicClock());

    VideoClick pointerDown(const QPointF &position, const QSizeF &area, bool primaryButton, bool hasPlayer,
                           bool playing);
    // Forgets a pending first click (a new entry opened).
    void forget();

private:
    struct LastClick
    {
        qint64 timeMs;
        QPointF position;
        bool playing;
    };
    CloudGestureClock m_clock;
    std::optional<LastClick> m_last;
};

} // namespace CloudPreviewRules
