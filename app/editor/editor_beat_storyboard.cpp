/*
 * Builds the AI music-video draft on top of EditorController's project. _runAiMusicVideoDraft
 * analyses the first music clip with its own EditorBeatAnalyzer and stores the bpm, beat times,
 * master prompt and scenes in the project. _applyAiMusicVideoDraft then lays the project out along
 * those scenes and resets the selection. _panel turns the stored project into the panel's texts,
 * metrics and scene cards. The project's analyzing flag, set only through _setAnalyzing, stops a
 * second analysis from starting and disables re-analysis in the panel.
 */
#include "editor/editor_beat_storyboard.h"

#include "core/pc_coroutine.h"
#include "core/pc_number_format.h"
#include "editor/editor_controller.h"
#include "editor/editor_lyrics_parser.h"
#include "editor/editor_storyboard.h"

#include <QPointer>
#include <QRegularExpression>

EditorBeatStoryboard::EditorBeatStoryboard(EditorController &controller, EditorBeatAnalyzer::Options options,
                                           QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_analyzer(options)
{
}

void EditorBeatStoryboard::_setAnalyzing(bool analyzing)
{
    // The flag lives in the project so _panel and other readers see it. The signal and the project
    // change notify different listeners.
    m_controller.project().analyzing = analyzing;
    emit analyzingChanged(analyzing);
    m_controller.notifyProjectChanged();
}

QCoro::Task<bool> EditorBeatStoryboard::_runAiMusicVideoDraft()
{
    EditorProject &project = m_controller.project();
    // False without music or while an analysis is already running, so analyses never overlap.
    if (project.musicClips.isEmpty() || project.analyzing)
        co_return false;
    // Detects that this object was destroyed during the analysis await.
    const QPointer<EditorBeatStoryboard> self(this);
    _setAnalyzing(true);
    std::optional<BeatAnalysisResult> analysis;
    QString failure;
    try {
        // Only the first song of the playlist is analysed.
        auto analyzing = m_analyzer._analyzeMusicBeats(project.musicClips.first().file);
        analysis.emplace(co_await std::move(analyzing));
    } catch (const std::exception &error) {
        // Any std::exception, including the analyzer's PcError, becomes the text shown after the
        // toast's prefix.
        failure = errorTextOf(error);
    }
    // After destruction nothing of this object or its controller is touched.
    if (!self)
        co_return false;
    if (!analysis) {
        // Earlier results stay.
        _setAnalyzing(false);
        m_controller.showToast(QStringLiteral("비트 분석 실패: ") + failure);
        co_return false;
    }

    // Scenes are built before the project changes, using the project's music duration.
    const QList<AiStoryboardScene> scenes =
        EditorStoryboard::_buildScenes(*analysis, project._musicProjectDurationMs());
    const auto beatCount = static_cast<int>(analysis->beatTimesMs.size());
    project.bpm = analysis->bpm;
    project.beatTimesMs = analysis->beatTimesMs;
    project.masterPrompt = EditorStoryboard::_buildMasterDancePrompt(beatCount, analysis->bpm);
    project.scenes = scenes;
    _setAnalyzing(false);
    // For example, 120 bpm and 64 beats give "120 BPM · 64개 비트를 찾았어요.".
    m_controller.showToast(PcNumberFormat::toFixed(analysis->bpm, 0) + QStringLiteral(" BPM · ") +
                           QString::number(beatCount) + QStringLiteral("개 비트를 찾았어요."));
    co_return true;
}

QCoro::Task<void> EditorBeatStoryboard::_applyAiMusicVideoDraft()
{
    EditorProject &project = m_controller.project();
    if (project.scenes.isEmpty() || project.musicClips.isEmpty())
        co_return;
    // Lyrics are checked before the layout. The text selection resets to the first text only when
    // the lyrics have at least one non-blank line.
    const bool textsReplaced = !EditorLyricsParser::_plainLyricLines(project.lyricsInput).isEmpty();
    EditorStoryboard::_layoutProject(project);
    EditorSelection &selection = project.selection;
    if (textsReplaced)
        selection.selectedText = 0;
    selection.selectedVisual = project.visualClips.isEmpty() ? -1 : 0;
    // The layout may have replaced the visual clips, so the index playback had loaded can no
    // longer be trusted.
    m_controller.playback()._forgetLoadedVisual();
    selection.selectedTexts.clear();
    selection.selectedVisuals.clear();
    selection.selectedMusic.clear();
    // Every multi-selection is cleared and the timeline selection type reset, because the old
    // indexes refer to the pre-layout clips.
    selection.type = TimelineSelectionType::none;
    m_controller.notifyProjectChanged();
    m_controller.notifySelectionChanged();
    // pcGuarded ties the seek to this object's lifetime. The toast follows only after the playhead
    // is back at 0.
    co_await pcGuarded(this, m_controller.playback()._seekProjectMs(0));
    m_controller.showToast(QStringLiteral("AI 초안을 타임라인에 자동 구성했어요."));
}

QCoro::Task<bool> EditorBeatStoryboard::_openAiMusicVideoPanel()
{
    const EditorProject &project = m_controller.project();
    if (project.musicClips.isEmpty()) {
        m_controller.showToast(_noMusicToast());
        co_return false;
    }
    // Analyses only when no scenes exist and none is running. Its result is not checked, so the
    // method still returns true after a failure.
    if (project.scenes.isEmpty() && !project.analyzing) {
        // The dialog opens afterwards even when this analysis failed.
        co_await pcGuarded(this, _runAiMusicVideoDraft());
    }
    co_return true;
}

QString EditorBeatStoryboard::_copyDancePrompt()
{
    const QString prompt = m_controller.project().masterPrompt;
    // With no prompt there is nothing to copy, so no toast is shown.
    if (prompt.isEmpty())
        return {};
    m_controller.showToast(QStringLiteral("춤 영상 생성 프롬프트를 복사했어요."));
    return prompt;
}

EditorBeatStoryboard::Panel EditorBeatStoryboard::_panel() const
{
    const EditorProject &project = m_controller.project();
    Panel panel;
    panel.title = QStringLiteral("AI 뮤직비디오 초안");
    panel.subtitle = QStringLiteral("실제 음악 파형에서 BPM과 비트를 분석해 춤 장면 프롬프트를 만듭니다.");
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    qsizetype lyricLines = 0;
    // Counts non-blank lines. The pattern accepts both \n and \r\n, so "a\n\nb\r\n" counts 2.
    for (const QString &line : project.lyricsInput.split(lineBreak))
        lyricLines += line.trimmed().isEmpty() ? 0 : 1;
    panel.metrics = {
        Metric{QStringLiteral("BPM"), PcNumberFormat::toFixed(project.bpm, 0)},
        Metric{QStringLiteral("BEATS"), QString::number(project.beatTimesMs.size())},
        Metric{QStringLiteral("SCENES"), QString::number(project.scenes.size())},
        Metric{QStringLiteral("LYRICS"), QString::number(lyricLines)},
    };
    panel.reanalyzeButton = QStringLiteral("다시 분석");
    panel.analyzing = project.analyzing;
    panel.reanalyzeEnabled = !project.analyzing;
    panel.analyzingText = QStringLiteral("음악의 BPM과 킥·스네어 비트를 찾고 있어요...");
    for (const AiStoryboardScene &scene : project.scenes) {
        SceneCard card;
        card.badge = scene.label;
        card.title = QStringLiteral("Scene %1").arg(scene.index + 1);
        card.timeText = EditorStoryboard::_sceneTimeText(scene);
        // Keeps at most the first three lines of the prompt.
        card.promptHead = scene.prompt.split(u'\n').mid(0, 3).join(u'\n');
        card.seekMs = scene.start;
        panel.cards.append(card);
    }
    panel.note = QStringLiteral("자동 구성은 현재 사진·영상과 입력된 가사를 곡 전체에 나눠 배치합니다.");
    panel.copyButton = QStringLiteral("춤 프롬프트 복사");
    panel.copyEnabled = !project.masterPrompt.isEmpty();
    panel.applyButton = QStringLiteral("타임라인 자동 구성");
    panel.applyEnabled = !project.scenes.isEmpty();
    return panel;
}
