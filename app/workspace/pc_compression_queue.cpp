/*
 * Runs a list of media jobs one after another. Each video is compressed with FFmpeg into a private
 * temporary folder and then uploaded through the upload service, and a server job is reported to
 * the backend as finished or failed. The list comes from picked local files, or from items taken
 * off the pending process bus while auto-consume is on and the queue is shown. _compressQueue
 * drives a run: prepareRun resets job state and the bus overlay, processJob handles each position
 * through _compressOne and uploadJob, and the tail always clears the bus processing flag, hides
 * the overlay and notifies. Coroutines hold QPointer guards because the queue can be destroyed
 * while they wait, and a job that ends with the queue hidden or gone stops the run.
 */
#include "workspace/pc_compression_queue.h"

#include "backend/backend_client.h"
#include "core/pc_coroutine.h"
#include "core/pc_desktop_notifier.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_number_format.h"
#include "core/pc_private_dir.h"
#include "pipeline/pc_ffmpeg_bin.h"
#include "pipeline/pc_ffmpeg_runner.h"
#include "pipeline/pc_upload_api.h"
#include "pipeline/pc_upload_service.h"
#include "workspace/media_job_rules.h"
#include "workspace/pc_media_job_report.h"
#include "workspace/pc_pending_process_bus.h"
#include "workspace/pc_process_capture.h"
#include "workspace/pc_taken_at_resolver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMetaObject>

#include <algorithm>
#include <exception>

namespace {

// Stage labels for the bus task overlay: the first for the preparing step in prepareRun, the
// second while FFmpeg runs, the third during upload and after a job completes.
const QString kStageCurrentFile = QStringLiteral("현재 파일");
const QString kStageCompress = QStringLiteral("현재 파일 압축");
const QString kStageProcess = QStringLiteral("현재 파일 처리");

// Builds the "k / n" counter used in status lines, e.g. countPrefix(2, 5) gives "2 / 5".
QString countPrefix(int k, int n)
{
    return QString::number(k) + QStringLiteral(" / ") + QString::number(n);
}

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Compares absolute paths, so a relative and an absolute spelling of one file match; symlinks are
// not resolved.
bool samePath(const QString &a, const QString &b)
{
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

} // namespace

// An empty tempDir falls back to the system temp path. m_service is built from *m_api and
// m_tempDir, so it relies on those members being initialised first, which follows their
// declaration order.
PcCompressionQueue::PcCompressionQueue(BackendClient &backend, QString workerUrl, QString familyId, QString tempDir,
                                       QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_familyId(std::move(familyId))
    , m_tempDir(tempDir.isEmpty() ? QDir::tempPath() : std::move(tempDir))
    , m_api(std::make_unique<PcUploadApi>(std::move(workerUrl)))
    , m_service(std::make_unique<PcUploadService>(backend, *m_api, m_tempDir))
    , m_probe(std::make_unique<PcFfmpegRunner>())
{}

PcCompressionQueue::~PcCompressionQueue()
{
    // Drops the bus connection and stops any running FFmpeg and probe processes before the members
    // are destroyed.
    setAutoConsume(false);
    cancelCurrentWork();
    // The service uses the worker client; it goes first.
    m_service.reset();
    m_api.reset();
}

void PcCompressionQueue::setEditSettings(const PcWorkspaceEditSettings &settings)
{
    // Emits changed only when the settings really differ, so repeating identical settings does not
    // refresh listeners.
    if (m_settings == settings)
        return;
    m_settings = settings;
    emit changed();
}

bool PcCompressionQueue::setJobsFromFiles(const QStringList &paths)
{
    // Refused during a run, because the run addresses jobs by position in m_jobs. Bumping
    // m_listGeneration invalidates thumbnails that were requested for the replaced list.
    if (m_running)
        return false;
    m_jobs.clear();
    for (const QString &path : paths)
        m_jobs.append(MediaJob::fromFile(path));
    ++m_listGeneration;
    m_selectedIndex = 0;
    m_currentNumber = 0;
    m_totalCount = static_cast<int>(m_jobs.size());
    emit changed();
    return true;
}

bool PcCompressionQueue::setJobThumbnail(quint64 generation, int index, const QString &thumbnail)
{
    // A thumbnail tagged with an older generation belongs to a list that has since been replaced
    // and is dropped with false, as is an index out of range.
    if (generation != m_listGeneration || index < 0 || index >= m_jobs.size())
        return false;
    m_jobs[index].thumbnail = thumbnail;
    emit jobChanged(index);
    emit changed();
    return true;
}

bool PcCompressionQueue::setTexts(const QString &statusLine, const QString &logText)
{
    // This public setter refuses during a run so outside text cannot overwrite the run's progress
    // lines; _setTexts is the unguarded version the run uses.
    if (m_running)
        return false;
    _setTexts(statusLine, logText);
    return true;
}

void PcCompressionQueue::setSelectedIndex(int index)
{
    // Indices out of range and the already selected index are ignored without a signal.
    if (index < 0 || index >= m_jobs.size() || index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    emit changed();
}

void PcCompressionQueue::setShown(bool shown)
{
    // m_shown decides whether progress reaches the job list, whether auto-consume may start a run
    // and whether a run continues after each job; setting it emits nothing.
    m_shown = shown;
}

void PcCompressionQueue::setAutoConsume(bool on)
{
    // Setting the current value again is a no-op, so the bus signal is never connected twice;
    // while on, every bus change calls _consumePendingProcessQueue.
    if (on == m_autoConsume)
        return;
    m_autoConsume = on;
    if (on)
        m_busConnection = connect(&PcPendingProcessBus::instance(), &PcPendingProcessBus::changes, this,
                                  &PcCompressionQueue::_consumePendingProcessQueue);
    else
        disconnect(m_busConnection);
}

void PcCompressionQueue::cancelCurrentWork()
{
    // Stops work without waiting: the compress process stored in m_ffmpeg is killed, and the
    // service's and probe's FFmpeg runners are cancelled.
    if (m_ffmpeg)
        m_ffmpeg->kill();
    if (m_service)
        m_service->ffmpegRunner().cancelAll();
    if (m_probe)
        m_probe->cancelAll();
}

void PcCompressionQueue::_setJob(int index, const MediaJob &job)
{
    // Writes back the copy of the job that a run was working on; out-of-range indices are ignored.
    if (index < 0 || index >= m_jobs.size())
        return;
    // The rail's thumbnail may have landed while the run worked on its copy of the job.
    const QString thumbnail = m_jobs.at(index).thumbnail;
    m_jobs[index] = job;
    if (job.thumbnail.isEmpty())
        m_jobs[index].thumbnail = thumbnail;
    emit jobChanged(index);
    emit changed();
}

void PcCompressionQueue::_setTexts(const QString &statusLine, const QString &logText)
{
    m_statusLine = statusLine;
    m_logText = logText;
    emit changed();
}

void PcCompressionQueue::_setStatusLine(const QString &statusLine)
{
    m_statusLine = statusLine;
    emit changed();
}

// ---- pure rules ----

std::optional<double> PcCompressionQueue::_progressFromFfmpegLine(const QString &line, double lengthSec)
{
    static const QString key = QStringLiteral("out_time=");
    // Only lines of the form "out_time=HH:MM:SS.ffffff" count; others give nullopt. Example:
    // "out_time=00:01:30.500000" with lengthSec 180 gives 90.5 / 180 ≈ 0.503. A field that does
    // not parse counts as 0. The result is not clamped here, and a zero lengthSec divides by zero.
    if (!line.startsWith(key))
        return std::nullopt;
    const QStringList parts = line.mid(key.size()).trimmed().split(QLatin1Char(':'));
    // A value without exactly two colons gives nullopt rather than a guess.
    if (parts.size() != 3)
        return std::nullopt;
    const auto number = [](const QString &text) {
        bool ok = false;
        const double value = text.trimmed().toDouble(&ok);
        return ok ? value : 0.0;
    };
    const double seconds = number(parts.at(0)) * 3600.0 + number(parts.at(1)) * 60.0 + number(parts.at(2));
    return seconds / lengthSec;
}

PcCompressionRates PcCompressionQueue::_ratesFor(qint64 sizeBytes, double lengthSec, ExportPreset preset)
{
    // lengthSec is the trimmed window's length, not the full source duration.
    const ExportPresetInfo &info = ExportPresetInfo::of(preset);
    // Aim at 96 % of the source's size, never above 180 MiB.
    const double mebibytes = std::min(static_cast<double>(sizeBytes) / 1048576.0, 180.0);
    PcCompressionRates rates;
    // Example: a 100 MiB source gives 104857600 × 8 × 0.96 = 805306368 budget bits. Over 60 s that
    // is 13421772.8 bit/s, minus the preset's audio bitrate; with an audio bitrate of 128000 the
    // raw video rate rounds to 13293773.
    rates.budgetBits = PcNumberFormat::roundHalfAwayFromZero(mebibytes * 1024.0 * 1024.0 * 8.0 * 0.96);
    const qint64 raw = PcNumberFormat::roundHalfAwayFromZero(static_cast<double>(rates.budgetBits) / lengthSec -
                                                             static_cast<double>(info.audioBitrate));
    // The raw rate is then held within the preset's floor and ceiling, so very short or very long
    // windows cannot push the bitrate outside that range; std::clamp needs floor ≤ ceiling.
    rates.videoBitrate = std::clamp(raw, info.videoBitrateFloor, info.videoBitrateCeiling);
    // The peak rate may exceed the target by 18 %.
    rates.maxRate = PcNumberFormat::roundHalfAwayFromZero(static_cast<double>(rates.videoBitrate) * 1.18);
    // The rate-control buffer is twice the video rate, but never below 1800000 bits.
    rates.bufferSize = std::max<qint64>(2 * rates.videoBitrate, 1800000);
    return rates;
}

QString PcCompressionQueue::_outputFileName(const QString &sourcePath, ExportPreset preset, qint64 msecsSinceEpoch)
{
    // Example: source "/a/clip.mov", a label "X Y" and 123456 ms give "clip_X_Y_123456.mp4".
    // completeBaseName keeps everything before the last dot, and the millisecond stamp keeps names
    // from different runs apart.
    QString label = ExportPresetInfo::of(preset).label;
    label.replace(QLatin1Char(' '), QLatin1Char('_'));
    return QFileInfo(sourcePath).completeBaseName() + QLatin1Char('_') + label + QLatin1Char('_') +
           QString::number(msecsSinceEpoch) + QStringLiteral(".mp4");
}

QStringList PcCompressionQueue::_ffmpegArguments(const QString &sourcePath, const QString &outputPath,
                                                 double durationSec, double start, double length,
                                                 const QString &filterText, const PcCompressionRates &rates,
                                                 ExportPreset preset)
{
    // -y lets FFmpeg overwrite an existing output file without asking.
    QStringList arguments{QStringLiteral("-y")};
    // -ss before -i makes FFmpeg seek in the input; a start within 1 ms of zero is left out.
    if (start > 0.001)
        arguments << QStringLiteral("-ss") << PcNumberFormat::toFixed(start, 3);
    arguments << QStringLiteral("-i") << sourcePath;
    // -t is added only when the window ends more than 1 ms before the source's end. Example:
    // duration 60 and start 10 with length 50 give no -t, while length 40 gives "-t 40.000".
    if (length < durationSec - start - 0.001)
        arguments << QStringLiteral("-t") << PcNumberFormat::toFixed(length, 3);
    // H.264 at the medium preset with target, peak and buffer sizes from rates, a keyframe every
    // 30 frames at 30 fps, yuv420p, and stereo 48 kHz AAC at the preset's audio bitrate. The audio
    // is resampled to stay in sync from timestamp zero, and +faststart moves the index to the
    // file's front. "-progress pipe:1" with -nostats writes the key=value lines that _compressOne
    // parses from standard output; the output path comes last.
    arguments << QStringLiteral("-vf") << filterText << QStringLiteral("-c:v") << QStringLiteral("libx264")
              << QStringLiteral("-preset") << QStringLiteral("medium") << QStringLiteral("-b:v")
              << QString::number(rates.videoBitrate) << QStringLiteral("-maxrate") << QString::number(rates.maxRate)
              << QStringLiteral("-bufsize") << QString::number(rates.bufferSize) << QStringLiteral("-g")
              << QStringLiteral("30") << QStringLiteral("-r") << QStringLiteral("30") << QStringLiteral("-pix_fmt")
              << QStringLiteral("yuv420p") << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a")
              << QString::number(ExportPresetInfo::of(preset).audioBitrate) << QStringLiteral("-ac")
              << QStringLiteral("2") << QStringLiteral("-ar") << QStringLiteral("48000") << QStringLiteral("-af")
              << QStringLiteral("aresample=async=1:first_pts=0") << QStringLiteral("-movflags")
              << QStringLiteral("+faststart") << QStringLiteral("-progress") << QStringLiteral("pipe:1")
              << QStringLiteral("-nostats") << outputPath;
    return arguments;
}

bool PcCompressionQueue::_isPhoneAutoQueue(const QList<MediaJob> &jobs)
{
    // An empty list is not a phone queue; otherwise every job must be marked fromPhone.
    return !jobs.isEmpty() && std::all_of(jobs.begin(), jobs.end(), [](const MediaJob &job) { return job.fromPhone; });
}

// ---- side effects ----

void PcCompressionQueue::showTavloUploadNotification(const QString &body, const QString &title)
{
    // Notification failures are only logged, so they never break the end of a run.
    try {
        PcDesktopNotifier::show(title, body);
    } catch (const PcError &error) {
        PcLog::line(QStringLiteral("TAVLO UPLOAD NOTIFICATION FAIL: ") + error.message());
    } catch (const std::exception &error) {
        PcLog::line(QStringLiteral("TAVLO UPLOAD NOTIFICATION FAIL: ") + QString::fromUtf8(error.what()));
    }
}

void PcCompressionQueue::_cleanupCompletedTempFiles(const MediaJob &job)
{
    // The compressed output is deleted unless it is the source itself, which is the case for
    // photos, because they are uploaded without compression. A phone job's source file is deleted
    // too; a local source never is.
    if (!job.outputFile.isEmpty() && !samePath(job.outputFile, job.file))
        QFile::remove(job.outputFile);
    if (job.fromPhone && !job.file.isEmpty())
        QFile::remove(job.file);
}

QCoro::Task<void> PcCompressionQueue::_finishServerJob(MediaJob job, bool ok, QString error)
{
    co_await _reportServerJob(QPointer<BackendClient>(&m_backend), std::move(job), ok, std::move(error));
}

QCoro::Task<void> PcCompressionQueue::_reportServerJob(QPointer<BackendClient> backend, MediaJob job, bool ok,
                                                       QString error)
{
    // Only jobs with both a server key and a pending row id are reported; the rest return at once.
    // Errors derived from std::exception, including a closed backend, are logged and not thrown,
    // so a failed report cannot change a job's outcome.
    const QString serverKey = job.serverKey.trimmed();
    const QString jobId = job.pendingRowId.trimmed();
    if (serverKey.isEmpty() || jobId.isEmpty())
        co_return;
    try {
        if (!backend)
            throw PcError(QStringLiteral("backend client closed"));
        co_await PcMediaJobReport::finish(*backend, serverKey, jobId, ok, error);
    } catch (const std::exception &caught) {
        PcLog::line(QStringLiteral("FINISH PC MEDIA JOB FAIL [") + jobId + QStringLiteral("]: ") + errorTextOf(caught));
    }
}

// ---- compressing one job ----

QCoro::Task<QString> PcCompressionQueue::_compressOne(int index, QString queueFolder)
{
    // Snapshots of the job, settings, counters and title are taken before any await, because the
    // edit settings can still change while the probe or FFmpeg is running.
    if (index < 0 || index >= m_jobs.size())
        throw PcError(QStringLiteral("no job at position %1").arg(index));
    QPointer<PcCompressionQueue> self(this);
    const MediaJob job = m_jobs.at(index);
    const PcWorkspaceEditSettings settings = m_settings;
    const int k = m_currentNumber;
    const int n = m_totalCount;
    const QString title = m_runTitle;
    const QString source = QFileInfo(job.file).absoluteFilePath();
    const QString fileName = fileNameOf(job.file);

    const ExportPreset preset = MediaJobRules::_presetForJob(job, settings);
    // Probes the full duration first; the trim window is derived from it. Afterwards the queue may
    // be gone, which is why self is checked.
    const double duration = co_await m_probe->_readDurationSec(source);
    if (!self)
        throw PcError(QStringLiteral("압축 중단: 작업 화면이 닫혔습니다."));
    const PcTrimWindow window = MediaJobRules::_trimWindowForJob(job, duration);
    // The whole source's size sets the budget even when only a window is compressed.
    const qint64 size = QFileInfo(source).size();
    const QString output = QDir(queueFolder).absoluteFilePath(
        _outputFileName(source, preset, QDateTime::currentMSecsSinceEpoch()));
    const QString filter = MediaJobRules::_filterTextForJob(job, preset, settings);
    // The rates use the window length, so a shorter trim gets more bits per second from the same
    // budget.
    const PcCompressionRates rates = _ratesFor(size, window.length, preset);
    const QStringList arguments =
        _ffmpegArguments(source, output, duration, window.start, window.length, filter, rates, preset);

    // Standard output carries "-progress" key=value lines; a line may arrive in pieces.
    auto pending = std::make_shared<QByteArray>();
    const double length = window.length;
    // The overlay slot is k - 1 held at 0 or above, so progress appears on the current job's slot.
    const JobView view{self, index, std::max(k - 1, 0), n, title, fileName};
    const QString message = countPrefix(k, n) + QStringLiteral(" 영상 압축 중\n") + fileName;
    // Bytes are collected in the shared pending buffer and split at '\n', with a trailing '\r'
    // removed; bytes after the last newline wait for the next chunk. Each out_time fraction is
    // clamped to 0..1, and overlayWhenHidden true keeps the bus overlay moving while the queue is
    // hidden.
    PcProcessCapture::Chunk onChunk = [view, pending, length, message](const QByteArray &chunk) {
        pending->append(chunk);
        qsizetype newline;
        while ((newline = pending->indexOf('\n')) >= 0) {
            QString line = QString::fromUtf8(pending->left(newline));
            pending->remove(0, newline + 1);
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            const std::optional<double> fraction = _progressFromFfmpegLine(line, length);
            if (fraction)
                view.show(kStageCompress, message, std::clamp(*fraction, 0.0, 1.0), true);
        }
    };

    QPointer<QProcess> handle;
    auto run = PcProcessCapture::run(PcFfmpegBin::ffmpeg(), arguments, onChunk, &handle);
    // run receives &handle, and copying it into m_ffmpeg before the await lets cancelCurrentWork
    // reach this process while it runs.
    m_ffmpeg = handle;
    const PcProcessCapture::Outcome outcome = co_await std::move(run);

    // Checks go from a failed start, to a crash, to a non-zero exit code. The trimmed standard
    // error is the message when it has text; failureReason later picks the useful line from it.
    if (outcome.failedToStart)
        throw PcError(outcome.startError);
    const QString errorOutput = QString::fromUtf8(outcome.standardError).trimmed();
    if (outcome.exitStatus == QProcess::CrashExit)
        throw PcError(errorOutput.isEmpty() ? QStringLiteral("FFmpeg stopped before the end") : errorOutput);
    if (outcome.exitCode != 0)
        throw PcError(errorOutput.isEmpty() ? QStringLiteral("FFmpeg exitCode=%1").arg(outcome.exitCode)
                                            : errorOutput);
    // Access to the output is restricted only after a successful encode, just before its path is
    // returned.
    PcPrivateDir::restrictFile(output);
    co_return output;
}

// ---- the run ----

void PcCompressionQueue::startCompressQueue()
{
    // _runEntry catches whatever the run raises.
    pcDetach(_runEntry(), QStringLiteral("PC COMPRESS QUEUE"));
}

QCoro::Task<void> PcCompressionQueue::_runEntry()
{
    // Wrapper for the detached run: any exception from the run becomes a log line and a runFailed
    // signal, which is emitted only while the queue still exists.
    QPointer<PcCompressionQueue> self(this);
    QString failure;
    try {
        co_await _compressQueue();
    } catch (const PcError &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure.isNull())
        co_return;
    PcLog::line(QStringLiteral("PC COMPRESS QUEUE FAIL: ") + failure);
    if (self)
        emit self->runFailed(failure);
}

void PcCompressionQueue::_consumePendingProcessQueue()
{
    // A run starts from bus items only while the queue is shown and idle. takeAll empties the bus,
    // so the same items cannot start two runs.
    if (!m_shown || m_running)
        return;
    const QList<PcPendingProcessItem> items = PcPendingProcessBus::instance().takeAll();
    if (items.isEmpty())
        return;
    // The whole list is replaced and the generation bumped, as in setJobsFromFiles; the texts are
    // set directly and announced once by the single changed signal below.
    m_jobs.clear();
    for (const PcPendingProcessItem &item : items)
        m_jobs.append(MediaJob::fromPendingItem(item));
    ++m_listGeneration;
    const int n = static_cast<int>(m_jobs.size());
    m_selectedIndex = 0;
    m_statusLine = QString::number(n) + QStringLiteral("개 원본 다운로드 완료 · 자동 압축 시작");
    m_logText = QStringLiteral("폰에서 선택한 필터·화질·트림값을 불러왔습니다.\nPC에서 자동으로 압축과 업로드를 시작합니다.");
    m_currentNumber = 0;
    m_totalCount = n;
    emit changed();
    startCompressQueue();
}

PcCompressionQueue::RunPlan PcCompressionQueue::prepareRun()
{
    // Counts the jobs, chooses the phone-queue flag and the title, marks the bus as processing and
    // shows the overlay at slot 0.
    PcPendingProcessBus &bus = PcPendingProcessBus::instance();
    RunPlan plan;
    plan.count = static_cast<int>(m_jobs.size());
    plan.phoneQueue = _isPhoneAutoQueue(m_jobs);
    plan.title = plan.phoneQueue ? QStringLiteral("PC 자동 처리 중") : QStringLiteral("PC 업로드 처리 중");

    bus.setProcessing(true);
    bus.showTaskOverlay(0, kStageCurrentFile,
                        QStringLiteral("선택한 영상 ") + QString::number(plan.count) +
                            QStringLiteral("개 · 압축을 준비하고 있어요."),
                        plan.title, plan.count, 0);

    m_runTitle = plan.title;
    // A stop request left over from an earlier run is cleared.
    m_stopAfterCurrentJob = false;
    // m_running is set before the first await, so a second start sees it and returns, and list
    // replacement is refused while the run lasts.
    m_running = true;
    m_currentNumber = 0;
    m_totalCount = plan.count;
    m_statusLine = QStringLiteral("압축 준비 중...");
    m_logText.clear();
    // Every job's status, progress, flags and output are reset, so a rerun of the same list starts
    // clean.
    for (MediaJob &job : m_jobs) {
        job.status = QStringLiteral("대기");
        job.progress = 0;
        job.done = false;
        job.failed = false;
        job.outputFile.clear();
    }
    emit changed();
    return plan;
}

void PcCompressionQueue::JobView::show(const QString &stage, const QString &message, double progress,
                                       bool overlayWhenHidden) const
{
    // When the queue is shown and the position is valid, the progress goes into the live job with
    // signals; otherwise the overlay is updated only if overlayWhenHidden is set.
    if (queue && queue->m_shown && position < queue->m_jobs.size()) {
        queue->m_jobs[position].progress = progress;
        emit queue->jobChanged(position);
        emit queue->changed();
    } else if (!overlayWhenHidden) {
        return;
    }
    PcPendingProcessBus::instance().showTaskOverlay(overlayIndex, stage, message, title, count, progress);
}

QCoro::Task<void> PcCompressionQueue::uploadJob(RunPlan plan, int position, QString output)
{
    // Marks the job as preparing for upload and resolves a missing takenAt from the file. It then
    // chooses the family id, builds the upload request, awaits the service, reports success and
    // deletes temporary files; any throw skips the report and the cleanup.
    QPointer<PcCompressionQueue> self(this);
    const QPointer<BackendClient> backend(&m_backend);
    const int n = plan.count;
    const int k = position + 1;
    const QString prefix = countPrefix(k, n);
    MediaJob job = m_jobs.at(position);
    const QString fileName = fileNameOf(job.file);

    job.outputFile = output;
    job.status = QStringLiteral("업로드 준비중");
    job.progress = 0;
    _setJob(position, job);
    _setTexts(prefix + QStringLiteral(" 업로드 준비중..."), QStringLiteral("압축 완료 · 업로드를 시작합니다."));

    QDateTime takenAt = job.takenAt;
    // An invalid takenAt is resolved from the file itself; the queue can be closed during that
    // await, so self is checked after it.
    if (!takenAt.isValid()) {
        takenAt = co_await PcTakenAtResolver::_resolveTakenAt(job.file);
        if (!self)
            throw PcError(QStringLiteral("업로드 중단: 작업 화면이 닫혔습니다."));
    }

    const QString ownFamily = job.familyId.trimmed();
    // The job's own family id wins, otherwise the queue's.
    const QString familyId = ownFamily.isEmpty() ? m_familyId.trimmed() : ownFamily;
    // A server job, which has both a server key and a pending row id, must carry its own family
    // id; falling back to the queue's account family is refused with an error instead.
    if (!job.serverKey.trimmed().isEmpty() && !job.pendingRowId.trimmed().isEmpty()) {
        if (familyId.isEmpty())
            throw PcError(QStringLiteral("서버 처리 작업 family_id가 비어 있어요. pending row를 확인해야 합니다."));
        if (ownFamily.isEmpty())
            throw PcError(QStringLiteral("서버 처리 작업인데 원래 family_id가 없습니다. 서버 계정 "
                                         "family로 저장하지 않고 중단합니다."));
    }
    const ExportPreset preset = MediaJobRules::_presetForJob(job, m_settings);

    const JobView view{self, position, k - 1, n, plan.title, fileName};
    PcUploadService::VideoUpload upload;
    upload.compressedFile = output;
    upload.existingOriginalRawKey = job.existingOriginalRawKey;
    upload.familyId = familyId;
    // Progress is applied only while the queue is shown. overlayWhenHidden false leaves the
    // overlay alone when it is hidden, and the line shows whatever status onStage stored last.
    upload.onProgress = [view, prefix](double value) {
        if (!view.queue || !view.queue->m_shown || view.position >= view.queue->m_jobs.size())
            return;
        const QString &status = view.queue->m_jobs.at(view.position).status;
        view.show(kStageProcess, prefix + QLatin1Char(' ') + status + QLatin1Char('\n') + view.fileName,
                  std::clamp(value, 0.0, 1.0), false);
    };
    // Each stage becomes the job's status and the status line, and its detail, or the file name
    // when empty, becomes the log text. The job keeps its current progress; view.show emits the
    // signals for these direct writes.
    upload.onStage = [view, prefix](const QString &stageTitle, const QString &detail) {
        PcCompressionQueue *queue = view.queue.data();
        if (!queue || !queue->m_shown || view.position >= queue->m_jobs.size())
            return;
        MediaJob &current = queue->m_jobs[view.position];
        current.status = stageTitle;
        const QString shownDetail = detail.isEmpty() ? view.fileName : detail;
        queue->m_statusLine = prefix + QLatin1Char(' ') + stageTitle;
        queue->m_logText = shownDetail;
        view.show(kStageProcess, prefix + QLatin1Char(' ') + stageTitle + QLatin1Char('\n') + shownDetail,
                  current.progress, false);
    };
    upload.originalFile = job.file;
    upload.originalName = job.originalRawName;
    upload.title = job.title;
    upload.ownerUserId = job.ownerUserId;
    upload.pendingRowId = job.pendingRowId;
    upload.pendingStorageKey = job.pendingStorageKey;
    // Only phone jobs skip the original upload.
    upload.skipOriginalUpload = job.fromPhone;
    upload.takenAt = takenAt;
    upload.uploadQuality = ExportPresetInfo::of(preset).label;

    co_await m_service->uploadCompressedVideo(std::move(upload));
    // The queue may be gone from here on; only the locals are used.
    co_await _reportServerJob(backend, job, true, QString());
    // Temporary files are deleted only after both the upload and the success report.
    _cleanupCompletedTempFiles(job);
}

MediaJob PcCompressionQueue::markJobEnded(int position, bool ok)
{
    // Sets the final flags, status and progress (1 on success, 0 on failure) through _setJob, so a
    // thumbnail that landed meanwhile survives, and returns the updated copy.
    MediaJob job = m_jobs.at(position);
    job.done = ok;
    job.failed = !ok;
    job.status = ok ? QStringLiteral("완료") : QStringLiteral("실패");
    job.progress = ok ? 1.0 : 0.0;
    _setJob(position, job);
    return job;
}

QCoro::Task<PcCompressionQueue::JobOutcome> PcCompressionQueue::processJob(RunPlan plan, int position)
{
    QPointer<PcCompressionQueue> self(this);
    const QPointer<BackendClient> backend(&m_backend);
    PcPendingProcessBus &bus = PcPendingProcessBus::instance();
    const int n = plan.count;
    const int k = position + 1;
    const QString prefix = countPrefix(k, n);
    MediaJob job = m_jobs.at(position);
    const QString fileName = fileNameOf(job.file);
    // The lambda reads self from this coroutine's frame, so it reflects whether the queue still
    // exists and is shown at each check.
    const auto shown = [&self] { return self && self->m_shown; };
    const auto result = [position](const MediaJob &finished, bool ok, const QString &error) {
        PcCompressionJobResult value;
        value.index = position;
        value.ok = ok;
        value.error = error;
        value.file = finished.file;
        value.pendingRowId = finished.pendingRowId;
        return value;
    };

    // The selection follows the running job; the status line is set directly and announced by
    // _setJob's changed signal.
    m_selectedIndex = position;
    m_currentNumber = k;
    m_statusLine = prefix + QStringLiteral(" 압축 중...");
    job.status = QStringLiteral("압축 중");
    job.progress = 0;
    _setJob(position, job);
    bus.showTaskOverlay(k - 1, kStageCompress, prefix + QStringLiteral(" 영상 압축 중\n") + fileName, plan.title, n, 0);
    if (!job.fromPhone)
        emit jobOpenRequested(position);

    JobOutcome outcome;
    try {
        // Photos skip compression, and their source file is uploaded as the output.
        QString output = job.file;
        if (!PcUploadService::_isPhotoFile(job.file))
            output = co_await _compressOne(position, plan.queueFolder);
        // If the queue is hidden or gone after compression, the run stops with neither ok nor an
        // error, leaving the job neither done nor failed.
        if (!shown()) {
            outcome.stop = true;
            co_return outcome;
        }
        co_await uploadJob(plan, position, output);
        outcome.ok = true;
        // After a successful upload ok stays true, but a hidden or closed queue skips marking the
        // job and stops the run.
        if (!shown()) {
            outcome.stop = true;
            co_return outcome;
        }
        job = markJobEnded(position, true);
        _setTexts(prefix + QStringLiteral(" 압축 + 업로드 완료"), QStringLiteral("업로드 성공: ") + fileName);
        emit jobFinished(result(job, true, QString()));
        bus.showTaskOverlay(k, kStageProcess, prefix + QStringLiteral(" 완료 · 다음 파일을 확인하고 있어요."),
                            plan.title, n, 1.0);
    } catch (const PcError &error) {
        outcome.error = error.message();
        outcome.errorKind = QStringLiteral("PcError");
    } catch (const std::exception &error) {
        outcome.error = QString::fromUtf8(error.what());
        outcome.errorKind = QStringLiteral("std::exception");
    } catch (...) {
        outcome.error = QStringLiteral("unknown error");
        outcome.errorKind = QStringLiteral("unknown");
    }
    // The error is an optional set only in the catch blocks, so success returns here.
    if (!outcome.error)
        co_return outcome;

    // A failure is reported to the backend even when the queue is hidden. In that case the bus
    // processing flag is cleared at once and the run stops without marking the job.
    co_await _reportServerJob(backend, job, false, *outcome.error);
    if (!shown()) {
        bus.setProcessing(false);
        outcome.stop = true;
        co_return outcome;
    }
    job = markJobEnded(position, false);
    // The log text holds the message, the exception kind and the source path.
    _setTexts(prefix + QStringLiteral(" 실패"),
              *outcome.error + QStringLiteral("\n\n") + outcome.errorKind + QStringLiteral(" at ") + job.file);
    emit jobFinished(result(job, false, *outcome.error));
    co_return outcome;
}

QCoro::Task<void> PcCompressionQueue::_compressQueue()
{
    // An empty list or a run already in progress makes this return without doing anything.
    if (m_jobs.isEmpty() || m_running)
        co_return;

    QPointer<PcCompressionQueue> self(this);
    PcPendingProcessBus &bus = PcPendingProcessBus::instance();
    RunPlan plan = prepareRun();
    const int n = plan.count;
    const auto shown = [&self] { return self && self->m_shown; };

    int succeeded = 0;
    int failed = 0;
    QStringList failureReports;
    bool stoppedEarly = false;
    std::exception_ptr runError;

    try {
        try {
            // Each run gets its own private folder, suffixed with the current milliseconds; a
            // creation error is rethrown with a prefix and handled by the tail like any run error.
            plan.queueFolder = PcPrivateDir::create(m_tempDir, QStringLiteral("tavlo_pc_encoded_"),
                                                    QString::number(QDateTime::currentMSecsSinceEpoch()));
        } catch (const PcError &error) {
            throw PcError(QStringLiteral("압축 폴더를 만들 수 없습니다: ") + error.message());
        }

        // A job that ends with the queue closed or hidden stops the run, so `this` lives at each start.
        for (int position = 0; position < n; ++position) {
            const int k = position + 1;
            const QString fileName = fileNameOf(m_jobs.at(position).file);
            const JobOutcome outcome = co_await processJob(plan, position);
            if (outcome.ok)
                ++succeeded;
            if (outcome.error) {
                ++failed;
                failureReports << QStringLiteral("[%1/%2] ").arg(k).arg(n) + fileName + QLatin1Char('\n') +
                                      *outcome.error;
            }
            if (outcome.stop) {
                stoppedEarly = true;
                break;
            }
            // The stop request is checked only between jobs and only when jobs remain, so a
            // request during the last job lets the run end normally with its summary.
            if (self && self->m_stopAfterCurrentJob && k < n) {
                // The remaining jobs stay as they are; whoever asked for the stop decides about them.
                stoppedEarly = true;
                break;
            }
        }

        // The summary texts are written only for a run that went through every job; failure
        // reports are joined with a separator line.
        if (!stoppedEarly) {
            if (failed == 0)
                _setTexts(QStringLiteral("전체 압축 + 업로드 완료"),
                          QStringLiteral("총 ") + QString::number(n) + QStringLiteral("개 압축 + 업로드 처리 완료"));
            else
                _setTexts(QStringLiteral("실패 ") + QString::number(failed) + QStringLiteral("개 · 성공 ") +
                              QString::number(succeeded) + QStringLiteral("개"),
                          failureReports.join(QStringLiteral("\n\n----------------------\n\n")));
            // Only a local queue with at least one success asks for a cloud refresh here.
            if (!plan.phoneQueue && succeeded > 0)
                bus.notifyCloudRefresh();
        }
    } catch (...) {
        // Any exception is held so the tail below still runs; it is rethrown at the very end for
        // _runEntry to log.
        runError = std::current_exception();
    }

    // The end of every run, also one that stopped early or failed as a whole.
    bus.setProcessing(false);
    bus.hideTaskOverlay();
    if (failed > 0)
        showTavloUploadNotification(QStringLiteral("완료 %1개 · 실패 %2개입니다.").arg(succeeded).arg(failed),
                                    QStringLiteral("TA:VLO 작업 일부 실패"));
    else
        showTavloUploadNotification(QStringLiteral("영상 %1개 처리가 완료되었습니다.").arg(succeeded),
                                    QStringLiteral("TA:VLO 작업 완료"));
    // Run results are stored only while the queue still exists; clearing m_running allows the next
    // run.
    if (self) {
        self->m_running = false;
        self->m_lastRunSucceeded = succeeded;
        self->m_lastRunFailed = failed;
        emit self->changed();
    }
    // Items that reached the bus during this run start a new run from the event loop, after this
    // coroutine has returned and m_running is false; otherwise a cloud refresh is requested.
    if (shown() && bus.hasQueuedItems()) {
        // The next run starts once this one has returned.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->_consumePendingProcessQueue();
            },
            Qt::QueuedConnection);
    } else {
        bus.notifyCloudRefresh();
    }
    if (self)
        emit self->runFinished(succeeded, failed);
    if (runError)
        std::rethrow_exception(runError);
}

// ---- failure lines ----

QString PcCompressionQueue::failureReason(const QString &error, const QString &sourcePath)
{
    // Scans the error text upward from its last line, skipping blank lines, "Conversion failed!"
    // and FFmpeg statistics lines. It returns the first line left, with a leading "<source path>:
    // " removed in either the given or the absolute spelling. Example: "clip.mov: Invalid data
    // found when processing input" followed by "Conversion failed!" with sourcePath "clip.mov"
    // gives "Invalid data found when processing input". If every non-blank line is skipped, the
    // last non-blank line is returned; with no text at all, "unknown error".
    static const QStringList statisticsPrefixes{QStringLiteral("frame="), QStringLiteral("size="),
                                                QStringLiteral("video:"), QStringLiteral("progress=")};
    const QStringList lines = error.split(QLatin1Char('\n'));
    QString lastNonEmpty;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        QString line = it->trimmed();
        if (line.isEmpty())
            continue;
        if (lastNonEmpty.isEmpty())
            lastNonEmpty = line;
        if (line == QLatin1String("Conversion failed!") ||
            std::any_of(statisticsPrefixes.begin(), statisticsPrefixes.end(),
                        [&line](const QString &prefix) { return line.startsWith(prefix); }))
            continue;
        if (!sourcePath.isEmpty()) {
            for (const QString &path : {sourcePath, QFileInfo(sourcePath).absoluteFilePath()}) {
                if (line.startsWith(path + QStringLiteral(": "))) {
                    line = line.mid(path.size() + 2);
                    break;
                }
            }
        }
        return line;
    }
    return lastNonEmpty.isEmpty() ? QStringLiteral("unknown error") : lastNonEmpty;
}

QString PcCompressionJobResult::reason() const
{
    // The job's source file is passed so its path prefix can be removed from the message.
    return PcCompressionQueue::failureReason(error, file);
}
