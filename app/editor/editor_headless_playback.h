#pragma once

#include "editor/editor_playback.h"

// Playback without players, for commands and tests: every open and seek lands at once and nothing
// advances by itself, so the position is the last seek (or the last open). Volumes are remembered
// so callers can check what a real player would have been told.
class EditorHeadlessPlayback : public EditorPlayback
{
public:
    explicit EditorHeadlessPlayback(EditorProject &project);

    // The last seek's target (kept inside the project) until an open from outside a seek moves the
    // player elsewhere; then as for any playback.
    double _projectPositionMs() const override;
    QCoro::Task<void> _seekProjectMs(double t, std::optional<qint64> requestId = std::nullopt) override;
    QCoro::Task<void> _toggleProjectPlay() override;
    void _pauseProject() override;
    QCoro::Task<void> _openVisualAtIndex(int index, bool autoplay, std::optional<double> localMs = std::nullopt,
                                         bool updateSelection = false) override;
    QCoro::Task<void> _openMusicAtIndex(int index, bool autoplay, double position = 0) override;

    void _setVisualVolume(int volume) override { m_visualVolume = volume; }
    void _setMusicVolume(int volume) override { m_musicVolume = volume; }
    void _seekVisualPlayer(double localMs) override;
    void _pauseVisualPlayer() override { m_state.visualPlaying = false; }
    void _pauseMusicPlayer() override { m_state.musicPlaying = false; }
    void _resetVisualPlayer() override;
    void _resetMusicPlayer() override;

    int visualVolume() const { return m_visualVolume; }
    int musicVolume() const { return m_musicVolume; }
    // How many times a song or a clip was opened (tests see whether an operation reopened).
    int musicOpenCount() const { return m_musicOpens; }
    int visualOpenCount() const { return m_visualOpens; }

private:
    std::optional<double> m_lastSeekMs;
    bool m_seeking = false;
    int m_visualVolume = 100;
    int m_musicVolume = 100;
    int m_musicOpens = 0;
    int m_visualOpens = 0;
};
