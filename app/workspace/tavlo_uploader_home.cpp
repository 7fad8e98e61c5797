/*
 * Builds the uploader page from a top bar, a thumbnail rail, a preview panel, an edit panel and a
 * log bar, and wires their signals to TavloUploaderHomeController. Control flows one way: widgets
 * call the controller, and the controller's changed, jobChanged and editSettingsChanged signals
 * redraw the widgets from its state. Video playback lives in a lazily created TavloMediaPlayer
 * whose sink feeds the preview view; the controller asks for files to open through
 * videoOpenRequested and ends playback through closed. Picking files runs the organizer as a
 * coroutine, and drag and drop feeds local video files to the same hand-over.
 */
#include "workspace/tavlo_uploader_home.h"

#include "core/pc_app_services.h"
#include "core/pc_coroutine.h"
#include "organizer/pc_media_organizer_controller.h"
#include "organizer/pc_media_organizer_page.h"
#include "ui/tavlo_media_player.h"
#include "ui/tavlo_toast.h"
#include "workspace/colour_preview_view.h"
#include "workspace/edit_panel.h"
#include "workspace/log_bar.h"
#include "workspace/preview_panel.h"
#include "workspace/tavlo_uploader_home_controller.h"
#include "workspace/thumb_rail.h"
#include "workspace/top_bar.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QVBoxLayout>

TavloUploaderHome::TavloUploaderHome(TavloUploaderHomeController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("uploaderHome"));
    setAcceptDrops(true);
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_topBar = new TopBar(this);
    column->addWidget(m_topBar);
    auto *columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    m_rail = new ThumbRail(this);
    columns->addWidget(m_rail);
    m_preview = new PreviewPanel(this);
    columns->addWidget(m_preview, 1);
    m_edit = new EditPanel(this);
    columns->addWidget(m_edit);
    column->addLayout(columns, 1);
    m_log = new LogBar(this);
    column->addWidget(m_log);

    // The coroutine is detached so the click returns at once; the name labels the task for
    // pcDetach.
    connect(m_topBar, &TopBar::pickFilesClicked, this,
            [this] { pcDetach(_pickFiles(), QStringLiteral("UPLOADER PICK FILES")); });
    connect(m_topBar, &TopBar::startRunClicked, &m_controller, &TavloUploaderHomeController::startRun);
    connect(m_edit, &EditPanel::compressClicked, &m_controller, &TavloUploaderHomeController::startRun);
    connect(m_edit, &EditPanel::presetChosen, this, [this](ExportPreset preset) {
        m_controller.setPreset(preset);
        _refreshEdit(); // a refused change puts the chips back
    });
    connect(m_edit, &EditPanel::sliderMoved, this, [this](PcWorkspaceSlider which, int value) {
        m_controller.setSliderValue(which, value);
        _refreshEdit();
    });
    connect(m_edit, &EditPanel::resetClicked, this, [this] {
        m_controller.resetFilters();
        _refreshEdit();
    });
    connect(m_rail, &ThumbRail::rowClicked, &m_controller, &TavloUploaderHomeController::_selectIndex);
    connect(m_preview, &PreviewPanel::previousClicked, &m_controller, &TavloUploaderHomeController::_previousVideo);
    connect(m_preview, &PreviewPanel::nextClicked, &m_controller, &TavloUploaderHomeController::_nextVideo);
    connect(m_preview, &PreviewPanel::videoTapped, this, &TavloUploaderHome::_togglePlay);

    // Whole-page redraws, single rail rows and edit-panel redraws are separate signals, so one
    // job's progress does not rebuild the rail.
    connect(&m_controller, &TavloUploaderHomeController::changed, this, &TavloUploaderHome::_refresh);
    connect(&m_controller, &TavloUploaderHomeController::jobChanged, this, &TavloUploaderHome::_refreshJob);
    connect(&m_controller, &TavloUploaderHomeController::editSettingsChanged, this, &TavloUploaderHome::_refreshEdit);
    // A selection, a hand-over, and each local job the run moves to open in the preview.
    connect(&m_controller, &TavloUploaderHomeController::videoOpenRequested, this, &TavloUploaderHome::_openPath);
    connect(&m_controller, &TavloUploaderHomeController::toastRequested, this,
            [this](const QString &text, int msecs) { TavloToast::show(this, text, msecs); });
    connect(&m_controller, &TavloUploaderHomeController::closed, this, &TavloUploaderHome::_releasePlayer);

    // Both redraws run before the controller opens, so the page shows the queue's current list and
    // settings from its first frame.
    _refresh();
    _refreshEdit();
    // The controller can already be open, and open() returns early then anyway.
    if (!m_controller.isOpen())
        m_controller.open();
}

TavloUploaderHome::~TavloUploaderHome()
{
    // close() emits closed, which runs _releasePlayer; the second call below then finds the
    // pointer already null and returns.
    if (m_controller.isOpen())
        m_controller.close();
    _releasePlayer();
}

QWidget *TavloUploaderHome::_organizerHost() const
{
    // The QPointer turns null if the host set by setOrganizerHost is deleted, and the page then
    // falls back to its window.
    return m_organizerHost ? m_organizerHost.data() : window();
}

QCoro::Task<void> TavloUploaderHome::_pickFiles()
{
    // One organizer at a time; the button is disabled during a run anyway.
    if (m_picking || !m_controller.controls().pickFiles)
        co_return;
    // _refresh turns the top bar's pick button off while this flag is set, so a second click
    // cannot start a second organizer.
    m_picking = true;
    _refresh();
    // The page can be destroyed while the organizer waits, so it is checked through this pointer
    // after the co_await.
    QPointer<TavloUploaderHome> self(this);
    QWidget *host = _organizerHost();
    // The organizer's player and ours would both decode: the preview pauses while it is open.
    const bool wasPlaying = m_player && m_player->isPlaying();
    if (wasPlaying)
        m_player->pause();
    const QString familyId = m_controller.familyId();
    std::optional<PcMediaOrganizerResult> result =
        co_await PcMediaOrganizerPage::open(host, PcAppServices::current().backend, familyId);
    // After the page is gone, no member may be touched.
    if (!self)
        co_return;
    m_picking = false;
    _refresh();
    // An accepted hand-over opens and plays its first file; otherwise the old one goes on.
    if (m_controller.handOver(std::move(result)) != TavloUploaderHomeController::HandOver::accepted && wasPlaying &&
        m_player)
        m_player->play();
}

// Keeps only URLs that are local, point at an existing regular file and have a video name, and
// returns absolute paths; for example a local .mp4 and a web link give a list holding just the
// .mp4's path.
QStringList TavloUploaderHome::droppedVideos(const QList<QUrl> &urls)
{
    QStringList files;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        if (info.isFile() && PcMediaOrganizerController::isVideoFile(info.fileName()))
            files << info.absoluteFilePath();
    }
    return files;
}

void TavloUploaderHome::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag with no usable video is not accepted, so the cursor shows that the drop is refused
    // and dropEvent is not called for it.
    if (event->mimeData()->hasUrls() && !droppedVideos(event->mimeData()->urls()).isEmpty())
        event->acceptProposedAction();
}

void TavloUploaderHome::dropEvent(QDropEvent *event)
{
    const QStringList files = droppedVideos(event->mimeData()->urls());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    // As if the organizer returned them for tuning first; refused with a toast during a run.
    m_controller.handOver(PcMediaOrganizerResult{files, false});
}

// Redraws everything from the controller's controls and queue state; it is called on every changed
// signal and around the organizer.
void TavloUploaderHome::_refresh()
{
    const PcWorkspaceControls controls = m_controller.controls();
    m_topBar->setStatus(m_controller.topBarStatus());
    // The pick action also needs the organizer closed, on top of what the controls allow.
    m_topBar->setActions(controls.pickFiles && !m_picking, controls.startRun);
    const QList<MediaJob> &jobs = m_controller.jobs();
    m_rail->setJobs(jobs, m_controller.selectedIndex());
    m_rail->setTapEnabled(controls.railTap);
    const MediaJob *selected = m_controller.selectedJob();
    // The second argument tells the preview whether any job is selected at all.
    m_preview->setJobName(selected ? QFileInfo(selected->file).fileName() : QString(), selected != nullptr);
    m_preview->setArrowsEnabled(controls.arrows);
    m_preview->setMetrics(m_controller.metricInput());
    m_edit->setControls(controls);
    m_log->setLogText(m_controller.logText());
    if (!selected) {
        // No job: the hint on black, and nothing left playing.
        if (m_player)
            m_player->stop();
        m_preview->view()->clear();
    }
}

// The index comes from the queue's jobChanged signal; one outside the current list is ignored.
void TavloUploaderHome::_refreshJob(int index)
{
    const QList<MediaJob> &jobs = m_controller.jobs();
    if (index < 0 || index >= jobs.size())
        return;
    m_rail->updateJob(index, jobs.at(index));
    // The metrics panel follows only the selected job, so progress on other rows redraws only
    // their rail entry.
    if (index == m_controller.selectedIndex())
        m_preview->setMetrics(m_controller.metricInput());
}

// Runs after each edit request even when the controller refused it, so the panel and the preview's
// colour matrix always show the stored settings.
void TavloUploaderHome::_refreshEdit()
{
    m_edit->setSettings(m_controller.editSettings());
    m_preview->view()->setMatrix(m_controller.previewMatrix());
}

void TavloUploaderHome::_openPath(const QString &path)
{
    // A path that is empty or no longer on disk leaves the player as it is.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    // The player and its sink binding are made on the first open only; _releasePlayer deletes it
    // again.
    if (!m_player) {
        m_player = new TavloMediaPlayer(this);
        m_preview->view()->setVideoSink(m_player->videoSink());
    }
    const QUrl url = QUrl::fromLocalFile(path);
    // Asking to open the file already loaded just resumes it, without clearing the view to black.
    if (m_player->source() != url) {
        m_preview->view()->clear();
        m_player->setSource(url);
    }
    m_player->play();
}

void TavloUploaderHome::_togglePlay()
{
    // Taps before anything is loaded do nothing.
    if (!m_player || m_player->source().isEmpty())
        return;
    if (m_player->isPlaying())
        m_player->pause();
    else
        m_player->play();
}

void TavloUploaderHome::_releasePlayer()
{
    if (!m_player)
        return;
    // The sink is detached from the view before the player goes, so the view keeps no pointer into
    // the deleted player.
    m_preview->view()->setVideoSink(nullptr);
    m_player->release();
    // Deleting through the QPointer nulls m_player, so later calls see no player.
    delete m_player.data();
}
