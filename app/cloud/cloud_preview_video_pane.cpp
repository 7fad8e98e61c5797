/*
 * Builds the preview's video surface and its controls. A frame view fed from the player's video
 * sink fills the pane, a spinner sits centred while waiting, and a control bar covers the bottom
 * kControlBarHeight pixels. The seek badge paints itself from the pane's m_flashLabel,
 * m_flashSeconds and m_flashOpacity fields. setPlayer routes the player's position, duration,
 * state and load signals to _refresh, which rebuilds every icon, tooltip, range and time text from
 * the player each time. The back and forward buttons and presses on the picture only emit signals,
 * so the receiver does the seeking and click handling. showSeekFlash fades the badge in, a
 * single-shot timer starts the fade out, and the fade's end hides it unless a newer flash began.
 */
#include "cloud/cloud_preview_video_pane.h"

#include "cloud/cloud_preview_glyphs.h"
#include "cloud/cloud_preview_rules.h"
#include "ui/tavlo_glyphs.h"
#include "ui/tavlo_media_player.h"
#include "ui/tavlo_spinner.h"
#include "ui/tavlo_video_frame_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

// The "10초 뒤로" / "10초 앞으로" badge in the centre of the picture; never takes pointer input.
class CloudSeekFlash : public QWidget
{
public:
    explicit CloudSeekFlash(CloudPreviewVideoPane *pane)
        : QWidget(pane)
        , m_pane(pane)
    {
        setObjectName(QStringLiteral("cloudPreviewSeekFlash"));
        // The badge sits over the frame view, so presses must fall through to the view, whose
        // events eventFilter forwards.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFixedSize(150, 104);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // m_flashOpacity is moved by the pane's fade animation, which calls update() on each step,
        // so every repaint uses the current fade level.
        painter.setOpacity(m_pane->m_flashOpacity);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 160));
        painter.drawRoundedRect(box, 18, 18);
        // A negative second count draws the replay glyph; zero or positive draws the forward
        // glyph, matching seekFlashLabel's split.
        CloudPreviewGlyphs::paint(painter,
                                  m_pane->m_flashSeconds < 0 ? CloudPreviewGlyphs::Glyph::Replay10
                                                             : CloudPreviewGlyphs::Glyph::Forward10,
                                  QRectF(box.center().x() - 22, box.top() + 12, 44, 44), Qt::white);
        QFont font = painter.font();
        font.setPixelSize(15);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // The label occupies the strip under the 44 px glyph, 62 px from the top of the inset box.
        painter.drawText(QRectF(box.left(), box.top() + 62, box.width(), 28), Qt::AlignCenter, m_pane->m_flashLabel);
    }

private:
    CloudPreviewVideoPane *m_pane;
};

namespace {

// Shared look for the bar's tool buttons; NoFocus keeps a click from taking keyboard focus away
// from the dialog.
QToolButton *barButton(QWidget *parent, const QString &name, const QString &tip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(24, 24));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 16px; padding: 4px; }"
                                         " QToolButton:hover { background: rgba(255,255,255,0.16); }"));
    return button;
}

} // namespace

CloudPreviewVideoPane::CloudPreviewVideoPane(QWidget *parent)
    : QWidget(parent)
    , m_view(new TavloVideoFrameView(this))
    , m_spinner(new TavloSpinner(this, 44))
    , m_flash(new CloudSeekFlash(this))
    , m_bar(new QWidget(this))
{
    setObjectName(QStringLiteral("cloudPreviewVideoPane"));
    m_view->setObjectName(QStringLiteral("cloudPreviewVideo"));
    // Lets eventFilter see presses on the picture without subclassing the frame view.
    m_view->installEventFilter(this);
    m_spinner->setObjectName(QStringLiteral("cloudPreviewVideoSpinner"));
    m_spinner->setColor(Qt::white);
    // The spinner covers the centre of the picture; passing clicks through keeps play toggling
    // working while a source loads.
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_bar->setObjectName(QStringLiteral("cloudPreviewControlBar"));
    m_bar->setAttribute(Qt::WA_StyledBackground);
    m_bar->setStyleSheet(QStringLiteral("#cloudPreviewControlBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
                                        " stop:0 rgba(0,0,0,0), stop:1 rgba(0,0,0,0.72)); }"
                                        " QLabel { color: #FFFFFF; font-size: 12px; }"));
    auto *column = new QVBoxLayout(m_bar);
    column->setContentsMargins(12, 2, 12, 4);
    column->setSpacing(0);
    m_position = new QSlider(Qt::Horizontal, m_bar);
    m_position->setObjectName(QStringLiteral("cloudPreviewSeekBar"));
    m_position->setFocusPolicy(Qt::NoFocus);
    m_position->setFixedHeight(16);
    column->addWidget(m_position);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    m_back = barButton(m_bar, QStringLiteral("cloudPreviewBack10"), QStringLiteral("10초 뒤로"));
    m_back->setIcon(CloudPreviewGlyphs::icon(CloudPreviewGlyphs::Glyph::Replay10, Qt::white));
    m_playPause = barButton(m_bar, QStringLiteral("cloudPreviewPlayPause"), QStringLiteral("재생"));
    m_forward = barButton(m_bar, QStringLiteral("cloudPreviewForward10"), QStringLiteral("10초 앞으로"));
    m_forward->setIcon(CloudPreviewGlyphs::icon(CloudPreviewGlyphs::Glyph::Forward10, Qt::white));
    m_volume = barButton(m_bar, QStringLiteral("cloudPreviewVolume"), QStringLiteral("음소거"));
    m_volumeSlider = new QSlider(Qt::Horizontal, m_bar);
    m_volumeSlider->setObjectName(QStringLiteral("cloudPreviewVolumeSlider"));
    m_volumeSlider->setFocusPolicy(Qt::NoFocus);
    m_volumeSlider->setRange(0, 100);
    m_volumeSlider->setValue(100);
    m_volumeSlider->setFixedWidth(84);
    m_time = new QLabel(m_bar);
    m_time->setObjectName(QStringLiteral("cloudPreviewTime"));
    m_fullScreen = barButton(m_bar, QStringLiteral("cloudPreviewFullScreen"), QStringLiteral("전체 화면"));
    row->addWidget(m_back);
    row->addWidget(m_playPause);
    row->addWidget(m_forward);
    row->addWidget(m_volume);
    row->addWidget(m_volumeSlider);
    row->addSpacing(8);
    row->addWidget(m_time);
    row->addStretch(1);
    row->addWidget(m_fullScreen);
    column->addLayout(row);
    // barButton sets no icon, so this gives the full-screen button its starting icon and tooltip.
    setFullScreenShown(false);

    // Emits only; the pane never moves the player itself, so whoever handles seekRequested decides
    // the target and shows the flash.
    connect(m_back, &QToolButton::clicked, this, [this] { emit seekRequested(-10); });
    connect(m_forward, &QToolButton::clicked, this, [this] { emit seekRequested(10); });
    connect(m_fullScreen, &QToolButton::clicked, this, &CloudPreviewVideoPane::fullScreenRequested);
    // Toggles from the player's current state; with no player the button does nothing.
    connect(m_playPause, &QToolButton::clicked, this, [this] {
        if (!m_player)
            return;
        if (m_player->isPlaying())
            m_player->pause();
        else
            m_player->play();
    });
    connect(m_volume, &QToolButton::clicked, this, [this] {
        if (!m_player)
            return;
        // The value is the new mute state: an unmuted output gives true (mute), a muted one gives
        // false (unmute); no player or no audio output also gives true.
        const bool muted = !m_player->player() || !m_player->player()->audioOutput() ||
                           !m_player->player()->audioOutput()->isMuted();
        m_player->setMuted(muted);
        // No mute-changed signal is connected, so the icon is refreshed by hand.
        _refresh();
    });
    // Maps the 0–100 slider onto the player's 0.0–1.0 volume, e.g. 35 becomes 0.35.
    connect(m_volumeSlider, &QSlider::valueChanged, this, [this](int value) {
        if (m_player)
            m_player->setVolume(float(value) / 100.0f);
    });
    // sliderMoved fires only for user drags, not for _refresh's setValue, so position updates
    // never seek back into the player; the value is in milliseconds because _refresh sets the
    // range to the duration.
    connect(m_position, &QSlider::sliderMoved, this, [this](int value) {
        if (m_player)
            m_player->setPosition(value);
    });
    // The first painted frame ends the wait.
    connect(m_view, &TavloVideoFrameView::frameShown, this, [this] { setWaiting(false); });

    m_flashTimer.setSingleShot(true);
    m_flashTimer.setInterval(CloudPreviewRules::kSeekFlashMs);
    // After 720 ms the badge fades from wherever its opacity is to 0; m_flashShown is cleared
    // first so the fade's end may hide it.
    connect(&m_flashTimer, &QTimer::timeout, this, [this] {
        m_flashShown = false;
        m_flashFade.stop();
        m_flashFade.setStartValue(m_flashOpacity);
        m_flashFade.setEndValue(0.0);
        m_flashFade.start();
    });
    m_flashFade.setDuration(CloudPreviewRules::kSeekFlashFadeMs);
    connect(&m_flashFade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_flashOpacity = value.toReal();
        m_flash->update();
    });
    // A showSeekFlash during the fade-out sets m_flashShown again, so the badge stays up.
    connect(&m_flashFade, &QVariantAnimation::finished, this, [this] {
        if (!m_flashShown)
            m_flash->hide();
    });
    // With no player yet this shows the play icon, disabled volume controls, a disabled seek bar
    // and "0:00".
    _refresh();
}

// Negative input counts as 0. From one hour the hours lead and minutes are padded: 3725000 ms
// gives "1:02:05"; below it minutes are unpadded: 65000 ms gives "1:05".
QString CloudPreviewVideoPane::clockText(qint64 milliseconds)
{
    const qint64 seconds = qMax<qint64>(0, milliseconds) / 1000;
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void CloudPreviewVideoPane::setPlayer(TavloMediaPlayer *player)
{
    // Returning early keeps the signal connections below from being made twice.
    if (m_player == player)
        return;
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_player = player;
    m_view->setVideoSink(player ? player->videoSink() : nullptr);
    if (player) {
        connect(player, &TavloMediaPlayer::positionChanged, this, &CloudPreviewVideoPane::_refresh);
        connect(player, &TavloMediaPlayer::durationChanged, this, &CloudPreviewVideoPane::_refresh);
        connect(player, &TavloMediaPlayer::playingChanged, this, &CloudPreviewVideoPane::_refresh);
        connect(player, &TavloMediaPlayer::loaded, this, &CloudPreviewVideoPane::_refresh);
        // A failed source never shows a frame, so the spinner is hidden here instead of waiting
        // for frameShown.
        connect(player, &TavloMediaPlayer::failed, this, [this] { setWaiting(false); });
    }
    _refresh();
}

void CloudPreviewVideoPane::setWaiting(bool waiting)
{
    m_spinner->setVisible(waiting);
    if (waiting)
        m_spinner->raise();
}

bool CloudPreviewVideoPane::isWaiting() const
{
    // Asks relative to the pane, so the answer reflects setWaiting even while the pane or the
    // dialog is hidden.
    return m_spinner->isVisibleTo(const_cast<CloudPreviewVideoPane *>(this));
}

void CloudPreviewVideoPane::_refresh()
{
    const bool playing = m_player && m_player->isPlaying();
    m_playPause->setIcon(TavloGlyphs::icon(playing ? TavloGlyphs::Glyph::Pause : TavloGlyphs::Glyph::Play, Qt::white, 24));
    m_playPause->setToolTip(playing ? QStringLiteral("일시정지") : QStringLiteral("재생"));
    // Without an audio output there is nothing the volume could change.
    const bool audio = m_player && m_player->hasAudioOutput();
    m_volume->setEnabled(audio);
    m_volumeSlider->setEnabled(audio);
    // hasAudioOutput() is checked first, so the output pointer is only read when audio is present.
    const bool muted = audio && m_player->player()->audioOutput() && m_player->player()->audioOutput()->isMuted();
    m_volume->setIcon(CloudPreviewGlyphs::icon(audio && !muted ? CloudPreviewGlyphs::Glyph::Volume
                                                              : CloudPreviewGlyphs::Glyph::VolumeOff,
                                               Qt::white));
    const qint64 length = m_player ? m_player->duration() : 0;
    const qint64 position = m_player ? m_player->position() : 0;
    m_position->setEnabled(length > 0);
    // QSlider takes int; the duration is clamped into 0..INT_MAX. An unknown duration (0) gives a
    // 0..0 range and the slider is disabled above.
    m_position->setRange(0, int(qMin<qint64>(qMax<qint64>(length, 0), INT_MAX)));
    // While the user holds the handle, playback updates would yank it back to the playing
    // position.
    if (!m_position->isSliderDown())
        m_position->setValue(int(qMin<qint64>(position, INT_MAX)));
    // A known length gives e.g. "1:05 / 3:20"; with an unknown length only the position is shown.
    m_time->setText(length > 0 ? clockText(position) + QStringLiteral(" / ") + clockText(length) : clockText(position));
}

void CloudPreviewVideoPane::setFullScreenShown(bool fullScreen)
{
    m_fullScreen->setIcon(TavloGlyphs::icon(fullScreen ? TavloGlyphs::Glyph::ExitFullScreen : TavloGlyphs::Glyph::FullScreen,
                                            Qt::white, 24));
    m_fullScreen->setToolTip(fullScreen ? QStringLiteral("전체 화면 끝내기") : QStringLiteral("전체 화면"));
}

void CloudPreviewVideoPane::showSeekFlash(int seconds)
{
    m_flashSeconds = seconds;
    m_flashLabel = CloudPreviewRules::seekFlashLabel(seconds);
    m_flashShown = true;
    // Restarting the timer means a quick second seek keeps the badge up for a full 720 ms from the
    // latest seek.
    m_flashTimer.start();
    m_flashFade.stop();
    // Fading in from the current opacity lets a badge that was fading out return without a jump.
    m_flashFade.setStartValue(m_flashOpacity);
    m_flashFade.setEndValue(1.0);
    m_flash->show();
    m_flash->raise();
    m_flashFade.start();
    m_flash->update();
}

void CloudPreviewVideoPane::stopTimers()
{
    // Hides at once instead of fading; m_flashShown is cleared so a later fade end has nothing to
    // undo.
    m_flashTimer.stop();
    m_flashFade.stop();
    m_flashShown = false;
    m_flash->hide();
}

void CloudPreviewVideoPane::_layout()
{
    m_view->setGeometry(rect());
    // The bar overlays the picture rather than shrinking it, and raise() keeps it above the view.
    m_bar->setGeometry(0, height() - kControlBarHeight, width(), kControlBarHeight);
    m_bar->raise();
    m_spinner->adjustSize();
    // Both the spinner and the badge are centred on the whole pane, including the area under the
    // bar.
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    m_flash->move((width() - m_flash->width()) / 2, (height() - m_flash->height()) / 2);
}

void CloudPreviewVideoPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _layout();
}

bool CloudPreviewVideoPane::eventFilter(QObject *watched, QEvent *event)
{
    // Double-click events are forwarded as presses too, so a click rule receiving videoPressed
    // sees both presses of a double click.
    if (watched == m_view &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick))
        emit videoPressed(static_cast<QMouseEvent *>(event));
    // The event is not consumed, so the frame view still receives it.
    return QWidget::eventFilter(watched, event);
}
