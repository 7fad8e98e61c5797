#include "ui/tavlo_media_player.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QVideoSink>

#include <cstdlib>

namespace {

// Qt 6.4's GStreamer backend ignores a seek made while a file is loading (playback starts from the
// beginning) and fails a sound-only file with "Internal data stream error" when no audio output is
// attached; its FFmpeg backend handles both, plays the storage pipeline's HLS masters and MP4s, and
// runs without a display. It must be chosen before Qt Multimedia first starts, so this runs when
// the library loads; an explicit QT_MEDIA_BACKEND still wins.
void chooseMediaBackend()
{
#if defined(Q_OS_LINUX)
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
#endif
}
Q_CONSTRUCTOR_FUNCTION(chooseMediaBackend)

constexpr int kClockTickMs = 40;

// Qt 6.4's FFmpeg backend hands a local file's percent-encoded URL to FFmpeg, which then cannot open
// any path with spaces or Hangul ("Could not open file"); such files are given to it as an open
// QFile instead. Playlists stay URLs: their segments are found relative to them.
bool readsThroughDevice(const QUrl &source)
{
    if (!source.isLocalFile() || qgetenv("QT_MEDIA_BACKEND") != "ffmpeg")
        return false;
    return !source.toLocalFile().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
}

} // namespace

TavloMediaPlayer::TavloMediaPlayer(QObject *parent, Audio audio)
    : QObject(parent)
    , m_audio(audio)
    , m_sink(new QVideoSink(this))
{
    m_clockTick.setInterval(kClockTickMs);
    connect(&m_clockTick, &QTimer::timeout, this, &TavloMediaPlayer::_onClockTick);
}

TavloMediaPlayer::~TavloMediaPlayer()
{
    release();
}

void TavloMediaPlayer::_createPlayer()
{
    if (m_player)
        return;
    m_player = new QMediaPlayer(this);
    m_player->setVideoSink(m_sink);
    // Without an output device the player's own clock paces playback; attaching an output to a
    // machine that has none makes some backends stall or fail the whole pipeline.
    if (m_audio == Audio::System && !QMediaDevices::audioOutputs().isEmpty()) {
        m_audioOutput = new QAudioOutput(m_player);
        m_audioOutput->setMuted(m_muted);
        m_audioOutput->setVolume(m_volume);
        m_player->setAudioOutput(m_audioOutput);
    }
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &TavloMediaPlayer::_onStatus);
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &text) {
        if (error == QMediaPlayer::NoError)
            return;
        m_errorString = text.isEmpty() ? QStringLiteral("media error %1").arg(int(error)) : text;
        _fail();
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        if (!m_clockDriven)
            emit positionChanged(position);
    });
    connect(m_player, &QMediaPlayer::hasVideoChanged, this, [this] { _updateClockDriven(); });
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 length) {
        if (m_loaded && length > 0)
            _applyPendingSeek();
        emit durationChanged(length);
    });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        if (!m_clockDriven)
            emit playingChanged(state == QMediaPlayer::PlayingState);
    });
}

void TavloMediaPlayer::setSource(const QUrl &source)
{
    // A backend may still be reading the previous file on its own thread: retire that player with
    // its file instead of pulling the file from under it.
    if (m_file)
        release();
    _createPlayer();
    m_source = source;
    m_errorString.clear();
    m_loaded = false;
    m_pendingSeek = -1;
    m_playWanted = false;
    m_clockDriven = false;
    m_failed = false;
    _setClock(0, false);
    delete m_file;
    m_file = nullptr;
    if (readsThroughDevice(source)) {
        m_file = new QFile(source.toLocalFile(), this);
        if (!m_file->open(QIODevice::ReadOnly)) {
            const QString error = QStringLiteral("Could not open file: ") + m_file->errorString();
            m_player->setSource(QUrl());
            // Reported from the event loop, as a backend would, unless another source came first.
            QMetaObject::invokeMethod(
                this,
                [this, source, error] {
                    if (m_source != source || m_failed)
                        return;
                    m_errorString = error;
                    _fail();
                },
                Qt::QueuedConnection);
            return;
        }
        m_player->setSourceDevice(m_file, source);
    } else {
        m_player->setSource(source);
    }
    // Some backends report an unreadable source synchronously, before anyone could listen.
    _onStatus();
}

void TavloMediaPlayer::_onStatus()
{
    if (!m_player)
        return;
    const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
    // A failed source stays failed: some backends move on to a buffered status afterwards.
    if (m_failed)
        return;
    switch (status) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
        if (!m_loaded) {
            m_loaded = true;
            _updateClockDriven();
            _applyPendingSeek();
            if (m_playWanted)
                play();
            emit loaded();
        }
        break;
    case QMediaPlayer::EndOfMedia:
        if (!m_clockDriven)
            emit finished();
        break;
    case QMediaPlayer::InvalidMedia:
        m_errorString = m_player->errorString().isEmpty() ? QStringLiteral("invalid media") : m_player->errorString();
        _fail();
        break;
    default:
        break;
    }
}

void TavloMediaPlayer::_applyPendingSeek()
{
    if (m_pendingSeek < 0 || !m_player)
        return;
    // A length still unknown (Qt 6.4 reports none for HLS) would clamp the seek; it waits for one.
    if (m_player->duration() <= 0)
        return;
    const qint64 target = m_pendingSeek;
    m_pendingSeek = -1;
    m_player->setPosition(target);
    if (m_clockDriven)
        _setClock(target, m_clockRunning);
}

void TavloMediaPlayer::play()
{
    if (!m_player || m_failed)
        return;
    m_playWanted = true;
    if (m_clockDriven) {
        if (!m_clockRunning) {
            _setClock(_clockPosition(), true);
            emit playingChanged(true);
        }
        return;
    }
    // A seek held for loading goes first (the status handler calls play() again once loaded), so
    // playback starts at the asked position.
    if (m_loaded || m_pendingSeek < 0)
        m_player->play();
}

void TavloMediaPlayer::pause()
{
    m_playWanted = false;
    if (m_clockDriven && m_clockRunning) {
        _setClock(_clockPosition(), false);
        emit playingChanged(false);
    }
    if (m_player)
        m_player->pause();
}

void TavloMediaPlayer::stop()
{
    m_playWanted = false;
    if (m_clockDriven) {
        const bool wasRunning = m_clockRunning;
        _setClock(0, false);
        emit positionChanged(0);
        if (wasRunning)
            emit playingChanged(false);
    }
    if (m_player)
        m_player->stop();
}

void TavloMediaPlayer::setPosition(qint64 milliseconds)
{
    const qint64 target = qMax<qint64>(0, milliseconds);
    if (m_player && m_loaded) {
        m_player->setPosition(target);
        if (m_clockDriven) {
            _setClock(target, m_clockRunning);
            emit positionChanged(_clockPosition());
        }
        return;
    }
    m_pendingSeek = target;
}

qint64 TavloMediaPlayer::position() const
{
    if (m_clockDriven)
        return _clockPosition();
    return m_player ? m_player->position() : 0;
}

qint64 TavloMediaPlayer::duration() const
{
    return m_player ? m_player->duration() : 0;
}

bool TavloMediaPlayer::isPlaying() const
{
    if (m_clockDriven)
        return m_clockRunning;
    return m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
}

void TavloMediaPlayer::setMuted(bool muted)
{
    m_muted = muted;
    if (m_audioOutput)
        m_audioOutput->setMuted(muted);
}

void TavloMediaPlayer::setVolume(float volume)
{
    m_volume = volume;
    if (m_audioOutput)
        m_audioOutput->setVolume(volume);
}

void TavloMediaPlayer::release()
{
    m_clockDriven = false;
    _setClock(0, false);
    m_loaded = false;
    m_playWanted = false;
    m_pendingSeek = -1;
    if (!m_player)
        return;
    QMediaPlayer *player = m_player;
    m_player = nullptr;
    m_audioOutput = nullptr;
    player->disconnect(this);
    player->stop();
    player->setVideoSink(nullptr);
    player->setSource(QUrl());
    // This may run inside one of the player's own signals.
    player->deleteLater();
    if (m_file) {
        m_file->close();
        m_file->deleteLater();
        m_file = nullptr;
    }
}

void TavloMediaPlayer::_fail()
{
    if (m_failed)
        return;
    m_failed = true;
    m_loaded = false;
    m_playWanted = false;
    m_clockDriven = false;
    _setClock(0, false);
    if (m_player)
        m_player->stop();
    emit failed(m_errorString);
}

void TavloMediaPlayer::_updateClockDriven()
{
    const bool driven = m_player && m_loaded && !m_audioOutput && !m_player->hasVideo();
    if (driven == m_clockDriven)
        return;
    m_clockDriven = driven;
    if (driven)
        _setClock(m_player->position(), m_playWanted);
    else
        _setClock(0, false);
}

qint64 TavloMediaPlayer::_clockPosition() const
{
    qint64 position = m_clockBase + (m_clockRunning ? m_clock.elapsed() : 0);
    const qint64 length = m_player ? m_player->duration() : 0;
    if (length > 0)
        position = qMin(position, length);
    return position;
}

void TavloMediaPlayer::_setClock(qint64 position, bool running)
{
    m_clockBase = qMax<qint64>(0, position);
    m_clockRunning = running;
    if (running) {
        m_clock.start();
        m_clockTick.start();
    } else {
        m_clockTick.stop();
    }
}

void TavloMediaPlayer::_onClockTick()
{
    const qint64 position = _clockPosition();
    emit positionChanged(position);
    const qint64 length = m_player ? m_player->duration() : 0;
    if (length > 0 && position >= length) {
        _setClock(length, false);
        m_playWanted = false;
        emit playingChanged(false);
        emit finished();
    }
}
