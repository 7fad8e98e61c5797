#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

// Folder choices go through here so that tests can answer them without a real dialog.
namespace TavloFolderChooser {

// One folder; nothing when the user cancelled.
std::optional<QString> chooseFolder(QWidget *parent, const QString &title, const QString &startFolder = {});

// Several folders at once (extended selection where the platform dialog allows it); nothing when
// cancelled. An empty list is never returned for a confirmed choice.
std::optional<QStringList> chooseFolders(QWidget *parent, const QString &title, const QString &startFolder = {});

// Test hook: while set, no dialog opens; the hook gets the title and answers the chosen folders
// (one entry for chooseFolder), or nothing for a cancelled dialog. It may throw PcError to stand in
// for a dialog that cannot open.
using AnswerHook = std::function<std::optional<QStringList>(const QString &title)>;
void setAnswerHook(AnswerHook hook);

} // namespace TavloFolderChooser
