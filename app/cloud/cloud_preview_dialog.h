#pragma once

#include "cloud/cloud_filter.h"
#include "cloud/cloud_gesture_clock.h"
#include "cloud/cloud_media_entry.h"
#include "cloud/cloud_playback_selection.h"
#include "cloud/cloud_preview_rules.h"
#include "ui/tavlo_media_player.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QVariantAnimation>

#include <functional>
#include <optional>

#include "cloud/cloud_photo_album_viewer.h"
class CloudPreviewRail;
class CloudPreviewVideoPane;
class CloudSwipeControls;
class CloudThumbnailCache;
class QBoxLayout;
class QFrame;
class QLabel;
class QMouseEvent;
class QNetworkAccessManager;
class QNetworkReply;
class QToolButton;

// The large preview over the library: the current entry's video (the stored copy the opening filter
// asks for) or its photos, a rail of every entry for quick jumps, vertical gestures to the next or
// previous entry and what is stored for the item. It is a frameless window over the library's window,
// dimmed black at 72 % around the card, window-modal through open() (no nested event loop); a click
// on the dimmed part closes it. Closing releases the player, the rail's scroller and every timer and
// deletes the dialog.
class CloudPreviewDialog : public QDialog
{
    Q_OBJECT

public:
    using UrlForKey = std::function<QString(const QString &key)>;

    struct Options
    {
        // Double-click detection and gesture throttles.
        CloudGestureClock clock = cloudMonotonicClock();
        TavloMediaPlayer::Audio audio = TavloMediaPlayer::Audio::System;
        // The library grid's decoded thumbnails, looked up before the rail fetches its own.
        CloudThumbnailCache *sharedThumbnails = nullptr;
    };

    CloudPreviewDialog(QList<CloudMediaEntry> entries, int initialIndex, CloudFilter filter, UrlForKey mediaUrlForKey,
                       QWidget *host, Options options);
    CloudPreviewDialog(QList<CloudMediaEntry> entries, int initialIndex, CloudFilter filter, UrlForKey mediaUrlForKey,
                       QWidget *host = nullptr);
    ~CloudPreviewDialog() override;

    // State.
    const QList<CloudMediaEntry> &entries() const { return m_entries; }
    CloudFilter filter() const { return m_filter; }
    int currentIndex() const { return m_position.index; }
    int slideDirection() const { return m_position.slideDirection; }
    int transitionCounter() const { return m_position.transitionCounter; }
    const QString &playbackMessage() const { return m_playbackMessage; }
    const CloudMediaEntry &currentEntry() const { return m_entries.at(m_position.index); }
    CloudPlaybackSelection currentSelection() const;
    // "cloud-preview-" + identity + "-" + transition counter of what the preview area shows.
    QString contentKey() const;
    bool verticalRail() const { return m_verticalRail; }
    bool isPreviewFullScreen() const { return m_fullScreen; }
    // Addresses whose bytes were fetched ahead and are kept.
    QStringList prefetchedUrls() const { return m_prefetched.keys(); }
    bool isTransitionRunning() const { return m_transition.state() == QVariantAnimation::Running; }
    // Rail thumbnails and neighbour images wait for the video that just started.
    bool sideFetchesHeld() const { return m_sideFetchesHeld; }

    // Parts (tests and the benchmark look at them).
    QFrame *card() const { return m_card; }
    TavloMediaPlayer *player() const { return m_player; }
    CloudPreviewVideoPane *videoPane() const { return m_videoPane; }
    CloudPhotoAlbumViewer *albumViewer() const { return m_album; }
    CloudPreviewRail *rail() const { return m_rail; }
    CloudSwipeControls *swipeControls() const { return m_swipe; }
    QLabel *messageLabel() const { return m_message; }
    QWidget *infoBar() const { return m_info; }
    QWidget *railPanel() const { return m_railPanel; }

    // Operations.
    void _selectIndex(int index, std::optional<int> slideDirection = std::nullopt);
    void _nextMedia();
    void _previousMedia();
    void _openCurrentMedia();
    void _scrollToCurrent(bool jump);
    void _seekBySeconds(int seconds);
    void _seekAndRestorePlayback(int seconds, bool wasPlaying);
    void _handleVideoPointerDown(QMouseEvent *event, const QSizeF &area);
    void toggleFullScreen();
    // Close button, barrier and Esc: release everything and delete the dialog.
    void closePreview();

signals:
    void currentIndexChanged(int index);
    // The preview area got new content (an entry change or a playback message).
    void contentChanged();
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override;

private:
    void _build();
    void _coverHost();
    void _layoutCard();
    void _applyRailOrientation();
    void _refreshHeader();
    void _refreshInfo();
    void _showContent(bool animated);
    void _ensurePlayer();
    void _dropAlbum();
    // Fetches the images of the entries beside the current one, so a swipe shows them at once.
    void _prefetchNeighbours();
    // Holds rail thumbnails and the neighbour prefetch while a new video starts (see
    // CloudPreviewRules::kSideFetchHoldMs); released by its first frame, a failure or the timer.
    void _holdSideFetches();
    void _releaseSideFetches();
    QByteArray _prefetchedBytes(const QString &url) const;
    void _setPlaybackMessage(const QString &message);
    void _onPlayerFailed(const QString &error);
    QString _photoUrl(const CloudMediaItem &photo) const;
    const QList<std::pair<int, int>> &_photoPositions();

    QList<CloudMediaEntry> m_entries;
    CloudFilter m_filter;
    UrlForKey m_urlForKey;
    Options m_options;
    QPointer<QWidget> m_host;
    CloudPreviewRules::Position m_position;
    CloudPreviewRules::VideoClickRule m_clicks;
    QString m_playbackMessage;
    // Where each photo of the dialog's entries sits (entry, item), in entry and item order; made on
    // the first photo entry. Positions instead of copies keep a long library cheap to open.
    std::optional<QList<std::pair<int, int>>> m_photos;
    bool m_started = false;
    bool m_sideFetchesHeld = false;
    QTimer *m_sideFetchHold = nullptr;
    bool m_closing = false;
    bool m_fullScreen = false;
    bool m_verticalRail = true;
    QRect m_normalGeometry;

    QNetworkAccessManager *m_network;
    CloudThumbnailCache *m_thumbnails;
    TavloMediaPlayer *m_player = nullptr;
    QUrl m_playingUrl;
    QHash<QString, QByteArray> m_prefetched;
    QHash<QString, QPointer<QNetworkReply>> m_prefetching;

    QFrame *m_card = nullptr;
    QWidget *m_header = nullptr;
    QLabel *m_headerIcon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_badge = nullptr;
    QToolButton *m_close = nullptr;
    QBoxLayout *m_body = nullptr;
    QWidget *m_previewColumn = nullptr;
    CloudSwipeControls *m_swipe = nullptr;
    QWidget *m_stage = nullptr;
    QWidget *m_info = nullptr;
    QWidget *m_railPanel = nullptr;
    QWidget *m_railHeader = nullptr;
    QLabel *m_railCount = nullptr;
    CloudPreviewRail *m_rail = nullptr;

    // What the stage shows now, and the picture of what it showed before while that fades out.
    QPointer<QWidget> m_content;
    CloudPreviewVideoPane *m_videoPane = nullptr;
    QPointer<CloudPhotoAlbumViewer> m_album;
    QString m_albumKey;
    QLabel *m_message = nullptr;
    QLabel *m_snapshot = nullptr;
    QVariantAnimation m_transition;
};
