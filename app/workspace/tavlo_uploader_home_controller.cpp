/*
 * Wraps a PcCompressionQueue for the uploader page: it forwards the queue's jobs, selection, texts
 * and edit settings, and applies UploaderWorkspaceRules to decide what controls are enabled and
 * which edits are allowed. Edits, selection and hand-overs are refused while a run is active, and
 * an accepted hand-over replaces the job list, opens the selected file and starts thumbnail
 * generation. open() and close() switch the queue's shown and auto-consume flags, and close() also
 * stops thumbnails and clears them from the jobs. Thumbnails come from a detached coroutine that
 * runs ffmpeg per job and drops its work once the thumbnail epoch or the queue's list generation
 * moves on. Each thumbnail file is recorded with its list generation so files from replaced lists
 * can be deleted.
 */
#include "workspace/tavlo_uploader_home_controller.h"

#include "core/pc_coroutine.h"
#include "core/pc_log.h"
#include "pipeline/pc_ffmpeg_runner.h"
#include "workspace/pc_compression_queue.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <chrono>

namespace {

// One rail thumbnail is one frame; a run that takes longer than this is stuck.
PcFfmpegRunner::Limits thumbnailLimits()
{
    // A run is stopped after 60 s in total, or when it shows no progress for 20 s, checked every 5
    // s.
    PcFfmpegRunner::Limits limits;
    limits.total = std::chrono::seconds(60);
    limits.stallThreshold = std::chrono::seconds(20);
    limits.stallWatchPeriod = std::chrono::seconds(5);
    return limits;
}

bool nonEmptyFile(const QString &path)
{
    // A target that exists but is zero bytes counts as no thumbnail.
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

} // namespace

TavloUploaderHomeController::TavloUploaderHomeController(BackendClient &backend, QString workerUrl, QString familyId,
                                                         QString tempDir, QObject *parent)
    : QObject(parent)
    , m_queue(
          std::make_unique<PcCompressionQueue>(backend, std::move(workerUrl), std::move(familyId), std::move(tempDir)))
    , m_thumbnailRunner(new PcFfmpegRunner(thumbnailLimits(), this))
{
    // Starting from the queue's current generation keeps the first changed signal from deleting
    // thumbnails of the list already shown.
    m_seenGeneration = m_queue->listGeneration();
    connect(m_queue.get(), &PcCompressionQueue::changed, this, &TavloUploaderHomeController::onQueueChanged);
    connect(m_queue.get(), &PcCompressionQueue::jobChanged, this, &TavloUploaderHomeController::jobChanged);
    connect(m_queue.get(), &PcCompressionQueue::jobOpenRequested, this, [this](int index) {
        // A job is opened in the preview only while the page is shown and the index is in the
        // list.
        if (m_queue->shown() && index >= 0 && index < m_queue->jobs().size())
            emit videoOpenRequested(m_queue->jobs().at(index).file);
    });
}

TavloUploaderHomeController::~TavloUploaderHomeController()
{
    // Closing first stops thumbnail work and clears thumbnails from the jobs before the signals
    // are cut.
    close();
    // Whatever the queue signals while it winds down reaches nobody.
    m_queue->disconnect(this);
    // Deletes every recorded thumbnail file, whatever its generation.
    removeOldThumbnails(true);
}

const QString &TavloUploaderHomeController::familyId() const
{
    return m_queue->familyId();
}

const QString &TavloUploaderHomeController::tempDir() const
{
    return m_queue->tempDir();
}

// ---- state ----

const QList<MediaJob> &TavloUploaderHomeController::jobs() const
{
    return m_queue->jobs();
}

int TavloUploaderHomeController::jobCount() const
{
    return static_cast<int>(m_queue->jobs().size());
}

const MediaJob *TavloUploaderHomeController::selectedJob() const
{
    // A selection index of -1, or one past the end, gives nullptr.
    const int index = m_queue->selectedIndex();
    if (index < 0 || index >= m_queue->jobs().size())
        return nullptr;
    return &m_queue->jobs().at(index);
}

int TavloUploaderHomeController::selectedIndex() const
{
    return m_queue->selectedIndex();
}

bool TavloUploaderHomeController::running() const
{
    return m_queue->running();
}

int TavloUploaderHomeController::currentNumber() const
{
    return m_queue->currentNumber();
}

int TavloUploaderHomeController::totalCount() const
{
    return m_queue->totalCount();
}

const QString &TavloUploaderHomeController::statusLine() const
{
    return m_queue->statusLine();
}

const QString &TavloUploaderHomeController::logText() const
{
    return m_queue->logText();
}

QString TavloUploaderHomeController::topBarStatus() const
{
    return UploaderWorkspaceRules::topBarStatus(jobCount(), statusLine());
}

PcWorkspaceControls TavloUploaderHomeController::controls() const
{
    return UploaderWorkspaceRules::controlsFor(jobCount(), running());
}

PcWorkspaceMetricInput TavloUploaderHomeController::metricInput() const
{
    return UploaderWorkspaceRules::metricInputFor(selectedJob());
}

const PcWorkspaceEditSettings &TavloUploaderHomeController::editSettings() const
{
    return m_queue->editSettings();
}

ExportPreset TavloUploaderHomeController::preset() const
{
    return m_queue->editSettings().preset;
}

double TavloUploaderHomeController::sliderValue(PcWorkspaceSlider slider) const
{
    return UploaderWorkspaceRules::sliderValue(m_queue->editSettings(), slider);
}

PcPreviewMatrix TavloUploaderHomeController::previewMatrix() const
{
    return UploaderWorkspaceRules::_previewMatrix(m_queue->editSettings());
}

void TavloUploaderHomeController::setPreset(ExportPreset preset)
{
    // A refused or unchanged preset emits nothing; the page's _refreshEdit still redraws the chips
    // from the stored settings.
    if (running() || preset == this->preset())
        return;
    PcWorkspaceEditSettings settings = m_queue->editSettings();
    settings.preset = preset;
    m_queue->setEditSettings(settings);
    emit editSettingsChanged();
}

void TavloUploaderHomeController::setSliderValue(PcWorkspaceSlider slider, double value)
{
    if (running())
        return;
    PcWorkspaceEditSettings settings = m_queue->editSettings();
    // The rules write the value into a copy, and only a copy that differs from the stored settings
    // is saved and signalled.
    UploaderWorkspaceRules::setSliderValue(settings, slider, value);
    if (settings == m_queue->editSettings())
        return;
    m_queue->setEditSettings(settings);
    emit editSettingsChanged();
}

void TavloUploaderHomeController::resetFilters()
{
    if (running())
        return;
    // Settings the reset leaves unchanged are neither stored nor signalled.
    const PcWorkspaceEditSettings settings = UploaderWorkspaceRules::resetFilters(m_queue->editSettings());
    if (settings == m_queue->editSettings())
        return;
    m_queue->setEditSettings(settings);
    emit editSettingsChanged();
}

// ---- open and close ----

void TavloUploaderHomeController::open()
{
    // A second open() does nothing, so it is not scheduled twice.
    if (m_open)
        return;
    m_open = true;
    m_queue->setShown(true);
    m_queue->setAutoConsume(true);
    // Pending items that arrived while the workspace was closed are taken after its first frame.
    QTimer::singleShot(0, this, [this] {
        if (m_open)
            m_queue->_consumePendingProcessQueue();
    });
    emit opened();
}

void TavloUploaderHomeController::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_queue->setAutoConsume(false);
    m_queue->setShown(false);
    // Bumping the epoch first makes any pass in flight stop before it stores a thumbnail.
    stopThumbnails();
    // The rail's thumbnails are deleted with the page; the jobs fall back to the placeholder.
    const quint64 generation = m_queue->listGeneration();
    for (int index = 0; index < jobCount(); ++index) {
        if (!jobs().at(index).thumbnail.isEmpty())
            m_queue->setJobThumbnail(generation, index, QString());
    }
    removeOldThumbnails(true);
    emit closed();
}

// ---- operations ----

TavloUploaderHomeController::HandOver
TavloUploaderHomeController::handOver(std::optional<PcMediaOrganizerResult> result,
                                      std::optional<ExportPreset> presetOverride)
{
    // A cancelled organizer, or one returning no files, changes nothing.
    if (!result || result->files.isEmpty())
        return HandOver::ignored;
    // A phone batch may have started while the organizer was open: its list stays.
    if (running()) {
        PcLog::line(QStringLiteral("PC WORKSPACE HAND-OVER REFUSED: a run is active (") +
                    QString::number(result->files.size()) + QStringLiteral(" files)"));
        emit toastRequested(refusedWhileRunningText, UploaderWorkspaceRules::refusedHandOverToastMs);
        return HandOver::refused;
    }
    // The files are ordered by the size rule before they become the job list.
    const QStringList files = UploaderWorkspaceRules::sortBySize(result->files);
    m_queue->setJobsFromFiles(files);
    m_queue->setTexts(UploaderWorkspaceRules::pickedStatusLine(static_cast<int>(files.size())), QString());
    if (result->processNow) {
        // A process-now hand-over swaps the settings for the rules' process-now set, with the
        // caller's preset on top when one is given.
        PcWorkspaceEditSettings settings = UploaderWorkspaceRules::processNowSettings();
        if (presetOverride)
            settings.preset = *presetOverride;
        m_queue->setEditSettings(settings);
        emit editSettingsChanged();
    }
    // The file is opened and thumbnails start before the run, which starts last and only for
    // process-now hand-overs.
    _openSelectedVideo();
    if (m_thumbnailsEnabled)
        startThumbnails();
    if (result->processNow)
        m_queue->startCompressQueue();
    return HandOver::accepted;
}

bool TavloUploaderHomeController::startRun()
{
    // Goes by the same controls the page shows, so a click while the button should be off does
    // nothing.
    if (!controls().startRun)
        return false;
    m_queue->startCompressQueue();
    return true;
}

bool TavloUploaderHomeController::_selectIndex(int index)
{
    // Returns false during a run or for an index outside the list, and the selection stays.
    if (running() || index < 0 || index >= jobCount())
        return false;
    m_queue->setSelectedIndex(index);
    _openSelectedVideo();
    return true;
}

void TavloUploaderHomeController::_nextVideo()
{
    const int n = jobCount();
    if (n == 0)
        return;
    // Wraps around: with 3 jobs and job 2 selected, (2 + 1) % 3 selects job 0.
    _selectIndex((selectedIndex() + 1) % n);
}

void TavloUploaderHomeController::_previousVideo()
{
    const int n = jobCount();
    if (n == 0)
        return;
    // Adding n keeps the value non-negative: with 3 jobs and job 0 selected, (0 - 1 + 3) % 3 = 2.
    _selectIndex((selectedIndex() - 1 + n) % n);
}

void TavloUploaderHomeController::_openSelectedVideo()
{
    const MediaJob *job = selectedJob();
    // A job whose file is no longer a regular file is not sent to the player.
    if (job && QFileInfo(job->file).isFile())
        emit videoOpenRequested(job->file);
}

// ---- thumbnails ----

void TavloUploaderHomeController::startThumbnails()
{
    pcDetach(_generateThumbnails(), QStringLiteral("PC WORKSPACE THUMBNAILS"));
}

void TavloUploaderHomeController::stopThumbnails()
{
    // Passes remember the epoch they started with; bumping it makes all of them stale.
    ++m_thumbnailEpoch;
    m_thumbnailRunner->cancelAll();
}

QCoro::Task<void> TavloUploaderHomeController::_generateThumbnails()
{
    const QPointer<TavloUploaderHomeController> self(this);
    const quint64 epoch = m_thumbnailEpoch;
    const quint64 generation = m_queue->listGeneration();
    // The jobs this pass was started for: a list replaced meanwhile belongs to another pass.
    const QList<MediaJob> jobs = m_queue->jobs();
    const QString folder = m_queue->tempDir();
    // The runner is a child of this controller, so it is reached through a QPointer that turns
    // null if it is deleted during an await.
    QPointer<PcFfmpegRunner> runner(m_thumbnailRunner);
    // A pass is current only while the controller lives and neither the epoch nor the list
    // generation has changed since it began.
    const auto current = [&] {
        return self && self->m_thumbnailEpoch == epoch && self->m_queue->listGeneration() == generation;
    };
    ++m_thumbnailRuns;
    for (int position = 0; position < jobs.size() && current(); ++position) {
        const QString source = jobs.at(position).file;
        // The current time and the position both go into the target name.
        const QString target =
            UploaderWorkspaceRules::_thumbnailTarget(folder, source, QDateTime::currentMSecsSinceEpoch(), position);
        bool made = false;
        // The second try takes the first frame of a clip shorter than the 1 s seek.
        const QList<QStringList> attempts{UploaderWorkspaceRules::_thumbnailArguments(source, target),
                                          UploaderWorkspaceRules::_firstFrameThumbnailArguments(source, target)};
        for (const QStringList &arguments : attempts) {
            try {
                if (!runner)
                    break;
                // The label is the error text the runner uses when ffmpeg fails.
                co_await runner->_runFfmpeg(arguments, QStringLiteral("썸네일 생성 실패"));
            } catch (const std::exception &) {
                // Any failure leaves the placeholder.
                break;
            }
            if (!current())
                break;
            // A non-empty output ends the attempts; an empty one falls through to the first-frame
            // try.
            if (nonEmptyFile(target)) {
                made = true;
                break;
            }
        }
        // A failed or stale result is deleted and the next position is tried; the loop condition
        // ends the pass once it is stale.
        if (!made || !current()) {
            QFile::remove(target);
            continue;
        }
        // When the queue refuses the thumbnail the file is deleted; otherwise it is recorded with
        // its generation for later cleanup.
        if (self->m_queue->setJobThumbnail(generation, position, target))
            self->m_thumbnailFiles.append({generation, target});
        else
            QFile::remove(target);
    }
    // A deleted controller must not be touched, so the run counter and the finished signal are
    // skipped.
    if (!self)
        co_return;
    --m_thumbnailRuns;
    emit thumbnailsFinished();
}

void TavloUploaderHomeController::removeOldThumbnails(bool all)
{
    const quint64 generation = m_queue->listGeneration();
    // Walking backwards lets removeAt drop entries without shifting ones not yet visited.
    for (qsizetype i = m_thumbnailFiles.size() - 1; i >= 0; --i) {
        // With all false, files of the current list are kept and only those of replaced lists are
        // deleted.
        if (!all && m_thumbnailFiles.at(i).first == generation)
            continue;
        QFile::remove(m_thumbnailFiles.at(i).second);
        m_thumbnailFiles.removeAt(i);
    }
}

void TavloUploaderHomeController::onQueueChanged()
{
    // A new generation means the job list was replaced, not just updated.
    if (m_queue->listGeneration() != m_seenGeneration) {
        // The rail shows a new list: the old list's thumbnails are of no use any more.
        m_seenGeneration = m_queue->listGeneration();
        removeOldThumbnails(false);
    }
    emit changed();
}
