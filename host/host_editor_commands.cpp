/*
 * Runs the render command by checking the line, reading a project that must have a frame shape,
 * and driving EditorExportController with CommandLineAnswers standing in for its dialogs. With
 * --dry-run it prints the FFmpeg arguments of the export, one per line, and stops there. Otherwise
 * it prints a summary line, streams whole-percent progress, sends each toast to out or err by the
 * export's outcome, and lets a stop signal cancel the export. Bad arguments give kExitUsage, an
 * unusable project or a failed export gives kExitFailure, and success gives kExitOk.
 */
#include "host_editor_commands.h"

#include "host_stop_signal.h"

#include "core/pc_error.h"
#include "core/pc_number_format.h"
#include "editor/editor_export_controller.h"
#include "editor/editor_export_dialogs.h"
#include "editor/editor_export_graph.h"
#include "editor/editor_project.h"
#include "editor/editor_project_file.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <optional>

namespace {

// The export's two questions, answered from the command line.
class CommandLineAnswers : public EditorExportDialogs
{
public:
    CommandLineAnswers(EditorExportPreset preset, QString path)
        : m_preset(preset)
        , m_path(std::move(path))
    {}

    // Both questions are answered at once with the preset and path fixed at construction; the
    // ratio and dialog strings passed in are ignored.
    QCoro::Task<std::optional<EditorExportPreset>> _askExportPreset(ProjectRatio) override { co_return m_preset; }
    QCoro::Task<QString> _askSavePath(QString, QString, QString) override { co_return m_path; }

private:
    EditorExportPreset m_preset;
    QString m_path;
};

// Returns kExitUsage so each check in run can co_return it directly after printing the reason.
int usage(QTextStream &err, const QString &reason)
{
    err << "render: " << reason << "\n"
        << "usage: tavlo_pc_uploader render PROJECT.json --output FILE.mp4 [--preset 1080p|4k] [--dry-run]\n";
    return HostEditorCommands::kExitUsage;
}

// Matches without regard to case, so "4K" is accepted; any other text, including an empty one,
// gives nullopt and a usage error.
std::optional<EditorExportPreset> presetNamed(const QString &name)
{
    if (name.compare(QStringLiteral("1080p"), Qt::CaseInsensitive) == 0)
        return EditorExportPreset::fullHd;
    if (name.compare(QStringLiteral("4k"), Qt::CaseInsensitive) == 0)
        return EditorExportPreset::uhd4k;
    return std::nullopt;
}

} // namespace

bool HostEditorCommands::handles(const QString &command)
{
    return command == QLatin1String("render");
}

QStringList HostEditorCommands::flagNames()
{
    return {QStringLiteral("dry-run")};
}

// run connects to this same instance's stopRequested to cancel the export.
void HostEditorCommands::installStopSignals()
{
    HostStopSignal::instance().install();
}

QCoro::Task<std::optional<EditorProject>> HostEditorCommands::readFramedProject(QString command, QString path,
                                                                              QTextStream &err)
{
    std::optional<EditorProject> loaded;
    // The read task is awaited inside the try, so a PcError thrown while reading is printed here
    // rather than escaping to the caller.
    try {
        auto read = EditorProjectFile::read(path);
        loaded.emplace(co_await std::move(read));
    } catch (const PcError &error) {
        err << command << ": invalid project " << QDir::toNativeSeparators(path) << ": " << error.message() << "\n";
        co_return std::nullopt;
    }
    // A project without a ratio is refused because the callers dereference project.ratio to size
    // the output frame.
    if (!loaded->ratio) {
        err << command << ": invalid project " << QDir::toNativeSeparators(path) << ": ratio: the project has no frame shape\n";
        co_return std::nullopt;
    }
    co_return loaded;
}

QCoro::Task<int> HostEditorCommands::run(HostCommandLine line, QTextStream &out, QTextStream &err)
{
    // Checks run in order (project count, --output, --preset), and only the first failure is
    // reported.
    if (line.positional.size() != 1)
        co_return usage(err, QStringLiteral("give exactly one project file"));
    const QString output = line.options.value(QStringLiteral("output"));
    if (output.isEmpty())
        co_return usage(err, QStringLiteral("--output FILE.mp4 is required"));
    const std::optional<EditorExportPreset> preset =
        presetNamed(line.options.value(QStringLiteral("preset"), QStringLiteral("1080p")));
    if (!preset)
        co_return usage(err, QStringLiteral("--preset is 1080p or 4k"));

    auto read = readFramedProject(QStringLiteral("render"), line.positional.first(), err);
    std::optional<EditorProject> loaded = co_await std::move(read);
    if (!loaded)
        co_return kExitFailure;
    EditorProject &project = *loaded;

    // Absolute, so FFmpeg takes a name that starts with "-" or holds ":" as a file.
    const QString target =
        QDir::toNativeSeparators(QFileInfo(EditorExportController::_withMp4Extension(output)).absoluteFilePath());
    CommandLineAnswers answers(*preset, target);
    EditorExportController controller(project, answers);

    // The dry run refuses a project with neither visual nor text clips, so music alone counts as
    // no content, and prints the controller's own toast.
    if (line.options.contains(QStringLiteral("dry-run"))) {
        if (project.visualClips.isEmpty() && project.textClips.isEmpty()) {
            err << "render: " << EditorExportController::noContentToast() << "\n";
            co_return kExitFailure;
        }
        auto build = controller._buildExportArguments(*preset, target);
        const QStringList arguments = co_await std::move(build);
        for (const QString &argument : arguments)
            out << argument << "\n";
        co_return kExitOk;
    }

    const QSize frame = EditorProject::_frameSize(*project.ratio, *preset);
    // Text clips still awaiting sync are not counted; three text clips with one awaiting sync
    // print "2 text".
    qsizetype texts = 0;
    for (const TextClip &text : project.textClips)
        texts += text.awaitingSync ? 0 : 1;
    out << "render: " << frame.width() << " × " << frame.height() << " (" << EditorProject::_presetTitle(*preset)
        << "), " << PcNumberFormat::toFixed(EditorExportGraph::_exportSeconds(project), 3) << " s, "
        << project.visualClips.size() << " visual, " << texts << " text, " << project.musicClips.size()
        << " music -> " << target << Qt::endl;

    // Starting at -1 lets the first report, 0%, print; flooring makes 0.999 show as 99%, and equal
    // or lower values are skipped, so each percent prints once in rising order.
    int shownPercent = -1;
    // Each connection uses the controller as its context, so these lambdas, which capture this
    // frame's locals by reference, are disconnected when the controller is destroyed at the end of
    // run.
    QObject::connect(&controller, &EditorExportController::progressChanged, &controller, [&](double progress) {
        const int percent = static_cast<int>(std::floor(progress * 100));
        if (percent <= shownPercent)
            return;
        shownPercent = percent;
        out << "progress " << percent << "%" << Qt::endl;
    });
    QObject::connect(&controller, &EditorExportController::toast, &controller, [&](const QString &text) {
        // Toasts count as normal output only after a successful export; any other outcome sends
        // them to err.
        if (controller.lastOutcome() == EditorExportController::Outcome::succeeded)
            out << text << Qt::endl;
        else
            err << "render: " << text << Qt::endl;
    });
    // Records that the stop came from a signal so the failure path can say "stopped" before the
    // FFmpeg lines.
    bool stopped = false;
    QObject::connect(&HostStopSignal::instance(), &HostStopSignal::stopRequested, &controller, [&] {
        stopped = true;
        controller.cancel();
    });

    // Awaits the whole export; the outcome is then read from the controller rather than from the
    // task.
    auto exportRun = controller._showExportDialog();
    co_await std::move(exportRun);
    if (controller.lastOutcome() == EditorExportController::Outcome::succeeded)
        co_return kExitOk;
    if (stopped)
        err << "render: stopped\n";
    // On any unsuccessful outcome, including a stop, the lines FFmpeg left behind go to err.
    const QStringList lines = controller.lastFfmpegLines();
    for (const QString &ffmpegLine : lines)
        err << "ffmpeg: " << ffmpegLine << "\n";
    co_return kExitFailure;
}
