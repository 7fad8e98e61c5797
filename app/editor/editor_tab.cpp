/*
 * Builds the editor tab around one EditorController: a stacked start screen with the two ratio
 * cards and an editing screen with top bar, library, preview with play controls, inspector and
 * timeline. The constructor gives the controller a playback factory that makes EditorQtPlayback,
 * creates the export controller, lyrics editor and beat storyboard on it, and connects their
 * signals to the refresh methods, which read the project and playback and update the widgets. The
 * tab also takes dropped files, handles shortcut keys, pulls keyboard focus back to itself through
 * an application-wide event filter and keeps at most one AI panel open. Coroutine work is started
 * with pcDetach under a label.
 */
#include "editor/editor_tab.h"

#include "core/pc_coroutine.h"
#include "editor/editor_ai_panel.h"
#include "editor/editor_beat_storyboard.h"
#include "editor/editor_controller.h"
#include "editor/editor_display_format.h"
#include "editor/editor_export_controller.h"
#include "editor/editor_inspector.h"
#include "editor/editor_library_panel.h"
#include "editor/editor_preview_view.h"
#include "editor/editor_lyrics_editor.h"
#include "editor/editor_qt_playback.h"
#include "editor/editor_ratio_card.h"
#include "editor/editor_screen_dialogs.h"
#include "editor/editor_timeline_view.h"
#include "ui/tavlo_spinner.h"
#include "ui/tavlo_toast.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

#include <cmath>

namespace {

// One filter from all extensions: {"mp3", "png"} gives "Media (*.mp3 *.png)"; a cancelled dialog
// gives an empty list.
QStringList pickFiles(QWidget *parent, const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    return QFileDialog::getOpenFileNames(parent, QString(), QString(),
                                         QStringLiteral("Media (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
}

// Made without a parent; the layout it is added to takes it over.
QPushButton *barButton(const QString &text, const QString &name)
{
    auto *button = new QPushButton(text);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// Same as the full constructor with default Options.
EditorTab::EditorTab(FocusModeCallback focusModeCallback, QWidget *parent)
    : EditorTab(std::move(focusModeCallback), Options{}, parent)
{
}

EditorTab::EditorTab(FocusModeCallback focusModeCallback, Options options, QWidget *parent)
    : QWidget(parent)
    , m_focusModeCallback(std::move(focusModeCallback))
    , m_dialogs(std::make_unique<EditorScreenDialogs>(this))
{
    setObjectName(QStringLiteral("editorTab"));
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#editorTab { background: #0F1115; }"));

    EditorController::Options controllerOptions;
    // The audio choice is copied into the factory so it does not refer to options after the
    // constructor.
    const TavloMediaPlayer::Audio audio = options.audio;
    controllerOptions.playbackFactory = [audio](EditorProject &project) -> std::unique_ptr<EditorPlayback> {
        return std::make_unique<EditorQtPlayback>(project, audio);
    };
    if (options.filePicker) {
        controllerOptions.filePicker = std::move(options.filePicker);
    } else {
        // A QPointer, so a pick requested after the tab is gone returns an empty list instead of
        // using a dead parent.
        QPointer<EditorTab> self(this);
        controllerOptions.filePicker = [self](const QStringList &extensions) {
            return self ? pickFiles(self, extensions) : QStringList();
        };
    }
    // The controller comes first: every later helper and panel takes a reference to it or its
    // project.
    m_controller = new EditorController(std::move(controllerOptions), this);
    // This cast holds because the factory above builds EditorQtPlayback; a different factory would
    // make it invalid.
    m_playback = static_cast<EditorQtPlayback *>(&m_controller->playback());
    // The exporter keeps a reference to the dialogs owned by m_dialogs, which therefore must
    // outlive it.
    m_exporter = new EditorExportController(m_controller->project(), *m_dialogs, this);
    m_lyrics = new EditorLyricsEditor(*m_controller, this);
    m_storyboard = new EditorBeatStoryboard(*m_controller, {}, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Index 0 is the start screen and index 1 the editing screen; _refresh chooses by whether a
    // ratio is set.
    m_screens = new QStackedWidget;
    m_screens->addWidget(_buildStartScreen());
    m_screens->addWidget(_buildEditingScreen());
    layout->addWidget(m_screens);

    // The overlay is a direct child outside the layout, so resizeEvent and _setDropOverlay size it
    // by hand; it passes mouse events through.
    m_dropOverlay = new QWidget(this);
    m_dropOverlay->setObjectName(QStringLiteral("dropOverlay"));
    m_dropOverlay->setAttribute(Qt::WA_StyledBackground);
    m_dropOverlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dropOverlay->setStyleSheet(QStringLiteral("#dropOverlay { background: rgba(15, 17, 21, 215); }"
                                                "QLabel { color: #F2EEE8; background: transparent; }"));
    auto *overlay = new QVBoxLayout(m_dropOverlay);
    overlay->addStretch(1);
    auto *dropTitle = new QLabel(QStringLiteral("사진 · 영상 · 음악 파일을 놓아주세요"));
    dropTitle->setObjectName(QStringLiteral("dropTitle"));
    dropTitle->setAlignment(Qt::AlignCenter);
    dropTitle->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: 800;"));
    auto *dropText = new QLabel(QStringLiteral("MP3, WAV, JPG, PNG, MP4 등 여러 파일을 함께 끌어올 수 있습니다."));
    dropText->setObjectName(QStringLiteral("dropText"));
    dropText->setAlignment(Qt::AlignCenter);
    dropText->setStyleSheet(QStringLiteral("color: #A8A29A; font-size: 11pt;"));
    overlay->addWidget(dropTitle);
    overlay->addWidget(dropText);
    overlay->addStretch(1);
    m_dropOverlay->hide();

    // Project and selection changes redraw everything, while playback's changed signal only
    // updates the controls.
    connect(m_controller, &EditorController::projectChanged, this, &EditorTab::_refresh);
    connect(m_controller, &EditorController::selectionChanged, this, &EditorTab::_refresh);
    connect(m_controller, &EditorController::toast, this,
            [this](const QString &text) { TavloToast::show(this, text, EditorController::kToastMs); });
    connect(m_exporter, &EditorExportController::toast, this,
            [this](const QString &text) { TavloToast::show(this, text, EditorController::kToastMs); });
    connect(m_exporter, &EditorExportController::exportingChanged, this, &EditorTab::_refreshTopBar);
    connect(m_exporter, &EditorExportController::progressChanged, this, &EditorTab::_refreshTopBar);
    connect(m_playback, &EditorQtPlayback::changed, this, &EditorTab::_refreshControls);
    connect(m_lyrics, &EditorLyricsEditor::syncChanged, this, &EditorTab::_refresh);

    // Any tap on the tab gives the keyboard back to it (text inputs keep theirs).
    qApp->installEventFilter(this);
    // The first refresh shows the right screen and labels before any signal arrives.
    _refresh();
}

EditorTab::~EditorTab()
{
    // The app-wide filter is removed first so no event reaches the tab while it is being
    // destroyed, then playback is paused and any export cancelled.
    qApp->removeEventFilter(this);
    m_playback->_pauseProject();
    m_exporter->cancel();
}

QWidget *EditorTab::_buildStartScreen()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("editorStartScreen"));
    page->setStyleSheet(QStringLiteral("QLabel { color: #F2EEE8; }"));
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto *icon = new QLabel(QStringLiteral("▣"));
    icon->setObjectName(QStringLiteral("startIcon"));
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet(QStringLiteral("font-size: 34pt; color: #E7A86D;"));
    layout->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("VEMKI 콘텐츠 프로젝트"));
    title->setObjectName(QStringLiteral("startTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 22pt; font-weight: 900;"));
    layout->addWidget(title);
    auto *text = new QLabel(
        QStringLiteral("먼저 영상 비율을 선택하세요. 이후 사진·영상과 MP3/WAV 음악을 함께 넣을 수 있습니다."));
    text->setObjectName(QStringLiteral("startText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: #A8A29A; font-size: 11pt;"));
    layout->addWidget(text);
    layout->addSpacing(24);
    auto *cards = new QHBoxLayout;
    cards->addStretch(1);
    for (const ProjectRatio ratio : {ProjectRatio::shorts916, ProjectRatio::youtube169}) {
        auto *card = new EditorRatioCard(ratio);
        card->setFixedSize(card->sizeHint());
        // The ratio passes through an int, which chooseRatio casts back.
        connect(card, &EditorRatioCard::clicked, this, [this, ratio] { chooseRatio(static_cast<int>(ratio)); });
        cards->addWidget(card);
        cards->addSpacing(12);
    }
    cards->addStretch(1);
    layout->addLayout(cards);
    layout->addStretch(2);
    return page;
}

QWidget *EditorTab::_buildEditingScreen()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("editorEditingScreen"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_buildTopBar());

    auto *middle = new QHBoxLayout;
    middle->setSpacing(0);
    m_libraryPanel = new EditorLibraryPanel(*m_controller);
    m_library = m_libraryPanel;
    middle->addWidget(m_libraryPanel);
    middle->addWidget(_buildCentre(), 1);
    m_inspector = new EditorInspector(*m_controller, *m_lyrics);
    // Fixed widths keep the centre column as the only part that stretches.
    m_inspector->setFixedWidth(kInspectorWidth);
    middle->addWidget(m_inspector);
    layout->addLayout(middle, 1);
    layout->addWidget(_buildTimelinePanel());
    return page;
}

QWidget *EditorTab::_buildTopBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("editorTopBar"));
    bar->setFixedHeight(kTopBarHeight);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral(
        "#editorTopBar { background: #15181E; border-bottom: 1px solid #262A33; }"
        "QLabel { color: #F2EEE8; }"
        "QPushButton { background: #262A33; color: #F2EEE8; border-radius: 10px; padding: 8px 14px; }"
        "QPushButton:hover { background: #343944; }"
        "QPushButton:disabled { color: #8A847C; }"
        "#exportButton { background: #E7A86D; color: #15181E; font-weight: 800; }"
        "#exportButton:disabled { background: #7A5E44; color: #F2EEE8; }"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(10);
    auto *icon = new QLabel(QStringLiteral("▣"));
    icon->setStyleSheet(QStringLiteral("color: #E7A86D; font-size: 16pt;"));
    row->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("VEMKI EDITOR"));
    title->setObjectName(QStringLiteral("editorTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: 900;"));
    row->addWidget(title);
    m_ratioChip = new QLabel;
    m_ratioChip->setObjectName(QStringLiteral("ratioChip"));
    m_ratioChip->setStyleSheet(
        QStringLiteral("background: #262A33; border-radius: 10px; padding: 5px 10px; color: #E7A86D;"));
    m_ratioChip->setFixedHeight(30);
    row->addWidget(m_ratioChip);
    row->addStretch(1);

    auto *ai = barButton(QStringLiteral("AI 뮤직비디오"), QStringLiteral("aiButton"));
    connect(ai, &QPushButton::clicked, this, &EditorTab::openAiPanel);
    row->addWidget(ai);
    auto *again = barButton(QStringLiteral("비율 다시 선택"), QStringLiteral("ratioAgainButton"));
    connect(again, &QPushButton::clicked, this, &EditorTab::chooseRatioAgain);
    row->addWidget(again);
    m_focusButton = barButton(QStringLiteral("전체 화면"), QStringLiteral("focusButton"));
    connect(m_focusButton, &QPushButton::clicked, this, &EditorTab::toggleFocusMode);
    row->addWidget(m_focusButton);
    m_exportSpinner = new TavloSpinner(nullptr, 18);
    m_exportSpinner->setObjectName(QStringLiteral("exportSpinner"));
    m_exportSpinner->setColor(QColor(0xFFE7A86D));
    m_exportSpinner->hide();
    row->addWidget(m_exportSpinner);
    m_exportButton = barButton(QStringLiteral("내보내기"), QStringLiteral("exportButton"));
    // The export runs as a detached coroutine; _refreshTopBar disables this button while
    // exporting.
    connect(m_exportButton, &QPushButton::clicked, this,
            [this] { pcDetach(m_exporter->_showExportDialog(), QStringLiteral("EDITOR EXPORT")); });
    row->addWidget(m_exportButton);
    return bar;
}

QWidget *EditorTab::_buildCentre()
{
    auto *centre = new QWidget;
    centre->setObjectName(QStringLiteral("editorCentre"));
    centre->setStyleSheet(QStringLiteral("QLabel { color: #F2EEE8; }"
                                         "QPushButton { background: #E7A86D; color: #15181E; border-radius: 22px;"
                                         " font-size: 15pt; font-weight: 900; }"
                                         "QPushButton:disabled { background: #3A3F4A; color: #8A847C; }"));
    auto *layout = new QVBoxLayout(centre);
    layout->setContentsMargins(16, 12, 16, 10);
    m_preview = new EditorPreviewView(*m_controller);
    m_preview->setObjectName(QStringLiteral("editorPreviewArea"));
    layout->addWidget(m_preview, 1);
    // The visual player's pictures go to the preview, which composes them with everything else.
    connect(m_playback->visualPlayer().videoSink(), &QVideoSink::videoFrameChanged, m_preview,
            [this](const QVideoFrame &frame) { m_preview->setVideoFrame(frame.toImage()); });

    auto *controls = new QHBoxLayout;
    m_positionLabel = new QLabel;
    m_positionLabel->setObjectName(QStringLiteral("positionLabel"));
    m_playButton = new QPushButton;
    m_playButton->setObjectName(QStringLiteral("playButton"));
    m_playButton->setFixedSize(44, 44);
    connect(m_playButton, &QPushButton::clicked, this, &EditorTab::_togglePlay);
    m_positionSlider = new QSlider(Qt::Horizontal);
    m_positionSlider->setObjectName(QStringLiteral("positionSlider"));
    // While dragging, _refreshControls leaves the slider and position label alone, and the seek
    // runs once on release instead of on every move.
    connect(m_positionSlider, &QSlider::sliderPressed, this, [this] { m_sliderDragging = true; });
    connect(m_positionSlider, &QSlider::sliderReleased, this, [this] {
        m_sliderDragging = false;
        pcDetach(m_playback->_seekProjectMs(m_positionSlider->value()), QStringLiteral("EDITOR SEEK"));
    });
    // During a drag only the label follows the handle.
    connect(m_positionSlider, &QSlider::sliderMoved, this, [this](int value) {
        m_positionLabel->setText(EditorDisplayFormat::_formatDurationMs(value));
    });
    m_durationLabel = new QLabel;
    m_durationLabel->setObjectName(QStringLiteral("durationLabel"));
    controls->addWidget(m_positionLabel);
    controls->addWidget(m_playButton);
    controls->addWidget(m_positionSlider, 1);
    controls->addWidget(m_durationLabel);
    layout->addLayout(controls);
    return centre;
}

QWidget *EditorTab::_buildTimelinePanel()
{
    m_timeline = new EditorTimelineView(*m_controller);
    m_timeline->setObjectName(QStringLiteral("editorTimelinePanel"));
    m_timeline->setFixedHeight(kTimelineHeight);
    return m_timeline;
}

void EditorTab::chooseRatio(int ratio)
{
    // notifyProjectChanged leads to _refresh, which switches to the editing screen; focus is taken
    // so shortcut keys reach the tab.
    m_controller->project().ratio = static_cast<ProjectRatio>(ratio);
    m_controller->notifyProjectChanged();
    setFocus();
}

void EditorTab::chooseRatioAgain()
{
    // Playback is paused first; clearing the ratio sends _refresh back to the start screen, and
    // focus mode is left and reported.
    m_playback->_pauseProject();
    m_controller->project().ratio.reset();
    m_focusMode = false;
    if (m_focusModeCallback)
        m_focusModeCallback(false);
    m_controller->notifyProjectChanged();
}

void EditorTab::toggleFocusMode()
{
    // _refresh then hides or shows the library and inspector.
    m_focusMode = !m_focusMode;
    if (m_focusModeCallback)
        m_focusModeCallback(m_focusMode);
    _refresh();
    setFocus();
}

void EditorTab::_togglePlay()
{
    setFocus();
    pcDetach(m_playback->_toggleProjectPlay(), QStringLiteral("EDITOR PLAY"));
}

void EditorTab::_refresh()
{
    const EditorProject &project = m_controller->project();
    m_screens->setCurrentIndex(project.ratio ? 1 : 0);
    m_libraryPanel->setVisible(!m_focusMode);
    m_inspector->setVisible(!m_focusMode);
    m_focusButton->setText(m_focusMode ? QStringLiteral("전체화면 종료") : QStringLiteral("전체 화면"));
    if (project.ratio) {
        const bool shorts = *project.ratio == ProjectRatio::shorts916;
        // The chip's pixel size is fixed here per ratio: 1080 × 1920 for 9:16, 1920 × 1080
        // otherwise.
        m_ratioChip->setText((shorts ? QStringLiteral("▯ 9:16") : QStringLiteral("▭ 16:9")) + QStringLiteral(" · ")
                             + (shorts ? QStringLiteral("1080 × 1920") : QStringLiteral("1920 × 1080")));
    }
    m_libraryPanel->refresh();
    m_inspector->refresh();
    _refreshTopBar();
    _refreshControls();
}

void EditorTab::_refreshTopBar()
{
    const bool exporting = m_exporter->exporting();
    m_exportButton->setEnabled(!exporting);
    // Progress from 0 to 1 shown as a rounded percent: 0.426 shows 43%.
    m_exportButton->setText(exporting ? QStringLiteral("내보내는 중 %1%").arg(std::lround(m_exporter->progress() * 100))
                                      : QStringLiteral("⤴ 내보내기"));
    m_exportSpinner->setVisible(exporting);
}

void EditorTab::_refreshControls()
{
    const EditorProject &project = m_controller->project();
    const double duration = project._projectDurationMs();
    const double position = m_playback->_projectPositionMs();
    // An empty project disables the slider and play button.
    const bool empty = duration <= 0;
    m_positionSlider->setEnabled(!empty);
    m_playButton->setEnabled(!empty);
    if (!m_sliderDragging) {
        // The range is at least 0 to 1 so an empty project still gets a valid slider.
        m_positionSlider->setRange(0, static_cast<int>(std::max(1.0, duration)));
        m_positionSlider->setValue(static_cast<int>(position));
        m_positionLabel->setText(EditorDisplayFormat::_formatDurationMs(position));
    }
    m_durationLabel->setText(EditorDisplayFormat::_formatDurationMs(duration));
    const EditorPlaybackState &state = m_playback->state();
    // Shown as playing when the project state or either player reports playing.
    const bool playing = state.projectPlaying || m_playback->musicPlayer().isPlaying()
                         || m_playback->visualPlayer().isPlaying();
    m_playButton->setText(playing ? QStringLiteral("❚❚") : QStringLiteral("▶"));
    m_preview->update();
    m_timeline->update();
}

void EditorTab::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // Enter is always consumed but stamps the next lyric only while lyric sync is on.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (m_lyrics->syncActive())
            m_lyrics->_stampNextLyric();
        event->accept();
        return;
    }
    // Space toggles play only with no modifier held.
    if (key == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        _togglePlay();
        event->accept();
        return;
    }
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        pcDetach(m_controller->_deleteTimelineSelection(), QStringLiteral("EDITOR DELETE"));
        event->accept();
        return;
    }
    // Tested with &, so Ctrl together with other modifiers also splits.
    if (key == Qt::Key_S && (event->modifiers() & Qt::ControlModifier)) {
        pcDetach(m_controller->_splitTimelineSelectionAtPlayhead(), QStringLiteral("EDITOR SPLIT"));
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool EditorTab::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto *widget = qobject_cast<QWidget *>(watched);
        // Only presses on this tab's own descendants in the same window count.
        if (widget && widget != this && isAncestorOf(widget) && widget->window() == window()) {
            // Line edits and plain text edits keep focus; the parent check also covers presses on
            // a child widget of a plain text edit.
            const bool takesText = qobject_cast<QLineEdit *>(widget) || qobject_cast<QPlainTextEdit *>(widget)
                                   || qobject_cast<QPlainTextEdit *>(widget->parentWidget());
            if (!takesText) {
                // After the tap is handled, so a button's own focus does not win.
                QTimer::singleShot(0, this, [self = QPointer<EditorTab>(this)] {
                    if (self)
                        self->setFocus();
                });
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EditorTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Also deferred, so focus is taken once showing has finished.
    QTimer::singleShot(0, this, [self = QPointer<EditorTab>(this)] {
        if (self)
            self->setFocus();
    });
}

void EditorTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The overlay always covers the whole tab.
    m_dropOverlay->setGeometry(rect());
}

void EditorTab::_setDropOverlay(bool shown)
{
    // Raised when shown so it lies above the stacked screens.
    m_dropOverlayShown = shown;
    m_dropOverlay->setGeometry(rect());
    m_dropOverlay->setVisible(shown);
    if (shown)
        m_dropOverlay->raise();
}

void EditorTab::dragEnterEvent(QDragEnterEvent *event)
{
    // Only drags that carry URLs are accepted and show the overlay.
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    _setDropOverlay(true);
}

void EditorTab::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void EditorTab::dragLeaveEvent(QDragLeaveEvent *)
{
    _setDropOverlay(false);
}

void EditorTab::dropEvent(QDropEvent *event)
{
    // Non-local URLs are dropped silently; the drop is accepted even when no local file remains.
    _setDropOverlay(false);
    QStringList files;
    for (const QUrl &url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    }
    event->acceptProposedAction();
    if (!files.isEmpty())
        pcDetach(m_controller->_addDroppedOrPickedFiles(files), QStringLiteral("EDITOR DROP"));
}

void EditorTab::openAiPanel()
{
    pcDetach(_openAiPanel(), QStringLiteral("EDITOR AI PANEL"));
}

QCoro::Task<void> EditorTab::_openAiPanel()
{
    // At most one panel, and none while the project is analysing.
    if (m_aiPanel || m_controller->project().analyzing)
        co_return;
    // Checked again after the await, as a panel may have been opened meanwhile.
    const bool open = co_await pcGuarded(this, m_storyboard->_openAiMusicVideoPanel());
    if (!open || m_aiPanel)
        co_return;
    auto *panel = new EditorAiPanel(*m_controller, *m_storyboard, this);
    // The panel deletes itself when closed.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    m_aiPanel = panel;
    connect(panel, &EditorAiPanel::reanalyzeRequested, this,
            [this] { pcDetach(_reanalyze(), QStringLiteral("EDITOR AI PANEL")); });
    // Choosing a scene moves the playhead to its project time.
    connect(panel, &EditorAiPanel::sceneChosen, this, [this](double projectMs) {
        pcDetach(m_playback->_seekProjectMs(projectMs), QStringLiteral("EDITOR SEEK"));
    });
    connect(panel, &EditorAiPanel::applyRequested, this, [this] {
        pcDetach(m_storyboard->_applyAiMusicVideoDraft(), QStringLiteral("EDITOR AI LAYOUT"));
    });
    panel->open();
}

QCoro::Task<void> EditorTab::_reanalyze()
{
    // After a new analysis the panel is reopened; _openAiPanel returns early if one is still open.
    co_await pcGuarded(this, m_storyboard->_runAiMusicVideoDraft());
    co_await pcGuarded(this, _openAiPanel());
}
