#pragma once

#include <QString>
#include <QStringList>

// The font file the export draws texts with: Windows' Malgun Gothic or Arial, else a system font
// with Hangul (Noto Sans CJK, Nanum), else DejaVu. Empty when none exists: texts are left out.
class EditorExportFont
{
public:
    static QString locate();
    static QStringList candidates();
    static QString _firstExisting(const QStringList &paths);
};
