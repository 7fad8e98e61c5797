#pragma once

#include <QAudioOutput>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QFile;
class QVideoSink;

// The one way every preview of the program plays media (local files, MP4 and HLS over HTTP).
// It owns a QMediaPlayer that renders into its own QVideoSink (draw it with TavloVideoFrameView),
// attaches a QAudioOutput only when the machine has an audio output (the player's clock drives
// playback either way), and holds a seek asked for before the media is loaded until it is.
class TavloMediaPlayer : public QObject
{
    Q_OBJECT
public:
    enum class Audio { System, Silent };

    // Audio::Silent never attaches an audio output, as on a machine without one.
    explicit TavloMediaPlayer(QObject *parent = nullptr, Audio audio = Audio::System);
    ~TavloMediaPlayer() override;

    void setSource(const QUrl &source);
    QUrl source() const { return m_source; }

    void play();
    void pause();
    void stop();
    // Before the media is loaded the position is kept and applied once it is.
    void setPosition(qint64 milliseconds);
    qint64 position() const;
    qint64 duration() const;
    bool isPlaying() const;
    bool isLoaded() const { return m_loaded; }
    bool hasFailed() const { return m_failed; }
    qint64 pendingSeek() const { return m_pendingSeek; }

    void setMuted(bool muted);
    void setVolume(float volume);
    bool hasAudioOutput() const { return m_audioOutput != nullptr; }
    // The position comes from the helper's own clock (sound without picture or output device).
    bool isClockDriven() const { return m_clockDriven; }

    // Stops and frees the decoder; the object stays usable for a new source.
    void release();

    QMediaPlayer *player() const { return m_player; }
    QVideoSink *videoSink() const { return m_sink; }
    QString errorString() const { return m_errorString; }

signals:
    // The media opened (its first status of loaded or buffered).
    void loaded();
    // The media cannot be played; the player's message.
    void failed(const QString &message);
    void positionChanged(qint64 milliseconds);
    void durationChanged(qint64 milliseconds);
    void playingChanged(bool playing);
    // The end of the media was reached.
    void finished();

private:
    void _createPlayer();
    void _onStatus();
    void _applyPendingSeek();
    void _updateClockDriven();
    void _fail();
    qint64 _clockPosition() const;
    void _setClock(qint64 position, bool running);
    void _onClockTick();

    Audio m_audio;
    QPointer<QMediaPlayer> m_player;
    QPointer<QAudioOutput> m_audioOutput;
    QVideoSink *m_sink;
    QFile *m_file = nullptr; // the source, when it is read through a device
    QUrl m_source;
    QString m_errorString;
    qint64 m_pendingSeek = -1;
    bool m_loaded = false;
    bool m_playWanted = false;
    bool m_muted = false;
    float m_volume = 1.0f;
    bool m_clockDriven = false;
    bool m_failed = false;
    bool m_clockRunning = false;
    qint64 m_clockBase = 0;
    QElapsedTimer m_clock;
    QTimer m_clockTick;
};
