#pragma once

#include "editor/editor_enums.h"

#include <QCoroTask>
#include <QString>

#include <optional>

// The two questions an export asks: which quality, and where to save. The screen shows real
// dialogs; scripts and tests answer them directly.
class EditorExportDialogs
{
public:
    virtual ~EditorExportDialogs() = default;

    // The quality dialog "MP4 내보내기" with its "1080p" and "4K" tiles; nothing when closed.
    virtual QCoro::Task<std::optional<EditorExportPreset>> _askExportPreset(ProjectRatio ratio) = 0;
    // The save dialog; an empty path when cancelled.
    virtual QCoro::Task<QString> _askSavePath(QString title, QString extension, QString suggestedName) = 0;
};
