#pragma once

#include "editor/editor_playback.h"
#include "ui/tavlo_media_player.h"

#include <QObject>

#include <optional>

// The preview's playback on two real players from the one media helper: a visual player whose
// frames the preview draws from its video sink, and a music player that is the clock whenever the
// project has music. The guards keep it consistent while players report asynchronously: only the
// newest visual open finishes, music opens never overlap, and an older timeline seek stops once a
// newer one started.
class EditorQtPlayback : public QObject, public EditorPlayback
{
    Q_OBJECT
public:
    explicit EditorQtPlayback(EditorProject &project, TavloMediaPlayer::Audio audio = TavloMediaPlayer::Audio::System,
                              QObject *parent = nullptr);
    ~EditorQtPlayback() override;

    TavloMediaPlayer &visualPlayer() const { return *m_visual; }
    TavloMediaPlayer &musicPlayer() const { return *m_music; }
    // The volumes last given to the players (0 or 100).
    int visualVolume() const { return m_visualVolume; }
    int musicVolume() const { return m_musicVolume; }

    // The playhead; after a seek without music it stays where the seek put it until play or an
    // open moves it, as the selected clip alone may not cover that time.
    double _projectPositionMs() const override;
    QCoro::Task<void> _seekProjectMs(double t, std::optional<qint64> requestId = std::nullopt) override;
    QCoro::Task<void> _toggleProjectPlay() override;
    void _pauseProject() override;
    QCoro::Task<void> _openVisualAtIndex(int index, bool autoplay, std::optional<double> localMs = std::nullopt,
                                         bool updateSelection = false) override;
    QCoro::Task<void> _openMusicAtIndex(int index, bool autoplay, double position = 0) override;

    void _setVisualVolume(int volume) override;
    void _setMusicVolume(int volume) override;
    void _seekVisualPlayer(double localMs) override;
    void _pauseVisualPlayer() override;
    void _pauseMusicPlayer() override;
    void _resetVisualPlayer() override;
    void _resetMusicPlayer() override;

    // Following the music: the visuals at project time t while the project plays.
    void _syncVisualToMusic(double t);
    // The current song's end opens the next one, or ends playback after the last.
    void _handleMusicBoundary();
    // Without music: a video's end opens the next clip on its row, or ends playback.
    void _handleVisualBoundary();
    // Photos shown one after another in list order, in steps of at most 100 ms.
    QCoro::Task<void> _playImageOnlySequence();

    static constexpr int kVisualOpenStepMs = 8;
    static constexpr int kMusicOpenStepMs = 5;
    static constexpr int kPhotoStepMs = 100;
    static constexpr double kDriftMs = 180;
    static constexpr double kVisualEndMarginMs = 20;
    static constexpr double kVisualBoundaryMs = 90;
    // How long an open waits for the media to load before it gives up.
    static constexpr int kLoadLimitMs = 10000;

signals:
    // The playback state or a player's position changed: redraw.
    void changed();

private:
    QCoro::Task<void> _sleep(int milliseconds);
    // Puts the file into the player (kept when it is already there) and waits until it is loaded;
    // false when it cannot be played.
    QCoro::Task<bool> _load(TavloMediaPlayer &player, const QString &file);
    void _onMusicPosition(qint64 position);
    void _onVisualPosition(qint64 position);
    void _startPhotoSequence();
    double _clampToProject(double t) const;

    TavloMediaPlayer *m_visual;
    TavloMediaPlayer *m_music;
    int m_visualVolume = 100;
    int m_musicVolume = 100;
    bool m_photoSequenceRunning = false;
    int m_openingVisual = -1;
    std::optional<double> m_lastSeekMs;
    bool m_seeking = false;
};
