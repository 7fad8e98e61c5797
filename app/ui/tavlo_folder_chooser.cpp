/*
 * Routes folder picking either through one hook or through a QFileDialog limited to directories.
 * chooseFolder and chooseFolders both go through answer(), which turns an empty result into
 * nothing, so a confirmed choice always carries at least one folder.
 */
#include "ui/tavlo_folder_chooser.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QListView>
#include <QTreeView>

namespace TavloFolderChooser {
namespace {

AnswerHook &answerHook()
{
    static AnswerHook hook;
    return hook;
}

// Qt's own dialog: the native one offers no multi-selection of folders on every platform.
std::optional<QStringList> runDialog(QWidget *parent, const QString &title, const QString &startFolder, bool many)
{
    QFileDialog dialog(parent, title, startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (many) {
        // findChildren finds these views only in Qt's own widget dialog, so the non-native option
        // has to be set before the selection modes are changed.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        for (auto *view : dialog.findChildren<QListView *>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        for (auto *view : dialog.findChildren<QTreeView *>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

std::optional<QStringList> answer(QWidget *parent, const QString &title, const QString &startFolder, bool many)
{
    std::optional<QStringList> chosen =
        answerHook() ? answerHook()(title) : runDialog(parent, title, startFolder, many);
    if (chosen && chosen->isEmpty())
        return std::nullopt;
    return chosen;
}

} // namespace

void setAnswerHook(AnswerHook hook)
{
    answerHook() = std::move(hook);
}

std::optional<QString> chooseFolder(QWidget *parent, const QString &title, const QString &startFolder)
{
    const std::optional<QStringList> chosen = answer(parent, title, startFolder, false);
    if (!chosen)
        return std::nullopt;
    // answer never yields an empty list, so first() always has an entry; any extra folders a hook
    // returns are ignored.
    return chosen->first();
}

std::optional<QStringList> chooseFolders(QWidget *parent, const QString &title, const QString &startFolder)
{
    return answer(parent, title, startFolder, true);
}

} // namespace TavloFolderChooser
