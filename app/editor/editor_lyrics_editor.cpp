/*
 * Drives lyric placement and live lyric sync on the controller's project. _applyLyricsFromInput
 * replaces the project's text clips with the lines laid out by EditorLyricsParser. Live sync then
 * resets those clips to waiting and plays from zero; each _stampNextLyric call fixes one line's
 * start at the playback position and closes the line before it. _finishLyricSync or
 * _cancelLyricSync ends the mode and drops unstamped lines. m_syncActive and m_nextSyncLine are
 * the only state kept here, and every change is followed by the controller's project and selection
 * notifications and syncChanged.
 */
#include "editor/editor_lyrics_editor.h"

#include "core/pc_coroutine.h"
#include "editor/editor_controller.h"
#include "editor/editor_lyrics_parser.h"

#include <algorithm>

namespace {

// Index of the inspector tab that shows lyrics, selected whenever lyrics are placed or sync
// starts.
constexpr int kLyricsPage = 1;

// Keeps only selected text indexes below `count`.
void keepTextSelectionBelow(EditorSelection &selection, qsizetype count)
{
    // Used after texts are replaced or removed, so selected indexes never point past the list.
    selection.selectedTexts.removeIf([count](int index) { return index >= count; });
    if (selection.selectedText >= count)
        selection.selectedText = -1;
}

} // namespace

EditorLyricsEditor::EditorLyricsEditor(EditorController &controller, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
{
}

bool EditorLyricsEditor::_applyLyricsFromInput()
{
    EditorProject &project = m_controller.project();
    // The length before the new lines replace the old ones.
    const EditorLyricsParser::Layout layout =
        EditorLyricsParser::_layoutLyrics(project.lyricsInput, project._projectDurationMs());
    // Both outcomes show the layout's own toast, which explains an empty result.
    if (layout.lines.isEmpty()) {
        m_controller.showToast(EditorLyricsParser::_layoutToast(layout));
        return false;
    }
    QList<TextClip> texts;
    for (qsizetype j = 0; j < layout.lines.size(); ++j) {
        const EditorLyricsParser::Timing &line = layout.lines.at(j);
        TextClip text = project._newTextClip(line.text, line.startMs, line.endMs, 0);
        text.id = project._lyricLineId(static_cast<int>(j));
        text.isLyric = true;
        texts.append(text);
    }
    // Every existing text clip is replaced, not only earlier lyric lines; ids come from the line
    // index, so each placement reuses the same ids by position.
    project.textClips = texts;
    project.selection.selectedText = 0;
    keepTextSelectionBelow(project.selection, texts.size());
    project.selection.inspectorTab = kLyricsPage;
    m_controller.notifyProjectChanged();
    m_controller.notifySelectionChanged();
    m_controller.showToast(EditorLyricsParser::_layoutToast(layout));
    return true;
}

QCoro::Task<void> EditorLyricsEditor::_startLyricSync()
{
    EditorProject &project = m_controller.project();
    const bool anyVisible = std::any_of(project.textClips.cbegin(), project.textClips.cend(),
                                        [](const TextClip &text) { return !text.awaitingSync; });
    // When nothing is placed yet (every clip waiting, or no clips at all), lyrics are laid out
    // from the input first; if that still yields nothing, sync does not start.
    if (!anyVisible)
        _applyLyricsFromInput();
    if (project.textClips.isEmpty()) {
        m_controller.showToast(QStringLiteral("가사를 먼저 자동 배치해 주세요."));
        co_return;
    }

    // The seek to zero is awaited before any state changes, so stamps are measured from the
    // project's start.
    co_await pcGuarded(this, m_controller.playback()._seekProjectMs(0));

    m_syncActive = true;
    m_nextSyncLine = 0;
    // Every line becomes waiting with zero times; stamps follow the existing order of textClips.
    for (TextClip &text : project.textClips) {
        text.awaitingSync = true;
        text.startMs = 0;
        text.endMs = 0;
    }
    EditorSelection &selection = project.selection;
    selection.selectedTexts.clear();
    selection.selectedVisuals.clear();
    selection.selectedMusic.clear();
    selection.type = TimelineSelectionType::none;
    selection.selectedText = 0;
    selection.inspectorTab = kLyricsPage;
    m_controller.notifyProjectChanged();
    m_controller.notifySelectionChanged();
    emit syncChanged();

    // Play is toggled only when stopped, since toggling while playing would pause.
    if (!m_controller.playback().state().projectPlaying)
        co_await pcGuarded(this, m_controller.playback()._toggleProjectPlay());
    m_controller.showToast(QStringLiteral("음악을 들으며 가사가 시작될 때마다 Enter를 누르세요."));
}

void EditorLyricsEditor::_stampNextLyric()
{
    EditorProject &project = m_controller.project();
    const int k = m_nextSyncLine;
    // Stamps are ignored outside sync and after the last line.
    if (!m_syncActive || k < 0 || k >= project.textClips.size())
        return;
    const double t = m_controller.playback()._projectPositionMs();
    if (k > 0) {
        TextClip &previous = project.textClips[k - 1];
        // The previous line ends at the stamp but lasts at least kEarlierLineMinimumMs: with its
        // start at 5000 ms and a stamp at 5100 ms it ends at 5300 ms, overlapping the new line.
        previous.endMs = std::max(previous.startMs + kEarlierLineMinimumMs, t);
    }
    TextClip &line = project.textClips[k];
    line.awaitingSync = false;
    line.startMs = t;
    // kStampedLineMs is a provisional length that the next stamp or finishing replaces.
    line.endMs = t + kStampedLineMs;
    project.selection.selectedText = k;
    project.selection.selectedTexts = {k};
    project.selection.type = TimelineSelectionType::text;
    m_nextSyncLine = k + 1;
    m_controller.notifyProjectChanged();
    m_controller.notifySelectionChanged();
    emit syncChanged();
    if (m_nextSyncLine >= project.textClips.size())
        m_controller.showToast(QStringLiteral("마지막 가사 시작점까지 찍었어요. 노래 끝에서 싱크 완료를 누르세요."));
}

void EditorLyricsEditor::_endSync(const QString &toast)
{
    EditorProject &project = m_controller.project();
    project.textClips.removeIf([](const TextClip &text) { return text.awaitingSync; });
    keepTextSelectionBelow(project.selection, project.textClips.size());
    m_syncActive = false;
    m_nextSyncLine = 0;
    m_controller.notifyProjectChanged();
    m_controller.notifySelectionChanged();
    emit syncChanged();
    m_controller.showToast(toast);
}

void EditorLyricsEditor::_finishLyricSync()
{
    if (!m_syncActive)
        return;
    EditorProject &project = m_controller.project();
    if (!project.textClips.isEmpty()) {
        const auto last = static_cast<int>(project.textClips.size()) - 1;
        TextClip &line = project.textClips[std::min(std::max(m_nextSyncLine - 1, 0), last)];
        const double t = m_controller.playback()._projectPositionMs();
        // Past the line's start, the line ends at the playback position but lasts at least
        // kLastLineMinimumMs (start 60000, position 64000 gives 64000; position 60300 gives
        // 60700); otherwise it runs to the project's end.
        line.endMs = t > line.startMs ? std::max(line.startMs + kLastLineMinimumMs, t)
                                      : std::max(line.startMs + kLastLineMinimumMs, project._projectDurationMs());
    }
    _endSync(QStringLiteral("실시간 가사 싱크를 저장했어요."));
}

void EditorLyricsEditor::_cancelLyricSync()
{
    _endSync(QStringLiteral("찍지 않은 대기 가사는 제거하고 싱크 모드를 종료했어요."));
}

EditorLyricsEditor::SyncPanel EditorLyricsEditor::_syncPanel() const
{
    SyncPanel panel;
    panel.active = m_syncActive;
    panel.startButton = QStringLiteral("실시간 싱크 시작 · Enter로 찍기");
    panel.stampButton = QStringLiteral("지금 가사 시작 · Enter");
    panel.cancelButton = QStringLiteral("취소");
    panel.finishButton = QStringLiteral("싱크 완료");
    const QList<TextClip> &texts = m_controller.project().textClips;
    if (m_nextSyncLine >= 0 && m_nextSyncLine < texts.size())
        panel.status = QStringLiteral("다음 가사 %1/%2\n%3")
                           .arg(m_nextSyncLine + 1)
                           .arg(texts.size())
                           .arg(texts.at(m_nextSyncLine).text);
    else
        panel.status = QStringLiteral("모든 가사 시작점을 찍었습니다.");
    return panel;
}

EditorSliderRange EditorLyricsEditor::_startSecondsRange(const TextClip &text, double projectDurationMs)
{
    // Seconds from 0 to the project length, with at least 1 s of range for an empty project.
    return EditorInspectorRanges::_sliderRange(0, std::max(1.0, projectDurationMs / 1000), text.startMs / 1000);
}

EditorSliderRange EditorLyricsEditor::_endSecondsRange(const TextClip &text, double projectDurationMs)
{
    // The end can be no sooner than 0.3 s after the start and up to 10 s past the project's end: a
    // start of 12 s in a 90 s project gives 12.3 to 100.
    const double minimum = text.startMs / 1000 + 0.3;
    return EditorInspectorRanges::_sliderRange(minimum, std::max(minimum, projectDurationMs / 1000 + 10),
                                               text.endMs / 1000);
}
