/*
 * Runs an MP4 export as a chain of coroutines. _showExportDialog checks that the project has
 * content and asks for a preset. _exportProject then asks for a path and reserves a temporary file
 * beside it. It awaits _buildExportArguments, which probes video clips for sound and hands a
 * project snapshot to EditorExportGraph, then runs FFmpeg under a PcProcessWatch. Standard error
 * flows through _takeStandardError into complete lines that feed the kept tail and the progress. A
 * QPointer to this is checked after each await, because the controller can be destroyed while a
 * dialog, probe or FFmpeg is pending.
 */
#include "editor/editor_export_controller.h"

#include "editor/editor_export_dialogs.h"
#include "editor/editor_export_font.h"
#include "editor/editor_export_graph.h"
#include "editor/editor_media_probe.h"
#include "editor/editor_project.h"
#include "core/pc_process_watch.h"
#include "pipeline/pc_ffmpeg_bin.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

// lastFfmpegLines keeps at most this many non-blank lines, dropping the oldest first.
constexpr int kKeptFfmpegLines = 12;

const QString &exportTitle()
{
    static const QString title = QStringLiteral("MP4 내보내기");
    return title;
}

// Moves the finished file over the target (replacing it) in one step where the platform allows.
// Paths are handed over in the file system's own encoding: a wide string would be converted through
// the C library's locale, which cannot convert Hangul under the plain "C" locale (and throws).
std::filesystem::path nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    // On Windows the native path type is wide, so the UTF-16 text maps over without a locale
    // conversion.
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Errors come back through error_code instead of an exception, so a failed rename just answers
// false.
bool replaceFile(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(nativePath(from), nativePath(to), error);
    return !error;
}

} // namespace

EditorExportController::EditorExportController(EditorProject &project, EditorExportDialogs &dialogs, QObject *parent)
    : EditorExportController(project, dialogs, Options{}, parent)
{}

// Missing hooks get defaults here, so the rest of the class calls clockMs and fontLocator without
// checking them.
EditorExportController::EditorExportController(EditorProject &project, EditorExportDialogs &dialogs, Options options,
                                               QObject *parent)
    : QObject(parent)
    , m_project(project)
    , m_dialogs(dialogs)
    , m_options(std::move(options))
{
    if (!m_options.clockMs)
        m_options.clockMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!m_options.fontLocator)
        m_options.fontLocator = [] { return EditorExportFont::locate(); };
}

EditorExportController::~EditorExportController() = default;

QString EditorExportController::noContentToast()
{
    return QStringLiteral("내보낼 타임라인 영상이나 사진이 없어요.");
}

QString EditorExportController::failureToast()
{
    return QStringLiteral("FFmpeg 내보내기에 실패했어요. 콘솔 로그를 확인해 주세요.");
}

// Both setters emit only on a real change, so repeating a value sends no signal.
void EditorExportController::_setExporting(bool exporting)
{
    if (m_exporting == exporting)
        return;
    m_exporting = exporting;
    emit exportingChanged(exporting);
}

void EditorExportController::_setProgress(double progress)
{
    if (m_progress == progress)
        return;
    m_progress = progress;
    emit progressChanged(progress);
}

QCoro::Task<void> EditorExportController::_showExportDialog()
{
    if (m_exporting)
        co_return;
    // Reset on each attempt, so an attempt that stops early without a failure (no ratio, dialog
    // closed) reports none rather than the previous result.
    m_outcome = Outcome::none;
    // A project with neither visual nor text clips fails at once, before any dialog.
    if (m_project.visualClips.isEmpty() && m_project.textClips.isEmpty()) {
        m_outcome = Outcome::failed;
        emit toast(noContentToast());
        co_return;
    }
    // Without a ratio the export stops silently, and the outcome stays none.
    if (!m_project.ratio)
        co_return;
    QPointer<EditorExportController> self(this);
    auto ask = m_dialogs._askExportPreset(*m_project.ratio);
    const std::optional<EditorExportPreset> preset = co_await std::move(ask);
    // The dialog may outlive the controller; after a destroyed controller or a closed dialog
    // nothing more happens.
    if (!self || !preset)
        co_return;
    // _exportProject repeats the ratio and exporting checks itself, because it can also be called
    // directly.
    auto run = _exportProject(*preset);
    co_await std::move(run);
}

QCoro::Task<QStringList> EditorExportController::_buildExportArguments(EditorExportPreset preset, QString outputPath)
{
    // The command is fixed from the project as it is now; later edits do not reach it.
    const EditorProject snapshot = m_project;
    EditorExportGraph::Request request;
    request.preset = preset;
    request.outputPath = outputPath;
    // The font is looked up anew for each export; an empty path makes the graph leave all texts
    // out.
    request.fontPath = m_options.fontLocator();
    // Probes run one after another, only for the unmuted video clips in overlay order. k indexes
    // snapshot.visualClips, which is the same indexing the graph uses for clipsWithAudio.
    for (const int k : EditorExportGraph::_clipsToProbeForAudio(snapshot)) {
        auto probe = EditorMediaProbe::_hasAudioStream(snapshot.visualClips.at(k).file);
        if (co_await std::move(probe))
            request.clipsWithAudio.insert(k);
    }
    co_return EditorExportGraph::_exportArguments(snapshot, request);
}

QCoro::Task<void> EditorExportController::_exportProject(EditorExportPreset preset)
{
    // Guards a direct call: a second export while one runs is ignored.
    if (!m_project.ratio || m_exporting)
        co_return;
    QPointer<EditorExportController> self(this);
    m_outcome = Outcome::none;

    // The suggested name embeds the clock value, e.g. 12345 gives "vemki_12345.mp4".
    auto askPath = m_dialogs._askSavePath(exportTitle(), QStringLiteral("mp4"),
                                          _suggestedFileName(m_options.clockMs()));
    const QString chosen = co_await std::move(askPath);
    if (!self || chosen.isEmpty())
        co_return;
    // The extension check ignores case: "clip" becomes "clip.mp4", while "clip.MP4" is kept as is.
    const QString target = _withMp4Extension(chosen);
    const QFileInfo targetInfo(target);
    // A missing folder fails here, before any file is created.
    if (!targetInfo.absoluteDir().exists()) {
        m_outcome = Outcome::failed;
        emit toast(QStringLiteral("저장할 폴더가 없어요: ") + QDir::toNativeSeparators(targetInfo.absolutePath()));
        co_return;
    }

    // FFmpeg writes beside the target (same disk, so the final rename is a move, not a copy).
    QTemporaryFile reserve(targetInfo.absoluteDir().filePath(
        QStringLiteral(".%1.partial-XXXXXX.mp4").arg(targetInfo.completeBaseName())));
    // The reserved file must survive close() and the QTemporaryFile destructor, so each failure
    // path below removes it explicitly instead.
    reserve.setAutoRemove(false);
    // Any failure to open the reserved file ends the export, using the same message prefix as a
    // failed FFmpeg start.
    if (!reserve.open()) {
        m_outcome = Outcome::failed;
        emit toast(QStringLiteral("FFmpeg를 실행하지 못했어요: ") + reserve.errorString());
        co_return;
    }
    const QString partial = reserve.fileName();
    // The finished file gets the permissions the target had, or the usual ones of a new file.
    reserve.setPermissions(targetInfo.exists() ? QFile::permissions(target)
                                               : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // Closed so FFmpeg can open the path itself; the name stays taken on disk.
    reserve.close();

    // State is set before the argument await, so a cancel that arrives during probing is recorded
    // and seen below.
    _setExporting(true);
    _setProgress(0);
    m_cancelRequested = false;
    m_lastLines.clear();
    m_pendingText.clear();
    // Taken from the live project and at least 1000 ms, because _exportSeconds never answers less
    // than one second.
    const double totalMs = EditorExportGraph::_exportSeconds(m_project) * 1000.0;
    auto build = _buildExportArguments(preset, partial);
    const QStringList arguments = co_await std::move(build);
    // The controller is gone: the partial file is removed and nothing is emitted.
    if (!self) {
        QFile::remove(partial);
        co_return;
    }

    // Cancelled while the command was being built: FFmpeg is never started and the export counts
    // as failed.
    if (m_cancelRequested) {
        QFile::remove(partial);
        _setExporting(false);
        m_outcome = Outcome::failed;
        emit toast(failureToast());
        co_return;
    }

    // The process belongs to this coroutine frame. m_process is only a QPointer to it, so that
    // cancel can kill the process while it runs.
    auto process = std::make_unique<QProcess>();
    m_process = process.get();
    // The lambda holds a QPointer, so chunks arriving after the controller is destroyed are
    // dropped; totalMs is copied in.
    const PcProcessWatch::Chunk onError = [self, totalMs](const QByteArray &chunk) {
        if (self)
            self->_takeStandardError(chunk, totalMs);
    };
    PcProcessWatch watch(*process, {}, onError);
    process->start(PcFfmpegBin::ffmpeg(), arguments);
    // No time limit: a long 4K export is still a good one.
    auto waiting = watch.waitForEnd();
    co_await std::move(waiting);

    const PcProcessWatch::Outcome &outcome = watch.outcome();
    // A process killed by cancel does not exit normally, so it fails here.
    const bool exitedWell = !outcome.failedToStart && outcome.exitStatus == QProcess::NormalExit && outcome.exitCode == 0;
    // The reserved file starts empty, so a run that wrote nothing still has size 0 and fails.
    const bool wrote = exitedWell && QFileInfo(partial).size() > 0;
    // The target is replaced only after a good run. Otherwise the partial file is removed and any
    // existing target is left as it was. Cleanup happens before the self check, so it runs even
    // when the controller is gone.
    const bool placed = wrote && replaceFile(partial, target);
    if (!placed)
        QFile::remove(partial);
    if (!self)
        co_return;
    m_process = nullptr;
    // Text after the last line break is flushed now, since no further break will come to complete
    // it.
    if (!m_pendingText.isEmpty())
        _takeLine(m_pendingText, totalMs);
    m_pendingText.clear();

    // A failed start takes precedence. Then a placed file counts as success; anything else,
    // including a cancel, a bad exit code or a failed rename, is a failure.
    if (outcome.failedToStart) {
        _setProgress(0);
        m_outcome = Outcome::failed;
        emit toast(QStringLiteral("FFmpeg를 실행하지 못했어요: ") + outcome.startError);
    } else if (placed) {
        // This is the only place progress reaches 1, because _progressFor stops at 0.99.
        _setProgress(1);
        m_outcome = Outcome::succeeded;
        emit toast(QStringLiteral("내보내기 완료: ") + target);
    } else {
        _setProgress(0);
        m_outcome = Outcome::failed;
        emit toast(failureToast());
    }
    _setExporting(false);
}

// With no export running this does nothing. While the command is being built only the flag is set;
// while FFmpeg runs, the kill makes the run fail.
void EditorExportController::cancel()
{
    if (m_exporting)
        m_cancelRequested = true;
    if (m_process)
        m_process->kill();
}

void EditorExportController::_takeStandardError(const QByteArray &chunk, double totalMs)
{
    // FFmpeg ends its stats lines with "\r" alone; split at both so progress arrives as it is made.
    m_pendingText += QString::fromLocal8Bit(chunk);
    // Each complete line is handled in arrival order; the incomplete rest stays in m_pendingText
    // for the next chunk.
    const QStringList lines = _takeCompleteLines(m_pendingText);
    for (const QString &line : lines)
        _takeLine(line, totalMs);
}

// Splits at every "\r" or "\n" and keeps the last piece, which is empty when the text ended with a
// break, as pending. For example, "a\rb\nc" answers ["a", "b"] and leaves "c". A "\r\n" pair
// yields an empty piece, which _takeLine drops as blank.
QStringList EditorExportController::_takeCompleteLines(QString &pending)
{
    static const QRegularExpression breaks(QStringLiteral("[\r\n]"));
    QStringList pieces = pending.split(breaks);
    pending = pieces.takeLast();
    return pieces;
}

void EditorExportController::_takeLine(const QString &line, double totalMs)
{
    // Blank pieces neither enter the kept tail nor change the progress.
    if (line.trimmed().isEmpty())
        return;
    m_lastLines.append(line);
    while (m_lastLines.size() > kKeptFfmpegLines)
        m_lastLines.removeFirst();
    // Only lines that carry a "time=" stamp move the progress.
    const std::optional<double> elapsed = _elapsedMsFromLine(line);
    if (elapsed)
        _setProgress(_progressFor(*elapsed, totalMs));
}

std::optional<double> EditorExportController::_elapsedMsFromLine(const QString &line)
{
    // "time=00:01:02.50" gives (0 × 3600 + 1 × 60 + 2.5) × 1000 = 62500 ms; a line without the
    // pattern gives nothing.
    static const QRegularExpression pattern(QStringLiteral("time=(\\d+):(\\d+):(\\d+(?:\\.\\d+)?)"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&match](int group) {
        bool ok = false;
        const double value = match.captured(group).toDouble(&ok);
        return ok ? value : 0.0;
    };
    return (number(1) * 3600 + number(2) * 60 + number(3)) * 1000;
}

double EditorExportController::_progressFor(double elapsedMs, double totalMs)
{
    // For example, 62500 of 125000 ms gives 0.5, and anything past the total stops at 0.99. A
    // total below 1 ms is treated as 1 to avoid dividing by zero; a negative elapsed time gives 0.
    return std::clamp(elapsedMs / std::max(totalMs, 1.0), 0.0, 0.99);
}

QString EditorExportController::_withMp4Extension(const QString &path)
{
    if (path.toLower().endsWith(QStringLiteral(".mp4")))
        return path;
    return path + QStringLiteral(".mp4");
}

QString EditorExportController::_suggestedFileName(qint64 epochMs)
{
    return QStringLiteral("vemki_%1.mp4").arg(epochMs);
}
