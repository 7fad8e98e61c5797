/*
 * Asks the export questions on the parent widget through TavloDialogs: a quality question whose
 * two choices are mapped back to a preset, and a save-path question. Neither coroutine awaits
 * anything; each co_returns what the dialog call gave back.
 */
#include "editor/editor_screen_dialogs.h"

#include "editor/editor_project.h"
#include "ui/tavlo_dialogs.h"

EditorScreenDialogs::EditorScreenDialogs(QWidget *parent)
    : m_parent(parent)
{
}

QCoro::Task<std::optional<EditorExportPreset>> EditorScreenDialogs::_askExportPreset(ProjectRatio ratio)
{
    const QString full = EditorProject::_presetTitle(EditorExportPreset::fullHd);
    const QString uhd = EditorProject::_presetTitle(EditorExportPreset::uhd4k);
    // Each choice is a tile: its title over the frame size.
    const QString text = full + QStringLiteral("  ") + EditorProject::_presetSubtitle(ratio, EditorExportPreset::fullHd)
                         + QLatin1Char('\n') + uhd + QStringLiteral("  ")
                         + EditorProject::_presetSubtitle(ratio, EditorExportPreset::uhd4k);
    // The answer is matched against the two button titles; any other answer gives nullopt.
    const QString chosen = TavloDialogs::ask(m_parent, QStringLiteral("MP4 내보내기"), text, {full, uhd});
    if (chosen == full)
        co_return EditorExportPreset::fullHd;
    if (chosen == uhd)
        co_return EditorExportPreset::uhd4k;
    co_return std::nullopt;
}

QCoro::Task<QString> EditorScreenDialogs::_askSavePath(QString title, QString extension, QString suggestedName)
{
    // When the save dialog gives no value, an empty string is returned instead.
    co_return TavloDialogs::askSavePath(m_parent, title, extension, suggestedName).value_or(QString());
}
