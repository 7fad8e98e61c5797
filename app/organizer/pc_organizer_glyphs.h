#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

// The organizer's small line drawings (folders, film, check, plus, ...), painted so they stay
// sharp at any scale and need no image files.
namespace PcOrganizerGlyphs {

enum class Glyph {
    Folder,
    FolderFilled,
    FolderAdd,
    Film,
    Cloud,
    Play,
    Pause,
    Check,
    Plus,
    Close,
    Trash,
    Refresh,
    Back,
    ClearAll,
};

void paint(QPainter &painter, Glyph glyph, const QRectF &area, const QColor &color);
QIcon icon(Glyph glyph, const QColor &color, int size = 20);

} // namespace PcOrganizerGlyphs
