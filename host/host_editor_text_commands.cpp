/*
 * Runs lyrics and storyboard on a project file by loading it into an EditorController and invoking
 * the editor's own lyric and beat-storyboard actions, reporting their toast text. lyrics reads a
 * UTF-8 text file, places it as text clips and prints each clip's start, end and text separated by
 * tabs. storyboard drafts scenes from the music, prints them, optionally with their prompts, and
 * with --apply applies the draft. Both write the resulting project only when --out is given, and
 * run picks between them by the command name.
 */
#include "host_editor_text_commands.h"

#include "core/pc_error.h"
#include "core/pc_number_format.h"
#include "editor/editor_beat_storyboard.h"
#include "editor/editor_controller.h"
#include "editor/editor_lyrics_editor.h"
#include "editor/editor_project_file.h"
#include "editor/editor_storyboard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace {

const char *const kLyricsUsage = "usage: tavlo_pc_uploader lyrics PROJECT.json LYRICS.txt [--out OUT.json]\n";
const char *const kStoryboardUsage =
    "usage: tavlo_pc_uploader storyboard PROJECT.json [--apply] [--prompts] [--out OUT.json]\n";

// The usage text shown depends on the command; any command other than lyrics gets the storyboard
// one.
int usage(QTextStream &err, const QString &command, const QString &reason)
{
    err << command << ": " << reason << "\n"
        << (command == QLatin1String("lyrics") ? kLyricsUsage : kStoryboardUsage);
    return HostEditorTextCommands::kExitUsage;
}

// Reads the project file (probing the lengths it leaves out); nothing after printing why.
QCoro::Task<std::optional<EditorProject>> readProject(QString command, QString path, QTextStream &err)
{
    // Unlike readFramedProject, this accepts a project without a frame shape.
    try {
        auto read = EditorProjectFile::read(path);
        co_return co_await std::move(read);
    } catch (const PcError &error) {
        err << command << ": invalid project " << QDir::toNativeSeparators(path) << ": " << error.message() << "\n";
    }
    // Reached only after a PcError has been printed.
    co_return std::nullopt;
}

// Writes the project to --out when given, with paths relative to that file; false after printing why.
bool writeProject(const QString &command, const HostCommandLine &line, const EditorProject &project, QTextStream &err)
{
    // With no --out, or an empty one, nothing is written and the command still succeeds.
    const QString out = line.options.value(QStringLiteral("out"));
    if (out.isEmpty())
        return true;
    const QFileInfo target(out);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file at that path as it was.
    QSaveFile file(target.absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly)) {
        err << command << ": cannot write " << QDir::toNativeSeparators(out) << ": " << file.errorString() << "\n";
        return false;
    }
    // The target's folder is passed so the stored paths are made relative to where the file is
    // written.
    file.write(EditorProjectFile::write(project, target.absolutePath()));
    if (!file.commit()) {
        err << command << ": cannot write " << QDir::toNativeSeparators(out) << ": " << file.errorString() << "\n";
        return false;
    }
    return true;
}

QString wholeMs(double ms)
{
    // Rounds half away from zero: 1234.5 prints as 1235 and -0.5 as -1.
    return QString::number(PcNumberFormat::roundHalfAwayFromZero(ms));
}

QCoro::Task<int> runLyrics(HostCommandLine line, QTextStream &out, QTextStream &err)
{
    const QString command = QStringLiteral("lyrics");
    // The lyrics file is the second positional argument, the project the first.
    if (line.positional.size() != 2)
        co_return usage(err, command, QStringLiteral("give a project file and a lyrics file"));
    QFile lyricsFile(line.positional.at(1));
    if (!lyricsFile.open(QIODevice::ReadOnly)) {
        err << "lyrics: cannot read " << QDir::toNativeSeparators(line.positional.at(1)) << ": "
            << lyricsFile.errorString() << "\n";
        co_return HostEditorTextCommands::kExitFailure;
    }
    QString lyrics = QString::fromUtf8(lyricsFile.readAll());
    // A leading byte-order mark is dropped so the first lyric does not start with it.
    if (lyrics.startsWith(QChar(0xfeff)))
        lyrics.remove(0, 1);

    auto read = readProject(command, line.positional.first(), err);
    std::optional<EditorProject> project = co_await std::move(read);
    if (!project)
        co_return HostEditorTextCommands::kExitFailure;

    EditorController controller;
    // The loaded project is moved into the controller, and the editor below works on the
    // controller's copy.
    controller.project() = std::move(*project);
    controller.project().lyricsInput = lyrics;
    EditorLyricsEditor editor(controller);
    // When the lyrics cannot be placed, the controller's toast is the reason and goes to err.
    if (!editor._applyLyricsFromInput()) {
        err << "lyrics: " << controller.currentToast() << "\n";
        co_return HostEditorTextCommands::kExitFailure;
    }
    out << controller.currentToast() << "\n";
    for (const TextClip &text : controller.project().textClips)
        out << wholeMs(text.startMs) << "\t" << wholeMs(text.endMs) << "\t" << text.text << "\n";
    co_return writeProject(command, line, controller.project(), err) ? HostEditorTextCommands::kExitOk
                                                                     : HostEditorTextCommands::kExitFailure;
}

QCoro::Task<int> runStoryboard(HostCommandLine line, QTextStream &out, QTextStream &err)
{
    const QString command = QStringLiteral("storyboard");
    if (line.positional.size() != 1)
        co_return usage(err, command, QStringLiteral("give exactly one project file"));

    auto read = readProject(command, line.positional.first(), err);
    std::optional<EditorProject> project = co_await std::move(read);
    if (!project)
        co_return HostEditorTextCommands::kExitFailure;
    // A project without music is refused before a controller is made, with the storyboard's own
    // no-music toast.
    if (project->musicClips.isEmpty()) {
        err << "storyboard: " << EditorBeatStoryboard::_noMusicToast() << "\n";
        co_return HostEditorTextCommands::kExitFailure;
    }

    EditorController controller;
    controller.project() = std::move(*project);
    EditorBeatStoryboard storyboard(controller);
    auto drafting = storyboard._runAiMusicVideoDraft();
    if (!co_await std::move(drafting)) {
        err << "storyboard: " << controller.currentToast() << "\n";
        co_return HostEditorTextCommands::kExitFailure;
    }
    out << controller.currentToast() << "\n";
    const EditorProject &drafted = controller.project();
    // Scene indexes are printed counting from 1.
    for (const AiStoryboardScene &scene : drafted.scenes)
        out << "scene " << scene.index + 1 << " " << scene.label << " " << EditorStoryboard::_sceneTimeText(scene) << "\n";
    if (line.options.contains(QStringLiteral("prompts"))) {
        out << "\nmaster prompt:\n" << drafted.masterPrompt << "\n";
        for (const AiStoryboardScene &scene : drafted.scenes)
            out << "\nscene " << scene.index + 1 << " prompt:\n" << scene.prompt << "\n";
    }
    // The draft is printed before it is applied; the result of applying is reported only through
    // the toast that follows.
    if (line.options.contains(QStringLiteral("apply"))) {
        auto applying = storyboard._applyAiMusicVideoDraft();
        co_await std::move(applying);
        out << controller.currentToast() << "\n";
    }
    // --out receives the applied project with --apply, otherwise the project holding only the
    // draft.
    co_return writeProject(command, line, controller.project(), err) ? HostEditorTextCommands::kExitOk
                                                                     : HostEditorTextCommands::kExitFailure;
}

} // namespace

bool HostEditorTextCommands::handles(const QString &command)
{
    return command == QLatin1String("lyrics") || command == QLatin1String("storyboard");
}

QStringList HostEditorTextCommands::flagNames()
{
    return {QStringLiteral("apply"), QStringLiteral("prompts")};
}

QCoro::Task<int> HostEditorTextCommands::run(HostCommandLine line, QTextStream &out, QTextStream &err)
{
    // Any other command goes to storyboard, so callers pass only commands accepted by handles.
    if (line.command == QLatin1String("lyrics"))
        co_return co_await runLyrics(std::move(line), out, err);
    co_return co_await runStoryboard(std::move(line), out, err);
}
