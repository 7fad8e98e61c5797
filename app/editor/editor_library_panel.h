#pragma once

#include <QPixmap>
#include <QWidget>

class EditorController;
class QLabel;
class QListWidget;
class QPushButton;

// The media library at the left of the editing screen: the two import buttons, the playlist box
// (songs in play order, the current one marked) and the library of photos and videos. A tap on a
// library entry places it on the timeline at the playhead; both lists reorder by dragging an entry
// with the mouse inside its list (a line shows where it goes).
class EditorLibraryPanel : public QWidget
{
    Q_OBJECT
public:
    explicit EditorLibraryPanel(EditorController &controller, QWidget *parent = nullptr);

    // Rebuilds both lists from the project.
    void refresh();

    QListWidget *playlistList() const { return m_playlist; }
    QListWidget *libraryList() const { return m_library; }

    static constexpr int kWidth = 310;
    static constexpr int kPlaylistMaxHeight = 190;
    static constexpr QSize kThumbnailSize{78, 66};
    // The close button's square at the right of an entry.
    static constexpr int kCloseSize = 26;

    // The 78 x 66 picture of a library entry: the photo or poster frame cropped to fill, a
    // spinner while the poster frame is made, a play sign when none could be made.
    static QPixmap _thumbnailFor(const QString &pictureFile, bool loading);
    // Where an entry dragged to `point` of the list's viewport goes, as a position before the
    // dragged entry is taken out (0 .. count): before the entry under the point when in its upper
    // half, else after it; past the last entry, the end.
    static int _dropPosition(const QListWidget &list, const QPoint &point);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A press on an entry that becomes a reorder once the pointer moved far enough.
    struct EntryDrag
    {
        QListWidget *list = nullptr;
        int row = -1;
        QPoint pressedAt;
        bool moving = false;
    };
    bool _dragEvent(QListWidget *list, QEvent *event);
    void _showDropLine(QListWidget *list, int position);

    EditorController &m_controller;
    QPushButton *m_pickVisual;
    QPushButton *m_pickMusic;
    QListWidget *m_playlist;
    QListWidget *m_library;
    QLabel *m_empty;
    QWidget *m_dropLine = nullptr;
    EntryDrag m_drag;
};
