#pragma once

#include "editor/editor_export_dialogs.h"

#include <QPointer>
#include <QWidget>

// The export's questions as the screen asks them: the quality dialog "MP4 내보내기" with its two
// tiles and the save dialog, both through TavloDialogs so tests can answer them.
class EditorScreenDialogs : public EditorExportDialogs
{
public:
    explicit EditorScreenDialogs(QWidget *parent);

    QCoro::Task<std::optional<EditorExportPreset>> _askExportPreset(ProjectRatio ratio) override;
    QCoro::Task<QString> _askSavePath(QString title, QString extension, QString suggestedName) override;

private:
    QPointer<QWidget> m_parent;
};
