#pragma once

#include "editor/editor_ai_panel.h"
#include "ui/tavlo_media_player.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class EditorBeatStoryboard;
class EditorController;
class EditorExportController;
class EditorInspector;
class EditorLibraryPanel;
class EditorLyricsEditor;
class EditorPreviewView;
class EditorQtPlayback;
class EditorScreenDialogs;
class EditorTimelineView;
class QLabel;
class QPushButton;
class QSlider;
class QStackedWidget;
class TavloSpinner;

// The editor tab of the main window: the start screen (choose a ratio) and the editing screen
// (top bar, media library, preview with its controls, inspector, timeline panel). Thin over
// EditorController, which holds the project and carries out every edit; the preview plays on
// EditorQtPlayback's two players, made with the tab and released with it.
class EditorTab : public QWidget
{
    Q_OBJECT
public:
    // Called with true when focus mode starts and false when it ends or the ratio is chosen again.
    using FocusModeCallback = std::function<void(bool)>;

    struct Options
    {
        TavloMediaPlayer::Audio audio = TavloMediaPlayer::Audio::System;
        // Chooses files to import; the system's dialog when not given.
        std::function<QStringList(const QStringList &extensions)> filePicker;
    };

    explicit EditorTab(FocusModeCallback focusModeCallback, QWidget *parent = nullptr);
    EditorTab(FocusModeCallback focusModeCallback, Options options, QWidget *parent = nullptr);
    ~EditorTab() override;

    EditorController &controller() const { return *m_controller; }
    EditorQtPlayback &playback() const { return *m_playback; }
    EditorExportController &exporter() const { return *m_exporter; }
    EditorLyricsEditor &lyrics() const { return *m_lyrics; }
    EditorBeatStoryboard &storyboard() const { return *m_storyboard; }
    // The AI panel while it is open.
    EditorAiPanel *aiPanel() const { return m_aiPanel; }
    // "AI 뮤직비디오": analyses when needed, then opens the panel.
    void openAiPanel();
    bool focusMode() const { return m_focusMode; }
    bool dropOverlayShown() const { return m_dropOverlayShown; }

    static constexpr int kTopBarHeight = 68;
    static constexpr int kInspectorWidth = 318;
    static constexpr int kTimelineHeight = 270;

    // The top bar's actions.
    void chooseRatio(int ratio);
    void chooseRatioAgain();
    void toggleFocusMode();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_buildStartScreen();
    QWidget *_buildEditingScreen();
    QWidget *_buildTopBar();
    QWidget *_buildCentre();
    QWidget *_buildTimelinePanel();
    void _setDropOverlay(bool shown);
    void _refresh();
    void _refreshTopBar();
    void _refreshControls();
    void _togglePlay();
    QCoro::Task<void> _openAiPanel();
    QCoro::Task<void> _reanalyze();

    FocusModeCallback m_focusModeCallback;
    std::unique_ptr<EditorScreenDialogs> m_dialogs;
    EditorController *m_controller = nullptr;
    EditorQtPlayback *m_playback = nullptr;
    EditorExportController *m_exporter = nullptr;
    EditorLyricsEditor *m_lyrics = nullptr;
    EditorBeatStoryboard *m_storyboard = nullptr;
    QPointer<EditorAiPanel> m_aiPanel;
    bool m_focusMode = false;
    bool m_dropOverlayShown = false;

    QStackedWidget *m_screens = nullptr;
    QWidget *m_library = nullptr;
    EditorLibraryPanel *m_libraryPanel = nullptr;
    EditorInspector *m_inspector = nullptr;
    QLabel *m_ratioChip = nullptr;
    QPushButton *m_focusButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    TavloSpinner *m_exportSpinner = nullptr;
    QSlider *m_positionSlider = nullptr;
    QLabel *m_positionLabel = nullptr;
    QLabel *m_durationLabel = nullptr;
    QPushButton *m_playButton = nullptr;
    EditorPreviewView *m_preview = nullptr;
    EditorTimelineView *m_timeline = nullptr;
    QWidget *m_dropOverlay = nullptr;
    bool m_sliderDragging = false;
};
