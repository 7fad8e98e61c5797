#pragma once

#include "editor/editor_inspector_ranges.h"
#include "editor/text_clip.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

class EditorController;

// The lyrics side of the "가사·텍스트" page: placing pasted lyrics on the timeline and the live sync
// mode, where each Enter stamps the next line at the playhead. Works on the controller's project
// and playback and shows its toasts through it.
class EditorLyricsEditor : public QObject
{
    Q_OBJECT
public:
    explicit EditorLyricsEditor(EditorController &controller, QObject *parent = nullptr);

    bool syncActive() const { return m_syncActive; }
    int nextSyncLine() const { return m_nextSyncLine; }

    // "자동 배치": replaces every text with the lines of the lyrics input; false (with a toast) when
    // there is nothing to place.
    bool _applyLyricsFromInput();

    // --- Live sync.
    QCoro::Task<void> _startLyricSync();
    void _stampNextLyric();
    void _finishLyricSync();
    void _cancelLyricSync();

    // What the page shows in place of the start button while sync is on.
    struct SyncPanel
    {
        bool active = false;
        QString startButton;   // shown while sync is off
        QString status;        // "다음 가사 2/8\n..." or "모든 가사 시작점을 찍었습니다."
        QString stampButton;
        QString cancelButton;
        QString finishButton;
    };
    SyncPanel _syncPanel() const;

    // The text inspector's "시작 시간" and "끝 시간" sliders, in seconds.
    static EditorSliderRange _startSecondsRange(const TextClip &text, double projectDurationMs);
    static EditorSliderRange _endSecondsRange(const TextClip &text, double projectDurationMs);

    static constexpr double kStampedLineMs = 1200;
    static constexpr double kEarlierLineMinimumMs = 300;
    static constexpr double kLastLineMinimumMs = 700;

signals:
    void syncChanged();

private:
    // Sync off: the lines still waiting for a stamp go, and so does the selection of texts that no
    // longer exist.
    void _endSync(const QString &toast);

    EditorController &m_controller;
    bool m_syncActive = false;
    int m_nextSyncLine = 0;
};
