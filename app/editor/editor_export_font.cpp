/*
 * Answers the first path in a fixed candidate list that names an existing regular file, checking
 * in list order, or an empty string when none does. The Windows paths come first, so they win when
 * both kinds are present.
 */
#include "editor/editor_export_font.h"

#include <QFileInfo>

QString EditorExportFont::locate()
{
    return _firstExisting(candidates());
}

QStringList EditorExportFont::candidates()
{
    return {QStringLiteral("C:\\Windows\\Fonts\\malgun.ttf"),
            QStringLiteral("C:\\Windows\\Fonts\\arial.ttf"),
            QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"),
            QStringLiteral("/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc"),
            QStringLiteral("/usr/share/fonts/truetype/nanum/NanumGothic.ttf"),
            QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")};
}

QString EditorExportFont::_firstExisting(const QStringList &paths)
{
    for (const QString &path : paths) {
        // isFile is false for missing paths and for directories.
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}
