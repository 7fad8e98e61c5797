#pragma once

#include "editor/editor_enums.h"

#include <QHash>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>

class EditorProject;
class QPainter;
struct TextClip;
struct VisualClip;

// Composes one frame of the editor's live preview: the visual clips covering the position (bottom
// row first), the project adjustments and each clip's effect, the texts and the ratio badge. Pictures
// are scaled to the frame's size before the colour matrix, so the cost follows the preview size and
// not the source's. Photos and poster frames are read once and kept while their size stays.
class EditorPreviewComposer
{
public:
    // What is shown at one moment. `videoFrame` is the loaded visual player's current picture
    // (null when there is none); it is drawn for `loadedVisual` when that clip is the target.
    struct Moment
    {
        double positionMs = 0;
        int loadedVisual = -1;
        QImage videoFrame;
        bool showBadge = true;
    };

    static constexpr quint32 kDarkBoxColor = 0xff111318;
    static constexpr double kFrameMargin = 40;
    static constexpr double kMinFrameSide = 120;
    static constexpr double kBadgeInset = 10;

    // The preview frame inside an area: the ratio's shape fitted into max(120, w - 40) x
    // max(120, h - 40), centred.
    static QRectF frameRect(ProjectRatio ratio, const QRectF &area);
    // A photo's rectangle inside the frame: fitted without enlarging, centred.
    static QRectF fitWithoutEnlarging(const QSizeF &picture, const QRectF &frame);
    // A picture contained in the frame (it may grow), centred.
    static QRectF fitContained(const QSizeF &picture, const QRectF &frame);
    static QString placeholderTitle();
    static QString placeholderText();

    // The whole preview area: the frame with its border and shadow, and the frame's content clipped.
    void paint(QPainter &painter, const QRectF &area, const EditorProject &project, const Moment &moment);
    // Only the frame's content, filling `frame` exactly.
    void paintFrameContent(QPainter &painter, const QRectF &frame, const EditorProject &project, const Moment &moment);
    // The frame's content as an image of this size.
    QImage composeImage(const QSize &size, const EditorProject &project, const Moment &moment);

    // Drops the cached pictures (files may have changed).
    void clearCache()
    {
        m_pictures.clear();
        m_texts.clear();
    }

private:
    // `overBlack`: nothing but the frame's black lies under this clip.
    void paintClip(QPainter &painter, const QRectF &frame, const EditorProject &project, int index,
                   const Moment &moment, bool overBlack);
    void paintText(QPainter &painter, const QRectF &frame, const TextClip &clip, double positionMs);
    // A text's box with its glyphs and shadows at scale 1, with `margin` around the box for the
    // shadows; kept while the same text looks the same (animations only move, scale and fade it).
    struct TextPicture
    {
        QImage image;
        QSizeF box;
        double margin = 0;
    };
    const TextPicture &textPicture(const TextClip &clip, const QString &text, double maxBoxWidth,
                                   const std::optional<double> &glowRadius);
    void paintPlaceholder(QPainter &painter, const QRectF &frame);
    void paintBadge(QPainter &painter, const QRectF &frame, ProjectRatio ratio);
    // The file's picture scaled to fit `bounds` (null when it cannot be read).
    QImage picture(const QString &file, const QSize &bounds, bool enlarge);

    struct CachedPicture
    {
        QSize bounds;
        bool enlarge = false;
        QImage image;
    };
    QHash<QString, CachedPicture> m_pictures;
    QHash<QString, TextPicture> m_texts;
    static constexpr int kMaxCachedTexts = 64;
    QImage m_layer; // a clip's layer, reused by the next
    QImage m_badge;
    ProjectRatio m_badgeRatio = ProjectRatio::shorts916;
};
