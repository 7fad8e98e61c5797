/*
 * Implements the preview dialog. The constructor sets up state, `_build` creates the widget tree,
 * and the dialog sizes itself to cover the host window. `showEvent` then lays out the card, opens
 * the current entry's media and shows it. Rail taps, swipes and keys all go through
 * `_selectIndex`, which moves `CloudPreviewRules::Position` through the rules, reopens media,
 * refreshes the header and info chips, cross-fades the stage content and prefetches the
 * neighbouring photos. A starting video holds rail thumbnails and neighbour prefetches until its
 * first frame, a failure or the hold timer. `closePreview` is the one teardown path; it sets
 * `m_closing`, which several callbacks check before acting.
 */
#include "cloud/cloud_preview_dialog.h"

#include "cloud/cloud_photo_album_viewer.h"
#include "cloud/cloud_preview_glyphs.h"
#include "cloud/cloud_preview_rail.h"
#include "cloud/cloud_preview_video_pane.h"
#include "cloud/cloud_swipe_controls.h"
#include "cloud/cloud_thumbnail_cache.h"
#include "ui/tavlo_glyphs.h"
#include "ui/tavlo_video_frame_view.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace {

// Thumbnails of the rail: a few screens of cards.
constexpr qint64 kRailThumbnailBytes = 48LL * 1024 * 1024;
// Padding of the card on the left, right and bottom. `_applyRailOrientation` subtracts it twice to
// get the body's usable width, and `toggleFullScreen` puts it back when leaving full screen.
constexpr int kCardPadding = 16;

// Colour of the close glyph in the header.
QColor navy()
{
    return QColor(0x0B, 0x1B, 0x3A);
}

} // namespace

// Delegates with default `Options`: the gesture clock is `cloudMonotonicClock()`, audio is
// `System`, and there is no shared thumbnail cache.
CloudPreviewDialog::CloudPreviewDialog(QList<CloudMediaEntry> entries, int initialIndex, CloudFilter filter,
                                       UrlForKey mediaUrlForKey, QWidget *host)
    : CloudPreviewDialog(std::move(entries), initialIndex, filter, std::move(mediaUrlForKey), host, Options{})
{
}

// Parents itself to the host's top-level window rather than the host widget, so it can cover the
// whole window. `m_clicks` reads the options' clock, which works because `m_options` is declared,
// and therefore initialised, before `m_clicks`.
CloudPreviewDialog::CloudPreviewDialog(QList<CloudMediaEntry> entries, int initialIndex, CloudFilter filter,
                                       UrlForKey mediaUrlForKey, QWidget *host, Options options)
    : QDialog(host ? host->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint)
    , m_entries(std::move(entries))
    , m_filter(filter)
    , m_urlForKey(std::move(mediaUrlForKey))
    , m_options(std::move(options))
    , m_host(host ? host->window() : nullptr)
    , m_clicks(m_options.clock)
    , m_network(new QNetworkAccessManager(this))
    , m_thumbnails(new CloudThumbnailCache(m_urlForKey, kRailThumbnailBytes, this))
{
    setObjectName(QStringLiteral("cloudPreviewDialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowModality(Qt::WindowModal);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("미리보기"));
    // With no entries the index keeps the `Position` default, and every entry-dependent method
    // returns early. Otherwise the initial index is clamped: with 5 entries, 7 becomes 4 and -2
    // becomes 0.
    if (!m_entries.isEmpty())
        m_position.index = std::clamp(initialIndex, 0, int(m_entries.size()) - 1);
    // If the new video shows no frame within `kSideFetchHoldMs`, the timeout releases the held
    // side fetches anyway.
    m_sideFetchHold = new QTimer(this);
    m_sideFetchHold->setSingleShot(true);
    m_sideFetchHold->setInterval(CloudPreviewRules::kSideFetchHoldMs);
    connect(m_sideFetchHold, &QTimer::timeout, this, &CloudPreviewDialog::_releaseSideFetches);
    _build();
    // The filter lets `eventFilter` follow the host's moves and resizes; `closePreview` removes
    // it.
    if (m_host)
        m_host->installEventFilter(this);
    // Covers the host, or the primary screen's available area, before the first show.
    _coverHost();
}

// The animation stops first so its handlers no longer run on the widgets being destroyed. The pane
// is detached before the player is released. After `closePreview`, `m_player` is null, so only the
// pane calls repeat.
CloudPreviewDialog::~CloudPreviewDialog()
{
    m_transition.stop();
    if (m_videoPane) {
        m_videoPane->stopTimers();
        m_videoPane->setPlayer(nullptr);
    }
    if (m_player)
        m_player->release();
}

void CloudPreviewDialog::_build()
{
    // The white rounded card over the dimmed dialog. `_layoutCard` centres it, and
    // `toggleFullScreen` swaps this stylesheet for a black one.
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("cloudPreviewCard"));
    m_card->setStyleSheet(QStringLiteral("#cloudPreviewCard { background: #FFFFFF; border-radius: 20px; }"));
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(kCardPadding, 12, kCardPadding, kCardPadding);
    column->setSpacing(12);

    // Header: kind icon, title, position badge, close.
    m_header = new QWidget(m_card);
    m_header->setObjectName(QStringLiteral("cloudPreviewHeader"));
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(4, 0, 0, 0);
    header->setSpacing(10);
    m_headerIcon = new QLabel(m_header);
    m_headerIcon->setObjectName(QStringLiteral("cloudPreviewKindIcon"));
    m_headerIcon->setFixedSize(24, 24);
    header->addWidget(m_headerIcon);
    m_title = new QLabel(m_header);
    m_title->setObjectName(QStringLiteral("cloudPreviewTitle"));
    m_title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 800; color: #0B1B3A;"));
    // The Ignored horizontal policy lets the title shrink below its text width, so the badge and
    // close button keep their room; `_refreshHeader` elides the text instead.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Resizes of the title reach `eventFilter`, which re-elides it to the new width.
    m_title->installEventFilter(this);
    header->addWidget(m_title, 1);
    m_badge = new QLabel(m_header);
    m_badge->setObjectName(QStringLiteral("cloudPreviewPosition"));
    m_badge->setStyleSheet(QStringLiteral("background: #EEF3FF; color: #2563EB; font-size: 12px; font-weight: 700;"
                                          " border-radius: 11px; padding: 3px 10px;"));
    header->addWidget(m_badge);
    m_close = new QToolButton(m_header);
    m_close->setObjectName(QStringLiteral("cloudPreviewClose"));
    m_close->setToolTip(QStringLiteral("닫기"));
    m_close->setIcon(TavloGlyphs::icon(TavloGlyphs::Glyph::Close, navy(), 20));
    m_close->setIconSize(QSize(20, 20));
    m_close->setAutoRaise(true);
    // The close button never takes focus, so keyboard focus stays on the dialog and
    // `keyPressEvent` keeps receiving Esc, the arrow keys and Space.
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setCursor(Qt::PointingHandCursor);
    connect(m_close, &QToolButton::clicked, this, &CloudPreviewDialog::closePreview);
    header->addWidget(m_close);
    column->addWidget(m_header);

    // Body: the preview column and the rail, side by side or one above the other.
    m_body = new QBoxLayout(QBoxLayout::LeftToRight);
    m_body->setSpacing(14);
    column->addLayout(m_body, 1);

    m_previewColumn = new QWidget(m_card);
    auto *previewColumn = new QVBoxLayout(m_previewColumn);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->setSpacing(10);
    // Swipes on the controls call `_nextMedia` and `_previousMedia`, the same paths the keys use.
    m_swipe = new CloudSwipeControls([this] { _nextMedia(); }, [this] { _previousMedia(); }, m_previewColumn);
    m_swipe->setClock(m_options.clock);
    m_swipe->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The stage is the black area that the message, snapshot, video pane and album viewer are
    // children of and sized to; `setContent` places it inside the swipe controls.
    m_stage = new QWidget;
    m_stage->setObjectName(QStringLiteral("cloudPreviewStage"));
    m_stage->setAutoFillBackground(true);
    QPalette black = m_stage->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_stage->setPalette(black);
    // Stage resizes are caught in `eventFilter`, which refits the current content when no
    // transition is running.
    m_stage->installEventFilter(this);
    m_swipe->setContent(m_stage);
    previewColumn->addWidget(m_swipe, 1);

    // Text-only content. `_showContent` picks it whenever `m_playbackMessage` is not empty.
    m_message = new QLabel(m_stage);
    m_message->setObjectName(QStringLiteral("cloudPreviewMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.86); font-size: 15px; padding: 24px;"));
    m_message->hide();
    // Holds a grab of the outgoing stage during a transition. It ignores the mouse, so presses
    // reach the incoming content underneath.
    m_snapshot = new QLabel(m_stage);
    m_snapshot->setObjectName(QStringLiteral("cloudPreviewOutgoing"));
    m_snapshot->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_snapshot->hide();

    m_info = new QWidget(m_previewColumn);
    m_info->setObjectName(QStringLiteral("cloudPreviewInfo"));
    auto *info = new QHBoxLayout(m_info);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(6);
    previewColumn->addWidget(m_info);
    m_body->addWidget(m_previewColumn, 1);

    // Rail with its heading (the heading shows beside the preview only).
    m_railPanel = new QWidget(m_card);
    m_railPanel->setObjectName(QStringLiteral("cloudPreviewRailPanel"));
    auto *railColumn = new QVBoxLayout(m_railPanel);
    railColumn->setContentsMargins(0, 0, 0, 0);
    railColumn->setSpacing(8);
    m_railHeader = new QWidget(m_railPanel);
    auto *railHeader = new QHBoxLayout(m_railHeader);
    railHeader->setContentsMargins(2, 0, 2, 0);
    auto *railTitle = new QLabel(QStringLiteral("미디어 목록"), m_railHeader);
    railTitle->setObjectName(QStringLiteral("cloudPreviewRailTitle"));
    railTitle->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 800; color: #0B1B3A;"));
    railHeader->addWidget(railTitle, 1);
    // The count is set once because `m_entries` is assigned only in the constructor.
    m_railCount = new QLabel(QStringLiteral("%1개").arg(m_entries.size()), m_railHeader);
    m_railCount->setObjectName(QStringLiteral("cloudPreviewRailCount"));
    m_railCount->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 700; color: #5B6475;"));
    railHeader->addWidget(m_railCount);
    railColumn->addWidget(m_railHeader);
    // The rail uses the dialog's own cache, capped at `kRailThumbnailBytes`, plus the optional
    // shared one. A tapped card goes through `_selectIndex` like any other navigation.
    m_rail = new CloudPreviewRail(m_thumbnails, m_options.sharedThumbnails, m_railPanel);
    m_rail->setFocusPolicy(Qt::NoFocus);
    m_rail->setEntries(m_entries);
    m_rail->setCurrentIndex(m_position.index);
    connect(m_rail, &CloudPreviewRail::cardTapped, this, [this](int index) { _selectIndex(index); });
    railColumn->addWidget(m_rail, 1);
    m_body->addWidget(m_railPanel);

    // The transition runs t from 0 to 1. The incoming content slides in along `slideDirection` and
    // fades in, while the snapshot fades out.
    m_transition.setDuration(CloudPreviewRules::kContentFadeMs);
    m_transition.setStartValue(0.0);
    m_transition.setEndValue(1.0);
    m_transition.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const qreal t = value.toReal();
        if (m_content) {
            // The offset shrinks to 0 as t reaches 1. If the fraction were 0.25, a 400-px stage
            // with direction -1 would start at 0.25 × 400 × -1 = -100 px and reach -50 px at t =
            // 0.5.
            const int offset = int(std::lround((1.0 - t) * CloudPreviewRules::kContentSlideFraction * m_stage->height() *
                                               m_position.slideDirection));
            m_content->setGeometry(0, offset, m_stage->width(), m_stage->height());
            if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_content->graphicsEffect()))
                effect->setOpacity(t);
        }
        if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_snapshot->graphicsEffect()))
            effect->setOpacity(1.0 - t);
    });
    // At the end, the snapshot's pixmap and both opacity effects are dropped, and the content
    // returns to the full stage rect, so no slide offset remains.
    connect(&m_transition, &QVariantAnimation::finished, this, [this] {
        m_snapshot->hide();
        m_snapshot->setPixmap(QPixmap());
        m_snapshot->setGraphicsEffect(nullptr);
        if (m_content) {
            m_content->setGraphicsEffect(nullptr);
            m_content->setGeometry(m_stage->rect());
        }
    });

    // Fills the header and info bar from the initial entry; the stage stays empty until
    // `showEvent` opens the media.
    _refreshHeader();
    _refreshInfo();
}

// Skipped in full screen, where `showFullScreen` has set the geometry. Otherwise the dialog takes
// the host's geometry, or the primary screen's available area when there is no host.
void CloudPreviewDialog::_coverHost()
{
    if (m_fullScreen)
        return;
    if (m_host)
        setGeometry(m_host->geometry());
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
}

// In full screen the card fills the dialog. Otherwise `CloudPreviewRules::dialogSize` picks the
// card size and the card is centred: a 900×700 card in a 1000×800 dialog lands at (50, 50). The
// rail orientation is only re-chosen outside full screen.
void CloudPreviewDialog::_layoutCard()
{
    if (m_fullScreen) {
        m_card->setGeometry(rect());
        return;
    }
    const QSize size = CloudPreviewRules::dialogSize(this->size());
    m_card->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    _applyRailOrientation();
}

// The choice uses the card's inner width, meaning its width minus both paddings. The limits of the
// other dimension are reset first, because the previous orientation's `setFixedHeight` or
// `setFixedWidth` would otherwise still pin them.
void CloudPreviewDialog::_applyRailOrientation()
{
    const int available = m_card->width() - 2 * kCardPadding;
    const bool vertical =
        CloudPreviewRules::railOrientation(available) == CloudPreviewRules::RailOrientation::Vertical;
    m_verticalRail = vertical;
    m_body->setDirection(vertical ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_railHeader->setVisible(vertical);
    if (vertical) {
        m_railPanel->setMinimumHeight(0);
        m_railPanel->setMaximumHeight(QWIDGETSIZE_MAX);
        m_railPanel->setFixedWidth(CloudPreviewRules::kVerticalRailWidth);
    } else {
        m_railPanel->setMinimumWidth(0);
        m_railPanel->setMaximumWidth(QWIDGETSIZE_MAX);
        m_railPanel->setFixedHeight(CloudPreviewRules::kHorizontalRailHeight);
    }
    // The rail's orientation changes only when it differs, so a resize that keeps the orientation
    // leaves the rail alone.
    if ((m_rail->orientation() == Qt::Vertical) != vertical)
        m_rail->setOrientation(vertical ? Qt::Vertical : Qt::Horizontal);
}

// Shows the current entry's cover kind: a play glyph for a video, a photo glyph otherwise. The
// `kind` property exposes which one is shown.
void CloudPreviewDialog::_refreshHeader()
{
    if (m_entries.isEmpty())
        return;
    const CloudMediaEntry &entry = currentEntry();
    const bool video = entry.cover().isVideo();
    QIcon icon = video ? TavloGlyphs::icon(TavloGlyphs::Glyph::Play, QColor(0x25, 0x63, 0xEB), 22)
                       : CloudPreviewGlyphs::icon(CloudPreviewGlyphs::Glyph::Photo, QColor(0x25, 0x63, 0xEB), 22);
    m_headerIcon->setPixmap(icon.pixmap(22, 22));
    m_headerIcon->setProperty("kind", video ? QStringLiteral("video") : QStringLiteral("photo"));
    const QString title = CloudPreviewRules::headerTitle(entry);
    m_title->setToolTip(title);
    // Elides to the label's width, but to at least 80 px, because before layout the label can be
    // narrow or zero wide. The full title stays in the tool tip and in the `fullText` property.
    m_title->setText(m_title->fontMetrics().elidedText(title, Qt::ElideRight, qMax(80, m_title->width())));
    m_title->setProperty("fullText", title);
    m_badge->setText(CloudPreviewRules::positionBadge(m_position.index, int(m_entries.size())));
}

// Rebuilds the chips from scratch. Every old layout item is taken out and its widget deleted; last
// call's stretch has no widget. Then one chip is added per `infoBarTexts` string, with a trailing
// stretch that keeps the chips left-aligned.
void CloudPreviewDialog::_refreshInfo()
{
    if (m_entries.isEmpty())
        return;
    auto *row = static_cast<QHBoxLayout *>(m_info->layout());
    while (QLayoutItem *item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &text : CloudPreviewRules::infoBarTexts(currentEntry(), m_filter)) {
        auto *chip = new QLabel(text, m_info);
        chip->setObjectName(QStringLiteral("cloudPreviewInfoItem"));
        chip->setStyleSheet(QStringLiteral("background: #F4F6FA; color: #33415C; font-size: 12px; font-weight: 600;"
                                           " border-radius: 10px; padding: 4px 10px;"));
        row->addWidget(chip);
    }
    row->addStretch(1);
}

CloudPlaybackSelection CloudPreviewDialog::currentSelection() const
{
    // With no entries this returns an empty selection, with no key and no label.
    if (m_entries.isEmpty())
        return {};
    return CloudPlaybackSelection::_resolvePlayback(currentEntry().cover(), m_filter);
}

QString CloudPreviewDialog::contentKey() const
{
    if (m_entries.isEmpty())
        return {};
    // The key changes with the transition counter, so showing the same entry again still yields a
    // new key.
    return CloudPreviewRules::contentKey(currentEntry(), m_position.transitionCounter);
}

QString CloudPreviewDialog::_photoUrl(const CloudMediaItem &photo) const
{
    // An empty photo key means there is no URL, and `m_urlForKey` is not called.
    const QString key = CloudPreviewRules::_resolvePhotoImageKey(photo, m_filter);
    return key.isEmpty() ? QString() : m_urlForKey(key);
}

// Built once on first use and then reused. For entries [video] and [photo, video, photo] it yields
// {(1,0), (1,2)}.
const QList<std::pair<int, int>> &CloudPreviewDialog::_photoPositions()
{
    // The photos of CloudPreviewRules::_allPreviewPhotos, as positions into the entries.
    if (!m_photos) {
        QList<std::pair<int, int>> positions;
        positions.reserve(m_entries.size());
        for (int e = 0; e < m_entries.size(); ++e) {
            const QList<CloudMediaItem> &items = m_entries.at(e).items;
            for (int i = 0; i < items.size(); ++i) {
                if (!items.at(i).isVideo())
                    positions.append({e, i});
            }
        }
        m_photos = std::move(positions);
    }
    return *m_photos;
}

// The player and video pane are created on the first video only, so photo-only browsing never
// builds them. The pane's first frame releases side fetches, and its presses go through the click
// rule with the view's size.
void CloudPreviewDialog::_ensurePlayer()
{
    if (m_player)
        return;
    m_player = new TavloMediaPlayer(this, m_options.audio);
    connect(m_player, &TavloMediaPlayer::failed, this, &CloudPreviewDialog::_onPlayerFailed);
    m_videoPane = new CloudPreviewVideoPane(m_stage);
    m_videoPane->hide();
    m_videoPane->setPlayer(m_player);
    connect(m_videoPane, &CloudPreviewVideoPane::seekRequested, this, &CloudPreviewDialog::_seekBySeconds);
    connect(m_videoPane, &CloudPreviewVideoPane::fullScreenRequested, this, &CloudPreviewDialog::toggleFullScreen);
    connect(m_videoPane->view(), &TavloVideoFrameView::frameShown, this, &CloudPreviewDialog::_releaseSideFetches);
    connect(m_videoPane, &CloudPreviewVideoPane::videoPressed, this, [this](QMouseEvent *event) {
        _handleVideoPointerDown(event, QSizeF(m_videoPane->view()->size()));
    });
}

// Resolves which stored file to play for the cover and starts it. A photo or a started video
// leaves `m_playbackMessage` empty; a video with no URL sets the no-file message. `m_clicks`
// forgets earlier presses before the media changes.
void CloudPreviewDialog::_openCurrentMedia()
{
    if (m_entries.isEmpty())
        return;
    const CloudMediaItem &cover = currentEntry().cover();
    const CloudPlaybackSelection selection = CloudPlaybackSelection::_resolvePlayback(cover, m_filter);
    const QString url = selection.hasKey() ? m_urlForKey(selection.key) : QString();
    m_clicks.forget();
    // Nothing will start here, so no first frame will release a hold; any held fetches are
    // released now.
    if (!cover.isVideo() || url.isEmpty())
        _releaseSideFetches();
    // A photo or an unplayable video only pauses a playing video. The player stays alive for reuse
    // by the next video.
    if (!cover.isVideo()) {
        if (m_player && m_player->isPlaying())
            m_player->pause();
        m_playbackMessage.clear();
        return;
    }
    if (url.isEmpty()) {
        if (m_player && m_player->isPlaying())
            m_player->pause();
        m_playbackMessage = CloudPlaybackSelection::noPlayableFileMessage();
        return;
    }
    _ensurePlayer();
    m_playbackMessage.clear();
    // Kept so that `_onPlayerFailed` can ignore errors from sources played earlier.
    m_playingUrl = QUrl(url);
    // The old frame is cleared and the waiting state shown before the new source starts, and side
    // fetches are held until its first frame arrives.
    m_videoPane->view()->clear();
    m_videoPane->setWaiting(true);
    _holdSideFetches();
    m_player->setSource(m_playingUrl);
    m_player->play();
}

// Errors are ignored while closing, on a photo entry, or when the player's source is no longer
// `m_playingUrl`. Otherwise the fetches held for the failed video are released, and an error
// message replaces the video pane.
void CloudPreviewDialog::_onPlayerFailed(const QString &error)
{
    // A failure of a source this entry no longer plays is old news.
    if (m_closing || m_entries.isEmpty() || !currentEntry().cover().isVideo() || m_player->source() != m_playingUrl)
        return;
    _releaseSideFetches();
    _setPlaybackMessage(CloudPlaybackSelection::playbackErrorMessage(error));
}

// An unchanged message does nothing, so repeated identical failures do not rebuild the stage; a
// new message swaps the stage without animation.
void CloudPreviewDialog::_setPlaybackMessage(const QString &message)
{
    if (message == m_playbackMessage)
        return;
    m_playbackMessage = message;
    _showContent(false);
}

// `CloudPreviewRules::selectIndex` updates `m_position` and returns false to reject the index, in
// which case nothing else runs. The message is cleared before `_openCurrentMedia` may set a new
// one. `_openCurrentMedia` runs before `_showContent`, so the pane exists and the message is
// settled when the stage picks its content.
void CloudPreviewDialog::_selectIndex(int index, std::optional<int> slideDirection)
{
    if (m_closing || !CloudPreviewRules::selectIndex(m_position, index, int(m_entries.size()), slideDirection))
        return;
    m_playbackMessage.clear();
    m_rail->setCurrentIndex(m_position.index);
    _scrollToCurrent(false);
    _openCurrentMedia();
    _refreshHeader();
    _refreshInfo();
    _showContent(true);
    // If a video hold just began, this returns at once, and `_releaseSideFetches` prefetches
    // later.
    _prefetchNeighbours();
    emit currentIndexChanged(m_position.index);
}

void CloudPreviewDialog::_nextMedia()
{
    // An explicit direction of 1 or -1 drives the slide; rail taps pass none and leave the
    // direction to `CloudPreviewRules::selectIndex`.
    _selectIndex(CloudPreviewRules::nextIndex(m_position.index, int(m_entries.size())), 1);
}

void CloudPreviewDialog::_previousMedia()
{
    _selectIndex(CloudPreviewRules::previousIndex(m_position.index, int(m_entries.size())), -1);
}

void CloudPreviewDialog::_scrollToCurrent(bool jump)
{
    m_rail->scrollToIndex(m_position.index, jump);
}

// Picks the stage content in this order: the playback message, the video pane for a video cover
// once the pane exists, the album viewer for a photo cover. A video cover with no pane and no
// message leaves the stage with no content.
void CloudPreviewDialog::_showContent(bool animated)
{
    if (m_entries.isEmpty())
        return;
    const CloudMediaEntry &entry = currentEntry();
    // Animating needs a visible dialog, shown content and a non-empty stage to grab. On first
    // show, for example, the swap is instant.
    animated = animated && isVisible() && m_content && m_content->isVisible() && !m_stage->size().isEmpty();
    m_transition.stop();
    if (animated) {
        // The outgoing picture fades out above the incoming content.
        m_snapshot->setPixmap(m_stage->grab());
        m_snapshot->setGeometry(m_stage->rect());
        auto *fade = new QGraphicsOpacityEffect(m_snapshot);
        fade->setOpacity(1.0);
        m_snapshot->setGraphicsEffect(fade);
        m_snapshot->show();
    } else {
        m_snapshot->hide();
        m_snapshot->setPixmap(QPixmap());
    }

    QWidget *next = nullptr;
    if (!m_playbackMessage.isEmpty()) {
        m_message->setText(m_playbackMessage);
        next = m_message;
    } else if (entry.cover().isVideo() && m_videoPane) {
        next = m_videoPane;
    } else if (!entry.cover().isVideo()) {
        // A viewer whose key matches is kept. Otherwise a new one starts at the first photo whose
        // id equals the cover's.
        const QString key = CloudPreviewRules::photoViewKey(entry);
        if (!m_album || key != m_albumKey) {
            _dropAlbum();
            const QList<std::pair<int, int>> &photos = _photoPositions();
            // The first photo with the cover's id, 0 when none.
            int initial = 0;
            for (int i = 0; i < photos.size(); ++i) {
                if (m_entries.at(photos.at(i).first).items.at(photos.at(i).second).id == entry.cover().id) {
                    initial = i;
                    break;
                }
            }
            // Captured by value, the getter reads its own lists rather than the dialog's members.
            // Album index i maps to `photos[i]`, an (entry, item) pair.
            const QList<CloudMediaEntry> entries = m_entries;
            m_album = new CloudPhotoAlbumViewer(
                int(photos.size()),
                [entries, photos](int index) { return entries.at(photos.at(index).first).items.at(photos.at(index).second); },
                initial, [this](const CloudMediaItem &photo) { return _photoUrl(photo); }, m_network, m_stage);
            m_album->setClock(m_options.clock);
            // The viewer gets a lookup into the bytes `_prefetchNeighbours` stored, keyed by URL;
            // an unknown URL yields an empty `QByteArray`.
            m_album->setPrefetched([this](const QString &url) { return _prefetchedBytes(url); });
            m_albumKey = key;
        }
        next = m_album;
    }
    // The album viewer starts again at the new cover when the entry changes; drop the old one.
    if (m_album && next != m_album)
        _dropAlbum();
    // Leaving a video hides the pane and stops its timers. Pausing the player is left to
    // `_openCurrentMedia`.
    if (m_videoPane && next != m_videoPane) {
        m_videoPane->stopTimers();
        m_videoPane->hide();
    }
    if (next != m_message)
        m_message->hide();
    m_content = next;
    if (next) {
        next->setGraphicsEffect(nullptr);
        next->setGeometry(m_stage->rect());
        next->show();
        next->raise();
    }
    // The snapshot is raised above the incoming content, which starts fully transparent;
    // `valueChanged` then fades and slides both.
    if (animated) {
        m_snapshot->raise();
        if (next) {
            auto *fade = new QGraphicsOpacityEffect(next);
            fade->setOpacity(0.0);
            next->setGraphicsEffect(fade);
        }
        m_transition.start();
    }
    // Emitted on every call, including message-only updates.
    emit contentChanged();
}

// Each new video restarts the hold timer and holds the rail's thumbnails.
void CloudPreviewDialog::_holdSideFetches()
{
    m_sideFetchesHeld = true;
    m_rail->setThumbnailsHeld(true);
    m_sideFetchHold->start();
}

// A second release is a no-op, so a first frame arriving after the timeout does nothing. While
// closing, the flag and timer are still cleared, but the rail and the prefetch are left alone.
void CloudPreviewDialog::_releaseSideFetches()
{
    if (!m_sideFetchesHeld)
        return;
    m_sideFetchesHeld = false;
    m_sideFetchHold->stop();
    if (m_closing)
        return;
    m_rail->setThumbnailsHeld(false);
    _prefetchNeighbours();
}

// Only photo covers of the next and previous entries are fetched. Stored bytes for other URLs are
// erased. In-flight replies for other URLs are disconnected from this dialog before being aborted,
// so their finished handlers never run.
void CloudPreviewDialog::_prefetchNeighbours()
{
    const int count = int(m_entries.size());
    if (count < 2 || m_closing || m_sideFetchesHeld)
        return;
    QSet<QString> wanted;
    for (const int index : {CloudPreviewRules::nextIndex(m_position.index, count),
                            CloudPreviewRules::previousIndex(m_position.index, count)}) {
        const CloudMediaItem &cover = m_entries.at(index).cover();
        if (cover.isVideo())
            continue;
        const QString url = _photoUrl(cover);
        if (!url.isEmpty())
            wanted.insert(url);
    }
    // Keep only what the neighbours need: the store never grows past two images.
    for (auto it = m_prefetched.begin(); it != m_prefetched.end();)
        it = wanted.contains(it.key()) ? std::next(it) : m_prefetched.erase(it);
    for (auto it = m_prefetching.begin(); it != m_prefetching.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        if (it.value()) {
            it.value()->disconnect(this);
            it.value()->abort();
            it.value()->deleteLater();
        }
        it = m_prefetching.erase(it);
    }
    for (const QString &url : std::as_const(wanted)) {
        if (m_prefetched.contains(url) || m_prefetching.contains(url))
            continue;
        // Each finished handler stores bytes only if its reply is still the one tracked for its
        // URL, so a reply that was dropped meanwhile is ignored. Errors and non-2xx statuses store
        // nothing, so the next prefetch call requests that URL again.
        QNetworkReply *reply = m_network->get(QNetworkRequest(QUrl(url)));
        m_prefetching.insert(url, reply);
        connect(reply, &QNetworkReply::finished, this, [this, url, reply] {
            reply->deleteLater();
            if (m_prefetching.value(url) != reply)
                return;
            m_prefetching.remove(url);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
                m_prefetched.insert(url, reply->readAll());
        });
    }
}

QByteArray CloudPreviewDialog::_prefetchedBytes(const QString &url) const
{
    // Returns an empty `QByteArray` for a URL that was never stored or has been dropped.
    return m_prefetched.value(url);
}

void CloudPreviewDialog::_dropAlbum()
{
    // A swipe over the viewer switches entries while Qt still delivers that event to it: it goes later.
    if (m_album) {
        m_album->hide();
        m_album->deleteLater();
    }
    m_album = nullptr;
    m_albumKey.clear();
}

// Does nothing without a player. `CloudPreviewRules::seekTargetMs` computes the target from the
// position, the step and the duration, and the pane flashes the step, for example -10.
void CloudPreviewDialog::_seekBySeconds(int seconds)
{
    if (!m_player)
        return;
    const qint64 target = CloudPreviewRules::seekTargetMs(m_player->position(), seconds, m_player->duration());
    m_player->setPosition(target);
    m_videoPane->showSeekFlash(seconds);
}

// After the seek, the player is returned to `wasPlaying`, whatever state it is in now.
void CloudPreviewDialog::_seekAndRestorePlayback(int seconds, bool wasPlaying)
{
    _seekBySeconds(seconds);
    if (!m_player)
        return;
    const bool playing = m_player->isPlaying();
    if (wasPlaying && !playing)
        m_player->play();
    else if (!wasPlaying && playing)
        m_player->pause();
}

// The click rule receives the press position, the view area, whether this is a left press, whether
// a player exists and whether it is playing. It answers with nothing to do, a play toggle, or a
// 10-second seek back or forward that keeps `restorePlaying`.
void CloudPreviewDialog::_handleVideoPointerDown(QMouseEvent *event, const QSizeF &area)
{
    const bool playing = m_player && m_player->isPlaying();
    const CloudPreviewRules::VideoClick click = m_clicks.pointerDown(
        event->position(), area, event->button() == Qt::LeftButton, m_player != nullptr, playing);
    switch (click.action) {
    case CloudPreviewRules::VideoClickAction::None:
        break;
    case CloudPreviewRules::VideoClickAction::TogglePlay:
        if (playing)
            m_player->pause();
        else
            m_player->play();
        break;
    case CloudPreviewRules::VideoClickAction::SeekBackward:
        _seekAndRestorePlayback(-10, click.restorePlaying);
        break;
    case CloudPreviewRules::VideoClickAction::SeekForward:
        _seekAndRestorePlayback(10, click.restorePlaying);
        break;
    }
}

// `m_fullScreen` flips first, so `_coverHost` and `_layoutCard` see the new mode. Entering full
// screen hides the header, info bar and rail and drops the card's margins and rounding; leaving
// restores them and covers the host again.
void CloudPreviewDialog::toggleFullScreen()
{
    if (m_closing)
        return;
    m_fullScreen = !m_fullScreen;
    m_header->setVisible(!m_fullScreen);
    m_info->setVisible(!m_fullScreen);
    m_railPanel->setVisible(!m_fullScreen);
    auto *column = static_cast<QVBoxLayout *>(m_card->layout());
    column->setContentsMargins(m_fullScreen ? QMargins() : QMargins(kCardPadding, 12, kCardPadding, kCardPadding));
    m_card->setStyleSheet(m_fullScreen ? QStringLiteral("#cloudPreviewCard { background: #000000; }")
                                       : QStringLiteral("#cloudPreviewCard { background: #FFFFFF; border-radius: 20px; }"));
    if (m_videoPane)
        m_videoPane->setFullScreenShown(m_fullScreen);
    if (m_fullScreen) {
        showFullScreen();
    } else {
        showNormal();
        _coverHost();
    }
    _layoutCard();
    update();
}

// A second call returns at once. The order is: stop the animation, hold timer and rail scrolling;
// clear the wanted thumbnails; disconnect and abort prefetch replies; detach the pane before
// releasing and deleting the player; drop the album. Only then are `closed` emitted, the dialog
// finished and its deletion scheduled.
void CloudPreviewDialog::closePreview()
{
    if (m_closing)
        return;
    m_closing = true;
    m_transition.stop();
    m_sideFetchHold->stop();
    m_rail->stopScrolling();
    m_thumbnails->setWanted({});
    for (const QPointer<QNetworkReply> &reply : std::as_const(m_prefetching)) {
        if (reply) {
            reply->disconnect(this);
            reply->abort();
        }
    }
    m_prefetching.clear();
    m_prefetched.clear();
    if (m_videoPane) {
        m_videoPane->stopTimers();
        m_videoPane->setPlayer(nullptr);
    }
    if (m_player) {
        m_player->release();
        delete m_player;
        m_player = nullptr;
    }
    _dropAlbum();
    if (m_host)
        m_host->removeEventFilter(this);
    emit closed();
    // The result is Accepted even for Esc and barrier closes, since `reject` is routed here too.
    done(QDialog::Accepted);
    deleteLater();
}

void CloudPreviewDialog::reject()
{
    // Any rejection of the dialog goes through the same teardown as the close button.
    closePreview();
}

// Paints the barrier: opaque black in full screen, otherwise black with alpha `kBarrierOpacity` ×
// 255, so an opacity of 0.72 gives 184. The card paints itself on top.
void CloudPreviewDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_fullScreen ? QColor(Qt::black)
                                          : QColor(0, 0, 0, int(std::lround(CloudPreviewRules::kBarrierOpacity * 255))));
}

// In full screen the card fills the dialog, so no press closes it here.
void CloudPreviewDialog::mousePressEvent(QMouseEvent *event)
{
    // The dimmed part around the card is the barrier.
    if (!m_fullScreen && !m_card->geometry().contains(event->position().toPoint())) {
        closePreview();
        return;
    }
    QDialog::mousePressEvent(event);
}

// `video` is true only while the stage shows the pane of a video cover. Space and Left/Right then
// control playback; otherwise Left/Right move through the album if it is shown. Esc leaves full
// screen before it closes.
void CloudPreviewDialog::keyPressEvent(QKeyEvent *event)
{
    const bool video = !m_entries.isEmpty() && currentEntry().cover().isVideo() && m_player && m_content == m_videoPane;
    switch (event->key()) {
    case Qt::Key_Escape:
        if (m_fullScreen)
            toggleFullScreen();
        else
            closePreview();
        return;
    case Qt::Key_Space:
        if (video) {
            if (m_player->isPlaying())
                m_player->pause();
            else
                m_player->play();
        }
        return;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const int step = event->key() == Qt::Key_Left ? -1 : 1;
        if (video)
            _seekBySeconds(10 * step);
        else if (m_album && m_content == m_album)
            m_album->_moveBy(step);
        return;
    }
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        _previousMedia();
        return;
    case Qt::Key_Down:
    case Qt::Key_PageDown:
        _nextMedia();
        return;
    case Qt::Key_F:
        toggleFullScreen();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CloudPreviewDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Every resize re-centres the card and may switch the rail's orientation.
    _layoutCard();
}

// Focus returns to the dialog on every show. The one-time start, guarded by `m_started`, lays out,
// opens and shows the current media without animation and prefetches the neighbours.
void CloudPreviewDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    setFocus();
    if (m_started || m_entries.isEmpty())
        return;
    m_started = true;
    _layoutCard();
    _openCurrentMedia();
    _showContent(false);
    _prefetchNeighbours();
    // Once laid out, the rail jumps to the current card.
    QTimer::singleShot(0, this, [this] {
        if (!m_closing)
            _scrollToCurrent(true);
    });
}

// A host move or resize re-covers the host. Stage resizes refit the content except during a
// transition, whose finished handler resets the geometry itself. Title resizes re-elide the
// header.
bool CloudPreviewDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        _coverHost();
    if (watched == m_stage && event->type() == QEvent::Resize && !isTransitionRunning()) {
        if (m_content)
            m_content->setGeometry(m_stage->rect());
    }
    if (watched == m_title && event->type() == QEvent::Resize)
        _refreshHeader();
    return QDialog::eventFilter(watched, event);
}
