/*
 * Shows a video preview as an overlay child of a top-level window. It paints a translucent black
 * fill over the whole window and centres a white card holding the header, the video view, the
 * playback controls and a footer. The player feeds frames into the view's sink. Its loaded,
 * failed, position, duration and playing signals drive the spinner, the error label and the
 * control state. The selection toggle goes through the controller and is re-read from it.
 * closeDialog is the one path out, used by Escape, the close button and clicks outside the card,
 * and an event filter on the window keeps the overlay and card sized to it.
 */
#include "organizer/pc_organizer_preview_dialog.h"

#include "organizer/pc_media_organizer_controller.h"
#include "organizer/pc_organizer_glyphs.h"
#include "ui/tavlo_media_player.h"
#include "ui/tavlo_spinner.h"
#include "ui/tavlo_video_frame_view.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Formats as minutes:seconds with the seconds zero-padded and negative input clamped to zero.
// Minutes never roll into hours: 3725000 ms is 3725 s, which gives "62:05".
QString clockText(qint64 milliseconds)
{
    const qint64 seconds = qMax<qint64>(0, milliseconds) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

PcOrganizerPreviewDialog *PcOrganizerPreviewDialog::open(QWidget *host, PcMediaOrganizerController *controller,
                                                         const PcOrganizerItem &item)
{
    // Parents the overlay to host's top-level window rather than to host itself, so it covers the
    // whole window. Taking focus lets keyPressEvent receive Escape and Space.
    auto *dialog = new PcOrganizerPreviewDialog(host->window(), controller, item);
    dialog->show();
    dialog->raise();
    dialog->setFocus();
    return dialog;
}

PcOrganizerPreviewDialog::PcOrganizerPreviewDialog(QWidget *window, PcMediaOrganizerController *controller,
                                                   const PcOrganizerItem &item)
    : QWidget(window)
    , m_controller(controller)
    , m_item(item)
{
    setObjectName(QStringLiteral("organizerPreview"));
    // With this attribute, the close() at the end of closeDialog disposes of the widget, so a
    // caller must not keep using the returned pointer after closed is emitted.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    // Lets eventFilter see the window's resizes and refit the overlay and card.
    window->installEventFilter(this);

    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("organizerPreviewCard"));
    m_card->setStyleSheet(QStringLiteral("#organizerPreviewCard { background: #FFFFFF; border-radius: 18px; }"));
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(18, 14, 18, 14);
    column->setSpacing(10);

    // Header: play icon, file name, selection toggle, close.
    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *icon = new QLabel(m_card);
    icon->setPixmap(PcOrganizerGlyphs::icon(PcOrganizerGlyphs::Glyph::Play, QColor(0x0B, 0x1B, 0x3A), 22).pixmap(22, 22));
    header->addWidget(icon);
    auto *name = new QLabel(item.fileName(), m_card);
    name->setObjectName(QStringLiteral("organizerPreviewName"));
    name->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700; color: #0B1B3A;"));
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    header->addWidget(name, 1);
    m_select = new QPushButton(m_card);
    m_select->setObjectName(QStringLiteral("organizerPreviewSelect"));
    m_select->setCursor(Qt::PointingHandCursor);
    // Toggles through the controller and then re-reads the state instead of flipping a local flag,
    // so the button always shows the controller's view. With no controller, it simply stays
    // unselected.
    connect(m_select, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->_toggleItem(m_item.file);
        _refreshSelect();
    });
    header->addWidget(m_select);
    auto *close = new QToolButton(m_card);
    close->setObjectName(QStringLiteral("organizerPreviewClose"));
    close->setIcon(PcOrganizerGlyphs::icon(PcOrganizerGlyphs::Glyph::Close, QColor(0x0B, 0x1B, 0x3A), 20));
    close->setAutoRaise(true);
    close->setToolTip(QStringLiteral("닫기"));
    connect(close, &QToolButton::clicked, this, &PcOrganizerPreviewDialog::closeDialog);
    header->addWidget(close);
    column->addLayout(header);

    // The video with its spinner and failure text drawn over it.
    m_view = new TavloVideoFrameView(m_card);
    m_view->setObjectName(QStringLiteral("organizerPreviewVideo"));
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A layout on the view itself centres the spinner and the error text over the video frames.
    auto *overlay = new QVBoxLayout(m_view);
    overlay->setAlignment(Qt::AlignCenter);
    // The spinner is visible from the start until the player reports loaded, the first frame is
    // shown, or the file fails.
    m_spinner = new TavloSpinner(m_view, 44);
    m_spinner->setObjectName(QStringLiteral("organizerPreviewSpinner"));
    m_spinner->setColor(Qt::white);
    overlay->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_error = new QLabel(m_view);
    m_error->setObjectName(QStringLiteral("organizerPreviewError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #FFFFFF; font-size: 14px;"));
    m_error->hide();
    overlay->addWidget(m_error, 0, Qt::AlignCenter);
    column->addWidget(m_view, 1);

    // Desktop playback controls.
    auto *controls = new QHBoxLayout;
    m_playPause = new QToolButton(m_card);
    m_playPause->setObjectName(QStringLiteral("organizerPreviewPlayPause"));
    m_playPause->setAutoRaise(true);
    // The controls stay disabled until loaded, which also makes Space a no-op before then, since
    // keyPressEvent checks isEnabled.
    m_playPause->setEnabled(false);
    controls->addWidget(m_playPause);
    m_position = new QSlider(Qt::Horizontal, m_card);
    m_position->setObjectName(QStringLiteral("organizerPreviewPosition"));
    m_position->setEnabled(false);
    controls->addWidget(m_position, 1);
    m_time = new QLabel(m_card);
    m_time->setObjectName(QStringLiteral("organizerPreviewTime"));
    m_time->setStyleSheet(QStringLiteral("color: #5B6475;"));
    controls->addWidget(m_time);
    column->addLayout(controls);

    auto *footer = new QLabel(footerText(item), m_card);
    footer->setObjectName(QStringLiteral("organizerPreviewFooter"));
    footer->setStyleSheet(QStringLiteral("color: #5B6475; font-size: 12px;"));
    footer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    footer->setWordWrap(true);
    column->addWidget(footer);

    m_player = new TavloMediaPlayer(this);
    m_view->setVideoSink(m_player->videoSink());
    // Loading enables the controls and refreshes the time so that the now-known duration sets the
    // slider range.
    connect(m_player, &TavloMediaPlayer::loaded, this, [this] {
        m_spinner->hide();
        m_playPause->setEnabled(true);
        m_position->setEnabled(true);
        _refreshTime();
    });
    // Whichever comes first, loaded or the first drawn frame, hides the spinner.
    connect(m_view, &TavloVideoFrameView::frameShown, m_spinner, &QWidget::hide);
    connect(m_player, &TavloMediaPlayer::failed, this, &PcOrganizerPreviewDialog::_showFailure);
    connect(m_player, &TavloMediaPlayer::positionChanged, this, &PcOrganizerPreviewDialog::_refreshTime);
    connect(m_player, &TavloMediaPlayer::durationChanged, this, &PcOrganizerPreviewDialog::_refreshTime);
    connect(m_player, &TavloMediaPlayer::playingChanged, this, &PcOrganizerPreviewDialog::_refreshTime);
    connect(m_playPause, &QToolButton::clicked, this, [this] {
        if (m_player->isPlaying())
            m_player->pause();
        else
            m_player->play();
    });
    // sliderMoved fires only on user drags, so the setValue calls in _refreshTime never seek the
    // player back.
    connect(m_position, &QSlider::sliderMoved, this, [this](int value) { m_player->setPosition(value); });
    // The selection-change connection is made only when a controller exists at construction.
    if (m_controller)
        connect(m_controller, &PcMediaOrganizerController::changed, this, &PcOrganizerPreviewDialog::_refreshSelect);

    // Sets the select label, "0:00 / 0:00" and the card geometry before loading, then opens the
    // file and starts playing at once.
    _refreshSelect();
    _refreshTime();
    _fitCard();
    m_player->setSource(QUrl::fromLocalFile(item.file));
    m_player->play();
}

PcOrganizerPreviewDialog::~PcOrganizerPreviewDialog()
{
    // Releases the player when the overlay is deleted without going through closeDialog, for
    // example along with its window. The player is a child of this widget and still exists in this
    // body.
    if (m_player)
        m_player->release();
}

QString PcOrganizerPreviewDialog::selectText(bool selected)
{
    return selected ? QStringLiteral("선택됨") : QStringLiteral("업로드 선택");
}

QString PcOrganizerPreviewDialog::failureText(const QString &error)
{
    return QStringLiteral("영상을 열지 못했어요.\n") + error;
}

QString PcOrganizerPreviewDialog::footerText(const PcOrganizerItem &item)
{
    return item.folderLabel + QStringLiteral("  ·  ") + item.file;
}

void PcOrganizerPreviewDialog::closeDialog()
{
    // m_closed makes repeated closes, such as Escape followed by a click, do nothing after the
    // first.
    if (m_closed)
        return;
    m_closed = true;
    // The player is released and the sink detached before closed is emitted, so listeners see
    // playback already stopped. close() comes last, and nothing touches members after it.
    m_player->release();
    m_view->setVideoSink(nullptr);
    emit closed();
    close(); // deletes this (WA_DeleteOnClose)
}

void PcOrganizerPreviewDialog::_showFailure(const QString &error)
{
    // Clears the view so no stale frame sits under the error text. Disabling the controls also
    // stops Space from toggling playback.
    m_spinner->hide();
    m_view->clear();
    m_error->setText(failureText(error));
    m_error->show();
    m_playPause->setEnabled(false);
    m_position->setEnabled(false);
}

void PcOrganizerPreviewDialog::_refreshSelect()
{
    const bool selected = m_controller && m_controller->isSelected(m_item.file);
    m_select->setText(selectText(selected));
    m_select->setIcon(PcOrganizerGlyphs::icon(selected ? PcOrganizerGlyphs::Glyph::Check : PcOrganizerGlyphs::Glyph::Plus,
                                              selected ? QColor(Qt::white) : QColor(0x25, 0x63, 0xEB), 16));
    m_select->setStyleSheet(selected ? QStringLiteral("QPushButton { background: #2563EB; color: #FFFFFF; border: none;"
                                                      " border-radius: 16px; padding: 7px 14px; font-weight: 700; }")
                                     : QStringLiteral("QPushButton { background: #EEF3FF; color: #2563EB; border: none;"
                                                      " border-radius: 16px; padding: 7px 14px; font-weight: 700; }"));
}

void PcOrganizerPreviewDialog::_refreshTime()
{
    // Range and value are clamped to INT_MAX because the slider is int-based. While the user holds
    // the slider, playback ticks do not move it. For example, a duration of 95000 and a position
    // of 61000 show "1:01 / 1:35".
    const bool playing = m_player && m_player->isPlaying();
    m_playPause->setIcon(PcOrganizerGlyphs::icon(playing ? PcOrganizerGlyphs::Glyph::Pause : PcOrganizerGlyphs::Glyph::Play,
                                                 QColor(0x0B, 0x1B, 0x3A), 20));
    m_playPause->setToolTip(playing ? QStringLiteral("일시정지") : QStringLiteral("재생"));
    const qint64 length = m_player ? m_player->duration() : 0;
    const qint64 position = m_player ? m_player->position() : 0;
    m_position->setRange(0, int(qMin<qint64>(length, INT_MAX)));
    if (!m_position->isSliderDown())
        m_position->setValue(int(qMin<qint64>(position, INT_MAX)));
    m_time->setText(clockText(position) + QStringLiteral(" / ") + clockText(length));
}

void PcOrganizerPreviewDialog::_fitCard()
{
    QWidget *window = parentWidget();
    if (!window)
        return;
    setGeometry(window->rect());
    // The card is the window minus a 48-pixel margin, kept between 320x240 and kMaxWidth x
    // kMaxHeight. A 1000x700 window gives a 952x652 card at (24, 24). A 200-wide window still
    // gives 320, at x = -60, so the card reaches past both edges.
    const int width = qMin(kMaxWidth, qMax(320, window->width() - 48));
    const int height = qMin(kMaxHeight, qMax(240, window->height() - 48));
    m_card->setGeometry((window->width() - width) / 2, (window->height() - height) / 2, width, height);
}

void PcOrganizerPreviewDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // kDimOpacity 0.72 times 255 is 183.6, which rounds to an alpha of 184.
    painter.fillRect(rect(), QColor(0, 0, 0, int(std::lround(kDimOpacity * 255))));
}

bool PcOrganizerPreviewDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Only the parent window's resizes matter here, and every event is still passed on unchanged.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _fitCard();
    return QWidget::eventFilter(watched, event);
}

void PcOrganizerPreviewDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        closeDialog();
        return;
    }
    // Space presses the play/pause button only once it is enabled. Other keys go to the base
    // class.
    if (event->key() == Qt::Key_Space && m_playPause->isEnabled()) {
        m_playPause->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PcOrganizerPreviewDialog::mousePressEvent(QMouseEvent *event)
{
    // A click on the dimmed window outside the card closes the preview.
    if (!m_card->geometry().contains(event->position().toPoint()))
        closeDialog();
}
