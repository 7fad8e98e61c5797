#pragma once

#include "editor/editor_beat_analyzer.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

class EditorController;

// The "AI 뮤직비디오" panel without its dialog: analyses the first song, stores the storyboard in
// the project, lays the project out along it, and gives the panel's texts and cards as data.
class EditorBeatStoryboard : public QObject
{
    Q_OBJECT
public:
    explicit EditorBeatStoryboard(EditorController &controller, EditorBeatAnalyzer::Options options = {},
                                  QObject *parent = nullptr);

    EditorBeatAnalyzer &analyzer() { return m_analyzer; }

    // Analyses the first song and cuts it into scenes; true when a new storyboard was stored.
    // Nothing happens without music or while an analysis runs.
    QCoro::Task<bool> _runAiMusicVideoDraft();
    // "타임라인 자동 구성": spreads the clips and lyrics over the music (only with scenes and music).
    QCoro::Task<void> _applyAiMusicVideoDraft();
    // The top bar's button: true when the dialog opens (after a first analysis when none was run).
    QCoro::Task<bool> _openAiMusicVideoPanel();
    // "춤 프롬프트 복사": the text for the clipboard; shows the copied toast.
    QString _copyDancePrompt();

    struct Metric
    {
        QString caption;
        QString value;
    };
    struct SceneCard
    {
        QString badge;      // the label
        QString title;      // "Scene 1"
        QString timeText;   // "0:00 / 0:04"
        QString promptHead; // the prompt's first three lines
        double seekMs = 0;  // tapping seeks here
    };
    struct Panel
    {
        QString title;
        QString subtitle;
        QList<Metric> metrics; // BPM, BEATS, SCENES, LYRICS
        QString reanalyzeButton;
        bool reanalyzeEnabled = false;
        bool analyzing = false;
        QString analyzingText;
        QList<SceneCard> cards;
        QString note;
        QString copyButton;
        bool copyEnabled = false;
        QString applyButton;
        bool applyEnabled = false;
    };
    Panel _panel() const;

    static QString _noMusicToast() { return QStringLiteral("먼저 음악 파일을 추가해 주세요."); }

signals:
    void analyzingChanged(bool analyzing);

private:
    void _setAnalyzing(bool analyzing);

    EditorController &m_controller;
    EditorBeatAnalyzer m_analyzer;
};
