#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

// The small line drawings of the program (title bar signs, tiles, folders, media controls, the program icon), painted so that
// they stay sharp at any scale and need no image files.
namespace TavloGlyphs {

enum class Glyph {
    Cloud,
    Bell,
    Minimize,
    Maximize,
    Restore,
    Close,
    OpenInFull,
    VerticalExpand,
    FullScreen,
    ExitFullScreen,
    Upload,
    Folder,
    FolderFilled,
    FolderAdd,
    Film,
    Play,
    Pause,
    Check,
    Plus,
    Trash,
    Back,
    ClearAll,
};

void paint(QPainter &painter, Glyph glyph, const QRectF &area, const QColor &color);

// A rounded tile in `background` with the glyph on it.
void paintTile(QPainter &painter, Glyph glyph, const QRectF &area, const QColor &background, const QColor &color);

// The glyph as an icon of `size` logical pixels (sharp on high-density screens too).
QIcon icon(Glyph glyph, const QColor &color, int size = 20);

// The program's icon: the cloud tile in navy.
QIcon appIcon();

} // namespace TavloGlyphs
