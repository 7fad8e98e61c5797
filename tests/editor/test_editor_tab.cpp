// The editor tab offscreen: ratio choice, dropped files, library taps, keys, focus mode, the
// inspector pages, export through answered dialogs, and screenshots of each screen.
#include "editor_test_clips.h"
#include "editor_test_media.h"
#include "gui_test_support.h"
#include "test_await.h"

#include "editor/editor_controller.h"
#include "editor/editor_export_controller.h"
#include "editor/editor_inspector.h"
#include "editor/editor_inspector_slider.h"
#include "editor/editor_lyrics_editor.h"
#include "editor/editor_preview_view.h"
#include "editor/editor_qt_playback.h"
#include "editor/editor_tab.h"
#include "editor/editor_timeline_view.h"
#include "editor/editor_text_palette.h"
#include "ui/tavlo_dialogs.h"
#include "ui/tavlo_toast.h"

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <memory>

using EditorTestClips::visual;

// Qt Test fixture for the editor tab. Qt runs initTestCase once, then init, one test slot and
// cleanup for each slot, so every test starts from a freshly built tab. The media files made in
// initTestCase are shared by all tests.
class TestEditorTab : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every other slot. It writes the photo, video and song into m_dir, which
    // later tests only read or copy.
    void initTestCase();
    // Runs before each test. It builds a new tab, shows it and waits for it, so no state carries
    // over from the previous test.
    void init();
    // Runs after each test, even a failed one. It clears the dialog hook and destroys the tab.
    void cleanup();

    void startScreenChoosesARatio();
    void droppedFilesShowTheOverlayAndImport();
    void libraryTapPlacesTheClip();
    void libraryAndPlaylistReorderByMouseDrag();
    void keysSplitDeleteAndIgnoreEnterOutsideSync();
    void enterStampsDuringSync();
    void focusModeHidesTheSidesAndRatioAgainKeepsContent();
    void inspectorPagesFollowTheSelectionAndKeepState();
    void exportThroughAnsweredDialogs();
    void exportDialogShownAndProgressAt42();
    void projectWithTwoRowsOfEachAndMusic();
    void aiPanelWithAStandInScript();
    void koreanTextsHaveGlyphs();

private:
    // Saves a grab of the whole tab as editor_<name>.png in the screenshot folder. A later shot
    // with the same name overwrites the earlier one.
    void _shoot(const QString &name);
    // Sends a drag-enter event and then a drop event carrying the files as local URLs. Between the
    // two it checks and photographs the drop overlay.
    void _dragAndDrop(const QStringList &files);
    // Presses on `from`'s entry, moves in steps to `to` and releases there.
    static void _dragEntry(QListWidget *list, int from, const QPoint &to);
    // Adds files to the library and waits for their poster frames.
    void _addLibraryMedia(const QStringList &files);
    // Seeks the preview and waits until the visual player's picture reached it.
    void _showFrameAt(double projectMs);

    // Holds every generated file for the whole run. It is removed when the test object is
    // destroyed after the last slot.
    QTemporaryDir m_dir;
    // Paths set once in initTestCase and used by many tests.
    QString m_photo;
    QString m_video;
    QString m_song;
    // Recreated in init and destroyed in cleanup. Resetting it earlier destroys the tab at once,
    // which one test relies on to check that poster files are deleted.
    std::unique_ptr<EditorTab> m_tab;
    // Each bool the tab passed to its focus callback, in call order. It is cleared in init, so a
    // test sees only its own calls.
    QList<bool> m_focusCalls;
};

void TestEditorTab::initTestCase()
{
    // Every media path below is built inside m_dir, so nothing else can run if the directory could
    // not be made.
    QVERIFY(m_dir.isValid());
    // The photo has a Hangul file name. droppedFilesShowTheOverlayAndImport expects its library
    // entry to start with exactly this name.
    m_photo = m_dir.filePath(QStringLiteral("사진.png"));
    m_video = m_dir.filePath(QStringLiteral("clip.mp4"));
    m_song = m_dir.filePath(QStringLiteral("song.wav"));
    QVERIFY(EditorTestMedia::makePhoto(m_photo, QStringLiteral("orange")));
    QVERIFY(EditorTestMedia::makeVideo(m_video, 4));
    // The song is made 2 long, and the playlist entry checked later shows it as 00:02.
    QVERIFY(EditorTestMedia::makeSong(m_song, 2));
}

void TestEditorTab::init()
{
    // Keeps focus-callback calls from an earlier test out of this test's comparisons.
    m_focusCalls.clear();
    EditorTab::Options options;
    // Builds the tab with silent audio output for its media player.
    options.audio = TavloMediaPlayer::Audio::Silent;
    // The callback only records its argument. Tests then compare the whole list, for example
    // {true, false} for entering focus mode and then leaving it.
    m_tab = std::make_unique<EditorTab>([this](bool on) { m_focusCalls.append(on); }, options);
    // A fixed window size makes the panel-size checks and the screenshots run at the same size
    // every time.
    m_tab->resize(1440, 900);
    m_tab->show();
    // Grabs, clicks and focus checks need a window that is shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(m_tab.get()));
    // Tests that read TavloToast::history() then see only toasts raised by their own tab.
    TavloToast::clearHistory();
}

void TestEditorTab::cleanup()
{
    // Export tests install hooks that capture their local variables by reference. Clearing the
    // hook here means a dialog raised later cannot call into destroyed locals.
    TavloDialogs::setAnswerHook({});
    // The tab is destroyed before the next init builds a new one. On a tab that a test has already
    // reset, this does nothing.
    m_tab.reset();
}

void TestEditorTab::_shoot(const QString &name)
{
    // Lets pending layout and repaint events run, so the grab shows the current state.
    QCoreApplication::processEvents();
    // If the PNG cannot be written, QVERIFY fails the test.
    QVERIFY(m_tab->grab().save(GuiTestSupport::screenshotDir() + QStringLiteral("editor_") + name + QStringLiteral(".png")));
}

void TestEditorTab::_dragAndDrop(const QStringList &files)
{
    // Both events hold a pointer to this data. sendEvent delivers them synchronously, so the data
    // outlives them.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &file : files)
        urls.append(QUrl::fromLocalFile(file));
    data.setUrls(urls);
    // The same point inside the 1440×900 tab is used for both events.
    const QPoint at(700, 400);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_tab.get(), &enter);
    // The tab must accept the enter event before a drop would follow.
    QVERIFY(enter.isAccepted());
    // Both the tab's flag and the visible overlay widget are checked. The enter event is accepted
    // even for a list holding only a text file, so the overlay appears for any URL drop.
    QVERIFY(m_tab->dropOverlayShown());
    QVERIFY(m_tab->findChild<QWidget *>(QStringLiteral("dropOverlay"))->isVisible());
    _shoot(QStringLiteral("drop_overlay"));
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_tab.get(), &drop);
    // The overlay is hidden after every drop, whether or not the files were imported.
    QVERIFY(!m_tab->dropOverlayShown());
}

// A fresh tab shows the start screen. Clicking the 9:16 card sets the project ratio and switches
// to the editing screen with its fixed panel sizes.
void TestEditorTab::startScreenChoosesARatio()
{
    auto *screens = m_tab->findChild<QWidget *>(QStringLiteral("editorStartScreen"));
    QVERIFY(screens->isVisible());
    QCOMPARE(GuiTestSupport::labelText(*m_tab, "startTitle"), QStringLiteral("VEMKI 콘텐츠 프로젝트"));
    _shoot(QStringLiteral("start_screen"));
    auto *card = m_tab->findChild<QAbstractButton *>(QStringLiteral("ratioCard_shorts916"));
    QTest::mouseClick(card, Qt::LeftButton);
    QCOMPARE(m_tab->controller().project().ratio, ProjectRatio::shorts916);
    QVERIFY(m_tab->findChild<QWidget *>(QStringLiteral("editorEditingScreen"))->isVisible());
    // The ratio chip ends with the chosen ratio and its pixel size, here 9:16 · 1080 × 1920.
    QVERIFY(GuiTestSupport::labelText(*m_tab, "ratioChip").endsWith(QStringLiteral("9:16 · 1080 × 1920")));
    QCOMPARE(m_tab->findChild<QWidget *>(QStringLiteral("editorTopBar"))->height(), EditorTab::kTopBarHeight);
    QCOMPARE(m_tab->findChild<QWidget *>(QStringLiteral("editorLibraryPanel"))->width(), 310);
    QCOMPARE(m_tab->findChild<QWidget *>(QStringLiteral("editorInspector"))->width(), 318);
    QCOMPARE(m_tab->findChild<QWidget *>(QStringLiteral("editorTimelinePanel"))->height(), 270);
    // With an empty library the placeholder label shows. With no clips the play button stays
    // disabled; libraryTapPlacesTheClip shows it being enabled.
    QVERIFY(m_tab->findChild<QLabel *>(QStringLiteral("libraryEmpty"))->isVisible());
    QVERIFY(!m_tab->findChild<QWidget *>(QStringLiteral("playButton"))->isEnabled());
    _shoot(QStringLiteral("empty_editing_screen"));
}

void TestEditorTab::droppedFilesShowTheOverlayAndImport()
{
    // Sets the ratio directly instead of clicking a card, moving to the editing screen. The call
    // takes an int, hence the cast.
    m_tab->chooseRatio(int(ProjectRatio::youtube169));
    // The photo and video go to the media library and the song to the music clips, which is why 2
    // and 1 are expected below.
    _dragAndDrop({m_photo, m_video, m_song});
    EditorController &controller = m_tab->controller();
    // Import finishes asynchronously, so the counts are polled for up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(controller.project().mediaLibrary.size(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(controller.project().musicClips.size(), 1, 10000);
    auto *library = m_tab->findChild<QListWidget *>(QStringLiteral("libraryList"));
    auto *playlist = m_tab->findChild<QListWidget *>(QStringLiteral("playlistList"));
    QTRY_COMPARE(library->count(), 2);
    // Library entries follow drop order. The photo is entry 0, its text is the file name and a
    // newline, and the text ends with the tap hint.
    QVERIFY(library->item(0)->text().startsWith(QStringLiteral("사진.png\n")));
    QVERIFY(library->item(0)->text().endsWith(QStringLiteral(" · 클릭해서 타임라인 추가")));
    QTRY_COMPARE(playlist->count(), 1);
    QVERIFY(playlist->item(0)->text().startsWith(QStringLiteral("song.wav\n00:02 · ")));
    // The video's poster frame replaces its spinner once FFmpeg made it.
    QTRY_VERIFY_WITH_TIMEOUT(controller.pendingPosterFrames() == 0, 20000);
    // Index 1 is the video, dropped second. Only the video gets a poster frame file.
    QTRY_VERIFY(!controller.project().mediaLibrary.at(1).thumbnail.isEmpty());
    const QString poster = controller.project().mediaLibrary.at(1).thumbnail;
    QVERIFY(QFileInfo(poster).size() > 0);
    // The controller tracks exactly one poster file, the video's. The photo adds none.
    QCOMPARE(controller.posterFiles(), QStringList{poster});
    // A file that is not media is refused without losing what is there.
    const QString note = m_dir.filePath(QStringLiteral("note.txt"));
    QVERIFY(EditorTestMedia::writeFile(note, "text"));
    _dragAndDrop({note});
    // Lets queued work from the refused drop run before the library is counted again.
    QTest::qWait(0);
    QCOMPARE(controller.project().mediaLibrary.size(), 2);
    // The poster frame made for the tab goes with it.
    m_tab.reset();
    QVERIFY(!QFileInfo::exists(poster));
}

void TestEditorTab::libraryTapPlacesTheClip()
{
    m_tab->chooseRatio(int(ProjectRatio::youtube169));
    // Adds the photo to the library only. Nothing is placed on the timeline until the entry is
    // tapped.
    TestAwait::await(m_tab->controller()._addVisualFiles({m_photo}));
    auto *library = m_tab->findChild<QListWidget *>(QStringLiteral("libraryList"));
    QTRY_COMPARE(library->count(), 1);
    const QRect entry = library->visualItemRect(library->item(0));
    // The click lands 40 px left of the entry's centre. This is the entry body, away from the
    // close sign near the right edge, so it counts as a tap that places the clip.
    QTest::mouseClick(library->viewport(), Qt::LeftButton, Qt::NoModifier, entry.center() - QPoint(40, 0));
    QTRY_COMPARE(m_tab->controller().project().visualClips.size(), 1);
    // Once a visual clip exists, playback can start.
    QVERIFY(m_tab->findChild<QWidget *>(QStringLiteral("playButton"))->isEnabled());
    // The close sign removes it from the library only.
    QTest::mouseClick(library->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(entry.right() - 14, entry.center().y()));
    QTRY_COMPARE(m_tab->controller().project().mediaLibrary.size(), 0);
    QCOMPARE(m_tab->controller().project().visualClips.size(), 1);
}

void TestEditorTab::_addLibraryMedia(const QStringList &files)
{
    EditorController &controller = m_tab->controller();
    // Adds the files, then waits up to 20 s for every poster frame.
    TestAwait::await(controller._addVisualFiles(files));
    QTRY_VERIFY_WITH_TIMEOUT(controller.pendingPosterFrames() == 0, 20000);
    // The list widget has been rebuilt when its row count matches the model's library size.
    QTRY_COMPARE(m_tab->findChild<QListWidget *>(QStringLiteral("libraryList"))->count(),
                 controller.project().mediaLibrary.size());
}

void TestEditorTab::_showFrameAt(double projectMs)
{
    // The frame is cleared first, so the wait below can only pass on a frame delivered after this
    // seek, not one already shown.
    auto *preview = m_tab->findChild<EditorPreviewView *>();
    preview->setVideoFrame({});
    TestAwait::await(m_tab->playback()._seekProjectMs(projectMs));
    QTRY_VERIFY_WITH_TIMEOUT(!preview->videoFrame().isNull(), 10000);
}

void TestEditorTab::_dragEntry(QListWidget *list, int from, const QPoint &to)
{
    QWidget *viewport = list->viewport();
    // The press starts 40 px left of the entry's centre, like a tap, so it grabs the entry body
    // and not its close sign.
    const QPoint start = list->visualItemRect(list->item(from)).center() - QPoint(40, 0);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
    // The pointer moves in four quarter steps from start to target. For example, start (100,50)
    // and target (100,130) pass through y = 70, 90, 110 and 130.
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(viewport, start + (to - start) * step / 4);
    // The drop line must be showing before release, which proves the movement was taken as a drag
    // and not a tap. Both lists are looked up under the same object name.
    QVERIFY(viewport->findChild<QWidget *>(QStringLiteral("libraryDropLine"))->isVisible());
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, to);
}

void TestEditorTab::libraryAndPlaylistReorderByMouseDrag()
{
    m_tab->chooseRatio(int(ProjectRatio::youtube169));
    EditorController &controller = m_tab->controller();
    QStringList photos;
    // Three photos are made and added in this order, so the library starts as red, green, blue.
    for (const QString &colour : {QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue")}) {
        photos.append(m_dir.filePath(colour + QStringLiteral(".png")));
        QVERIFY(EditorTestMedia::makePhoto(photos.last(), colour));
    }
    TestAwait::await(controller._addVisualFiles(photos));
    auto *library = m_tab->findChild<QListWidget *>(QStringLiteral("libraryList"));
    QTRY_COMPARE(library->count(), 3);
    // Reads the order from the project model rather than the widget. Reordering must change the
    // data itself.
    const auto libraryFiles = [&controller] {
        QStringList files;
        for (const VisualClip &clip : controller.project().mediaLibrary)
            files.append(QFileInfo(clip.file).fileName());
        return files;
    };
    // The first entry dragged into the lower half of the last goes to the end; nothing is placed.
    _dragEntry(library, 0, library->visualItemRect(library->item(2)).center() + QPoint(-40, 10));
    QTRY_COMPARE(libraryFiles(), (QStringList{QStringLiteral("green.png"), QStringLiteral("blue.png"),
                                             QStringLiteral("red.png")}));
    // A drag must not place the clip the way a tap does.
    QVERIFY(controller.project().visualClips.isEmpty());
    // The drop line is hidden again after release.
    QVERIFY(!library->viewport()->findChild<QWidget *>(QStringLiteral("libraryDropLine"))->isVisible());
    // The last dragged into the upper half of the first goes to the top.
    _dragEntry(library, 2, library->visualItemRect(library->item(0)).center() - QPoint(40, 10));
    QTRY_COMPARE(libraryFiles(), (QStringList{QStringLiteral("red.png"), QStringLiteral("green.png"),
                                             QStringLiteral("blue.png")}));
    // A press that stays put is still a tap.
    const QRect first = library->visualItemRect(library->item(0));
    // This is a click with no movement in between, so it places a clip, as in
    // libraryTapPlacesTheClip.
    QTest::mouseClick(library->viewport(), Qt::LeftButton, Qt::NoModifier, first.center() - QPoint(40, 0));
    QTRY_COMPARE(controller.project().visualClips.size(), 1);

    // The playlist: the second song dragged above the first; the current song stays current.
    const QString second = m_dir.filePath(QStringLiteral("second.wav"));
    QVERIFY(EditorTestMedia::makeSong(second, 1));
    // Adding two songs makes song.wav entry 0 and the current song.
    TestAwait::await(controller._addMusicFiles({m_song, second}));
    auto *playlist = m_tab->findChild<QListWidget *>(QStringLiteral("playlistList"));
    QTRY_COMPARE(playlist->count(), 2);
    QCOMPARE(controller.currentMusicIndex(), 0);
    // The target is 4 px below the first entry's top, in its upper half, so second.wav moves above
    // song.wav.
    _dragEntry(playlist, 1, playlist->visualItemRect(playlist->item(0)).topLeft() + QPoint(60, 4));
    QTRY_COMPARE(QFileInfo(controller.project().musicClips.at(0).file).fileName(), QStringLiteral("second.wav"));
    // The current index follows song.wav from 0 to 1, so the song that was playing stays current.
    QCOMPARE(controller.currentMusicIndex(), 1);
    QVERIFY(playlist->item(1)->text().startsWith(QStringLiteral("song.wav\n")));
}

void TestEditorTab::keysSplitDeleteAndIgnoreEnterOutsideSync()
{
    m_tab->chooseRatio(int(ProjectRatio::youtube169));
    EditorController &controller = m_tab->controller();
    // One 4000 ms video is the only clip, replacing anything in the project.
    controller.project().visualClips = {visual(VisualType::video, m_video, 0, 0, 0, 4000)};
    TestAwait::await(controller._selectTimelineVisual(0, false));
    // The playhead is placed inside the clip, so there is a point to split at.
    TestAwait::await(m_tab->playback()._seekProjectMs(2000));
    // Key clicks reach the tab's shortcuts only while the tab holds focus.
    QTRY_VERIFY(m_tab->hasFocus());

    // A copy of the project to compare against. Both Enter keys must leave clips and texts
    // unchanged while no lyric sync is running.
    const EditorProject before = controller.project();
    QTest::keyClick(m_tab.get(), Qt::Key_Return);
    QTest::keyClick(m_tab.get(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(controller.project().visualClips, before.visualClips);
    QCOMPARE(controller.project().textClips, before.textClips);

    // Ctrl+S splits the selected clip at the playhead, turning one clip into two.
    QTest::keyClick(m_tab.get(), Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(controller.project().visualClips.size(), 2);
    QTest::keyClick(m_tab.get(), Qt::Key_Delete);
    QTRY_COMPARE(controller.project().visualClips.size(), 1);
    // Selects the remaining clip again, so Backspace has a clip to act on.
    TestAwait::await(controller._selectTimelineVisual(0, false));
    QTest::keyClick(m_tab.get(), Qt::Key_Backspace);
    QTRY_COMPARE(controller.project().visualClips.size(), 0);
}

void TestEditorTab::enterStampsDuringSync()
{
    m_tab->chooseRatio(int(ProjectRatio::youtube169));
    EditorController &controller = m_tab->controller();
    // A music clip is added before the lyric sync is started.
    TestAwait::await(controller._addMusicFiles({m_song}));
    controller.project().lyricsInput = QStringLiteral("첫 줄\n둘째 줄");
    // Switches to inspector page 1 and refreshes it, so the sync start button is built for the two
    // lyric lines.
    controller.setInspectorTab(1);
    m_tab->findChild<EditorInspector *>()->refresh();
    auto *start = m_tab->findChild<QPushButton *>(QStringLiteral("syncStartButton"));
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_tab->lyrics().syncActive(), 10000);
    QTRY_VERIFY(m_tab->findChild<QWidget *>(QStringLiteral("syncPanel"))->isVisible());
    _shoot(QStringLiteral("sync_panel"));
    const int next = m_tab->lyrics().nextSyncLine();
    // Takes focus back from the clicked start button, so Return goes to the tab's key handling.
    m_tab->setFocus();
    QTest::keyClick(m_tab.get(), Qt::Key_Return);
    // During sync, one Return stamps exactly one line and moves on to the next.
    QCOMPARE(m_tab->lyrics().nextSyncLine(), next + 1);
    // Ends the sync before cleanup destroys the tab.
    m_tab->lyrics()._cancelLyricSync();
}

void TestEditorTab::focusModeHidesTheSidesAndRatioAgainKeepsContent()
{
    m_tab->chooseRatio(int(ProjectRatio::youtube169));
    EditorController &controller = m_tab->controller();
    controller.project().visualClips = {visual(VisualType::image, m_photo, 0, 0, 0, 1000)};
    // The clip was assigned directly, so the views are told to rebuild from the project.
    controller.notifyProjectChanged();
    auto *focus = m_tab->findChild<QPushButton *>(QStringLiteral("focusButton"));
    QTest::mouseClick(focus, Qt::LeftButton);
    QVERIFY(m_tab->focusMode());
    // Entering focus mode calls the focus callback exactly once, with true.
    QCOMPARE(m_focusCalls, QList<bool>{true});
    QCOMPARE(focus->text(), QStringLiteral("전체화면 종료"));
    QVERIFY(!m_tab->findChild<QWidget *>(QStringLiteral("editorLibraryPanel"))->isVisible());
    QVERIFY(!m_tab->findChild<QWidget *>(QStringLiteral("editorInspector"))->isVisible());
    _shoot(QStringLiteral("focus_mode"));
    // Shortcuts still work in focus mode.
    TestAwait::await(controller._selectTimelineVisual(0, false));
    QTest::keyClick(m_tab.get(), Qt::Key_Delete);
    QTRY_COMPARE(controller.project().visualClips.size(), 0);
    // A clip is put back without notifying. The check below shows that choosing the ratio again
    // keeps existing content.
    controller.project().visualClips = {visual(VisualType::image, m_photo, 0, 0, 0, 1000)};

    QTest::mouseClick(m_tab->findChild<QPushButton *>(QStringLiteral("ratioAgainButton")), Qt::LeftButton);
    // Choosing the ratio again also leaves focus mode, which adds a false call. It clears the
    // ratio and returns to the start screen.
    QCOMPARE(m_focusCalls, (QList<bool>{true, false}));
    QVERIFY(!m_tab->focusMode());
    QVERIFY(!controller.project().ratio);
    QVERIFY(m_tab->findChild<QWidget *>(QStringLiteral("editorStartScreen"))->isVisible());
    QCOMPARE(controller.project().visualClips.size(), 1);
}

void TestEditorTab::inspectorPagesFollowTheSelectionAndKeepState()
{
    m_tab->chooseRatio(int(ProjectRatio::youtube169));
    EditorController &controller = m_tab->controller();
    // The video is in the library (with its poster frame) and on the timeline, showing a frame.
    _addLibraryMedia({m_video});
    controller.project().visualClips = {visual(VisualType::video, m_video, 0, 0, 0, 4000)};
    controller.project().visualClips[0].thumbnail = controller.project().mediaLibrary.at(0).thumbnail;
    TestAwait::await(controller._selectTimelineVisual(0, true));
    // Shows a real frame from 2 s into the clip in the preview before the screenshot.
    _showFrameAt(2000);
    QCOMPARE(GuiTestSupport::labelText(*m_tab, "mediaFileName"), QStringLiteral("clip.mp4"));
    auto *zoomIn = m_tab->findChild<QPushButton *>(QStringLiteral("transitionTile_zoomIn"));
    QVERIFY(zoomIn->isVisible());
    // Waits until layout has given the tile a real height, so the click lands on it.
    QTRY_VERIFY(zoomIn->height() > 20); // laid out once shown
    QTest::mouseClick(zoomIn, Qt::LeftButton);
    QCOMPARE(controller.project().visualClips.at(0).transitionIn, ClipTransition::zoomIn);
    QVERIFY(zoomIn->isChecked());
    auto *brightness = m_tab->findChild<EditorInspectorSlider *>(QStringLiteral("brightnessSlider"));
    // The brightness slider writes straight through to the project. A user value of 25 becomes
    // 25.0 and is shown as 25.
    brightness->setUserValue(25);
    QCOMPARE(controller.project().brightness, 25.0);
    QCOMPARE(brightness->shownValue(), QStringLiteral("25"));
    auto *strength = m_tab->findChild<EditorInspectorSlider *>(QStringLiteral("strengthSlider"));
    // The strength slider's value is a percentage. 150 becomes an effect strength of 1.5 on the
    // selected clip.
    strength->setUserValue(150);
    QCOMPARE(controller.project().visualClips.at(0).effectStrength, 1.5);
    _shoot(QStringLiteral("media_page"));
    QTest::mouseClick(m_tab->findChild<QPushButton *>(QStringLiteral("resetAdjustmentsButton")), Qt::LeftButton);
    QCOMPARE(controller.project().brightness, 0.0);

    // Text page: typing lyrics, then a free text selected; the effects page shows its animation.
    QTest::mouseClick(m_tab->findChild<QPushButton *>(QStringLiteral("inspectorTab1")), Qt::LeftButton);
    QCOMPARE(controller.inspectorTab(), 1);
    auto *input = m_tab->findChild<QPlainTextEdit *>(QStringLiteral("lyricsInput"));
    input->insertPlainText(QStringLiteral("가사 한 줄")); // typed (key clicks cannot carry Hangul)
    // Text typed into the lyrics input is written to the project at once.
    QCOMPARE(controller.project().lyricsInput, QStringLiteral("가사 한 줄"));
    // Adds one free text. The selected-text controls appear below it once it is selected.
    QTest::mouseClick(m_tab->findChild<QPushButton *>(QStringLiteral("addTextButton")), Qt::LeftButton);
    QCOMPARE(controller.project().textClips.size(), 1);
    QTRY_VERIFY(m_tab->findChild<QWidget *>(QStringLiteral("selectedTextControls"))->isVisible());
    QTRY_VERIFY(m_tab->findChild<QWidget *>(QStringLiteral("removeTextButton"))->height() > 20);
    // The second palette colour is used.
    const quint32 yellow = EditorTextPalette::colors().at(1);
    // Swatch names are textColor_ followed by the colour as 8 zero-padded hex digits. For example,
    // 0xff00ff00 gives textColor_ff00ff00.
    auto *swatch = m_tab->findChild<QPushButton *>(QStringLiteral("textColor_%1").arg(yellow, 8, 16, QLatin1Char('0')));
    QTest::mouseClick(swatch, Qt::LeftButton);
    QCOMPARE(controller.project().textClips.at(0).color, yellow);
    // The chosen swatch is marked by its current dynamic property.
    QVERIFY(swatch->property("current").toBool());
    _shoot(QStringLiteral("text_page"));

    // Page 2 shows animation tiles for the text that is still selected.
    QTest::mouseClick(m_tab->findChild<QPushButton *>(QStringLiteral("inspectorTab2")), Qt::LeftButton);
    auto *glow = m_tab->findChild<QPushButton *>(QStringLiteral("animationTile_glow"));
    QVERIFY(glow->isVisible());
    QTRY_VERIFY(glow->height() > 20);
    QTest::mouseClick(glow, Qt::LeftButton);
    QCOMPARE(controller.project().textClips.at(0).animation, TextAnimation::glow);
    QVERIFY(glow->isChecked());
    _shoot(QStringLiteral("effects_page"));
    // The lyrics input kept what was typed while another page was shown.
    QTest::mouseClick(m_tab->findChild<QPushButton *>(QStringLiteral("inspectorTab1")), Qt::LeftButton);
    QCOMPARE(m_tab->findChild<QPlainTextEdit *>(QStringLiteral("lyricsInput"))->toPlainText(),
             QStringLiteral("가사 한 줄"));
}

void TestEditorTab::exportThroughAnsweredDialogs()
{
    m_tab->chooseRatio(int(ProjectRatio::youtube169));
    EditorController &controller = m_tab->controller();
    controller.project().visualClips = {visual(VisualType::image, m_photo, 0, 0, 0, 1000)};
    controller.notifyProjectChanged();
    // The target has no extension. The export appends .mp4, as the checks below show.
    const QString target = m_dir.filePath(QStringLiteral("내보내기"));
    QStringList asked;
    // Answers every dialog in place of showing it, and records its title and buttons. A dialog
    // with no buttons is the save dialog and gets the target path. A question with buttons gets
    // 1080p.
    TavloDialogs::setAnswerHook([&](const QString &title, const QStringList &buttons) -> std::optional<QString> {
        asked.append(title + QLatin1Char('|') + buttons.join(QLatin1Char(',')));
        if (buttons.isEmpty())
            return target;
        return QStringLiteral("1080p");
    });
    auto *button = m_tab->findChild<QPushButton *>(QStringLiteral("exportButton"));
    QTest::mouseClick(button, Qt::LeftButton);
    // Export runs asynchronously. While it runs, the button is disabled and its text starts with
    // the running label.
    QTRY_VERIFY(m_tab->exporter().exporting());
    QVERIFY(!button->isEnabled());
    QVERIFY(button->text().startsWith(QStringLiteral("내보내는 중 ")));
    _shoot(QStringLiteral("export_button_running"));
    // A real encode of the 1000 ms project is allowed up to 60 s.
    QTRY_VERIFY_WITH_TIMEOUT(!m_tab->exporter().exporting(), 60000);
    // The quality question with 1080p and 4K comes first, then the save dialog, both under the
    // same title.
    QCOMPARE(asked, (QStringList{QStringLiteral("MP4 내보내기|1080p,4K"), QStringLiteral("MP4 내보내기|")}));
    QCOMPARE(m_tab->exporter().lastOutcome(), EditorExportController::Outcome::succeeded);
    QVERIFY(QFileInfo::exists(target + QStringLiteral(".mp4")));
    // A completion toast names the full output path.
    QTRY_VERIFY(TavloToast::history().contains(QStringLiteral("내보내기 완료: ") + target + QStringLiteral(".mp4")));
    QVERIFY(button->isEnabled());
}

void TestEditorTab::exportDialogShownAndProgressAt42()
{
    m_tab->chooseRatio(int(ProjectRatio::youtube169));
    EditorController &controller = m_tab->controller();
    controller.project().visualClips = {visual(VisualType::image, m_photo, 0, 0, 0, 1000)};
    controller.notifyProjectChanged();
    // FFmpeg here is a stand-in found first on the search path: it reports 0.42 s of the 1 s
    // project and then waits until it is stopped, so the button holds "내보내는 중 42%".
    QTemporaryDir bin;
    const QString standIn = bin.filePath(QStringLiteral("ffmpeg"));
    // The script prints one progress line to stderr ending in a carriage return. It then uses exec
    // so that sleep replaces the shell process.
    QVERIFY(EditorTestMedia::writeFile(standIn, "#!/bin/sh\n"
                                                "printf 'frame=   10 fps=0.0 q=0.0 size=0kB time=00:00:00.42 "
                                                "bitrate=N/A speed=1x\\r' >&2\n"
                                                "exec sleep 600\n"));
    // The script is made executable by its owner, so it can be started through PATH.
    QVERIFY(QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // Prepends the script's folder to PATH, so it is found before any other ffmpeg.
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    // Restores PATH when the test returns by any route, including an early return from a failed
    // QVERIFY.
    const auto restorePath = qScopeGuard([&path] { qputenv("PATH", path); });

    // The quality question is really shown; once it is captured, it and the save dialog are answered.
    const QString target = m_dir.filePath(QStringLiteral("42"));
    bool shot = false;
    QTimer poll;
    // Polls every 10 ms for a visible modal message box. The shot flag makes only the first
    // sighting act.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || shot)
            return;
        shot = true;
        QCoreApplication::processEvents();
        box->grab().save(GuiTestSupport::screenshotDir() + QStringLiteral("editor_export_dialog.png"));
        // A new hook is installed before the box is answered, so the save dialog that follows gets
        // the target. Questions with buttons get std::nullopt from this hook.
        TavloDialogs::setAnswerHook([&](const QString &, const QStringList &buttons) -> std::optional<QString> {
            if (buttons.isEmpty())
                return target;
            return std::nullopt;
        });
        // Clicks the box's own 1080p button, answering the question that is really shown.
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QStringLiteral("1080p"))
                button->click();
        }
    });
    poll.start(10);
    QTest::mouseClick(m_tab->findChild<QPushButton *>(QStringLiteral("exportButton")), Qt::LeftButton);
    QTRY_VERIFY(shot);
    poll.stop();
    auto *button = m_tab->findChild<QPushButton *>(QStringLiteral("exportButton"));
    // The script's progress line must reach the button text, which is given up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("내보내는 중 42%"), 10000);
    QVERIFY(!button->isEnabled());
    _shoot(QStringLiteral("export_button_42"));
    // Cancelling stops the running script. The outcome is failed and no output file is left.
    m_tab->exporter().cancel();
    QTRY_VERIFY(!m_tab->exporter().exporting());
    QCOMPARE(m_tab->exporter().lastOutcome(), EditorExportController::Outcome::failed);
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".mp4")));
}

void TestEditorTab::projectWithTwoRowsOfEachAndMusic()
{
    m_tab->chooseRatio(int(ProjectRatio::youtube169));
    EditorController &controller = m_tab->controller();
    // The video comes first, so library entry 0 is the video, whose poster is copied below.
    _addLibraryMedia({m_video, m_photo});
    TestAwait::await(controller._addMusicFiles({m_song}));
    EditorProject &project = controller.project();
    // Two visual rows and two text rows, each with one mute flag per row.
    project.visualTrackCount = 2;
    project.visualTrackMuted = {false, false};
    VisualClip video = visual(VisualType::video, m_video, 0, 0, 0, 4000);
    video.thumbnail = project.mediaLibrary.at(0).thumbnail;
    // The photo's clip ends at 1500 ms, before the 2500 ms frame shown below.
    project.visualClips = {video, visual(VisualType::image, m_photo, 1, 0, 0, 1500)};
    project.textTrackCount = 2;
    project.textTrackMuted = {false, false};
    // The texts span 0–3000 ms and 1500–4000 ms. Both cover 2500 ms, which is why two active texts
    // are expected.
    project.textClips = {project._newTextClip(QStringLiteral("반짝이는 첫 줄"), 0, 3000, 0),
                         project._newTextClip(QStringLiteral("둘째 줄 가사"), 1500, 4000, 1)};
    project.textClips[0].y = -0.7;
    // The project was edited directly, so the views are told to rebuild.
    controller.notifyProjectChanged();
    TestAwait::await(controller._selectTimelineVisual(0, true));
    // At 2.5 s the video plays on the lower row under both texts; the photo ended on the row above.
    _showFrameAt(2500);
    QCOMPARE(project._activeTextIndexes(2500).size(), 2);
    QCOMPARE(m_tab->findChild<QListWidget *>(QStringLiteral("playlistList"))->count(), 1);
    QVERIFY(!project.mediaLibrary.at(0).thumbnail.isEmpty());
    _shoot(QStringLiteral("project_two_rows_each_and_music"));
    // Five rows are more than the panel shows: the wheel over the row labels brings the lower ones up.
    auto *timeline = m_tab->findChild<EditorTimelineView *>();
    QCOMPARE(timeline->scrollY(), 0.0);
    // A point 40 px from the left and 30 px above the bottom, over the row labels.
    const QPointF labels(40, timeline->height() - 30);
    // A wheel delta of -360 scrolls downward, more than enough to reach the bottom.
    QWheelEvent wheel(labels, timeline->mapToGlobal(labels), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(timeline, &wheel);
    const double rowsHeight = EditorTimelineGeometry::contentHeight(2, 2);
    // Scrolling stops at the bottom: the content height for these rows minus the visible track
    // height.
    QCOMPARE(timeline->scrollY(), rowsHeight - timeline->trackViewport().height());
    // A vertical wheel leaves the horizontal scroll at its start.
    QCOMPARE(timeline->scrollX(), 0.0);
    _shoot(QStringLiteral("project_two_rows_each_and_music_lower_rows"));
}

void TestEditorTab::aiPanelWithAStandInScript()
{
    // The beat script is found under the working folder; a stand-in answers at once.
    QTemporaryDir work;
    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("scripts")));
    // The script prints a bpm of 120 and eleven beat times. These become the 120 and 11 shown in
    // the panel's metrics.
    QVERIFY(EditorTestMedia::writeFile(work.filePath(QStringLiteral("scripts/analyze_beats.py")),
                                       "import json\nprint(json.dumps({'bpm': 120, 'beatTimesSeconds': "
                                       "[0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.5]}))\n"));
    const QString before = QDir::currentPath();
    // Makes the temporary folder the working folder, so the relative scripts path resolves there.
    // It is set back once the panel is open.
    QDir::setCurrent(work.path());
    m_tab->chooseRatio(int(ProjectRatio::youtube169));
    EditorController &controller = m_tab->controller();
    QTest::mouseClick(m_tab->findChild<QPushButton *>(QStringLiteral("aiButton")), Qt::LeftButton);
    // With no music, the AI button only raises a toast and opens no panel.
    QTRY_COMPARE(controller.currentToast(), QStringLiteral("먼저 음악 파일을 추가해 주세요."));
    QVERIFY(!m_tab->aiPanel());

    const QString longSong = m_dir.filePath(QStringLiteral("long.wav"));
    QVERIFY(EditorTestMedia::makeSong(longSong, 6));
    TestAwait::await(controller._addMusicFiles({longSong}));
    // Gives the project a visual clip before the second click opens the panel.
    controller.project().visualClips = {visual(VisualType::image, m_photo, 0, 0, 0, 1000)};
    QTest::mouseClick(m_tab->findChild<QPushButton *>(QStringLiteral("aiButton")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_tab->aiPanel(), 20000);
    QDir::setCurrent(before);
    EditorAiPanel *panel = m_tab->aiPanel();
    QCOMPARE(panel->size(), EditorAiPanel::kSize);
    QCOMPARE(GuiTestSupport::labelText(*panel, "aiTitle"), QStringLiteral("AI 뮤직비디오 초안"));
    QCOMPARE(GuiTestSupport::labelText(*panel, "metricValue0"), QStringLiteral("120"));
    QCOMPARE(GuiTestSupport::labelText(*panel, "metricValue1"), QStringLiteral("11"));
    QVERIFY(!controller.project().scenes.isEmpty());
    // The panel shows one scene card for each scene in the project.
    QCOMPARE(panel->findChildren<QPushButton *>(QStringLiteral("sceneCard")).size(), controller.project().scenes.size());
    QVERIFY(panel->grab().save(GuiTestSupport::screenshotDir() + QStringLiteral("editor_ai_panel.png")));

    QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("copyPromptButton")), Qt::LeftButton);
    // Copying puts the project's master prompt on the system clipboard and confirms it with a
    // toast.
    QCOMPARE(QGuiApplication::clipboard()->text(), controller.project().masterPrompt);
    QCOMPARE(controller.currentToast(), QStringLiteral("춤 영상 생성 프롬프트를 복사했어요."));

    // Applying closes the panel, and a toast reports that the draft was laid out on the timeline.
    QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("applyButton")), Qt::LeftButton);
    QTRY_VERIFY(!m_tab->aiPanel());
    QTRY_COMPARE_WITH_TIMEOUT(controller.currentToast(), QStringLiteral("AI 초안을 타임라인에 자동 구성했어요."), 10000);
}

void TestEditorTab::koreanTextsHaveGlyphs()
{
    m_tab->chooseRatio(int(ProjectRatio::youtube169));
    // Every label on the editing screen is checked. QVERIFY2 prints the text of the first label
    // that has a Hangul character without a glyph.
    for (const QLabel *label : m_tab->findChildren<QLabel *>()) {
        const std::optional<QChar> missing = GuiTestSupport::hangulWithoutGlyph(*label);
        QVERIFY2(!missing, qPrintable(label->text()));
    }
}

// Creates the application object and runs every private slot of the fixture.
QTEST_MAIN(TestEditorTab)
#include "test_editor_tab.moc"
