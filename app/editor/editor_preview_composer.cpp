#include "editor/editor_preview_composer.h"

#include "editor/editor_preview_effects.h"
#include "editor/editor_project.h"
#include "editor/editor_text_overlay.h"
#include "ui/tavlo_theme.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kRatio169 = 16.0 / 9.0;
constexpr double kRatio916 = 9.0 / 16.0;

double ratioOf(ProjectRatio ratio)
{
    return ratio == ProjectRatio::youtube169 ? kRatio169 : kRatio916;
}

// Applies the colour matrices in turn to every pixel (each step clamped to 0 .. 255, as a chain of
// colour filters does). The image is ARGB32 (not premultiplied).
void applyMatrices(QImage &image, const QList<EditorColorMatrix> &matrices)
{
    if (matrices.isEmpty())
        return;
    // Integer tables per coefficient keep the pass cheap: out = sum(table[c][in]) + offset.
    struct Tables
    {
        int coefficient[3][4][256];
        int offset[3];
    };
    QList<Tables> tables(matrices.size());
    for (qsizetype i = 0; i < matrices.size(); ++i) {
        const EditorColorMatrix &matrix = matrices.at(i);
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 4; ++column) {
                for (int v = 0; v < 256; ++v)
                    tables[i].coefficient[row][column][v] = static_cast<int>(std::lround(matrix.at(row, column) * v * 256));
            }
            tables[i].offset[row] = static_cast<int>(std::lround(matrix.at(row, 4) * 256));
        }
    }
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            int r = qRed(pixel);
            int g = qGreen(pixel);
            int b = qBlue(pixel);
            const int a = qAlpha(pixel);
            for (const Tables &t : tables) {
                int out[3];
                for (int row = 0; row < 3; ++row) {
                    const int value = t.coefficient[row][0][r] + t.coefficient[row][1][g] + t.coefficient[row][2][b] +
                                      t.coefficient[row][3][a] + t.offset[row];
                    out[row] = std::clamp((value + 128) >> 8, 0, 255);
                }
                r = out[0];
                g = out[1];
                b = out[2];
            }
            line[x] = qRgba(r, g, b, a);
        }
    }
}

// A box blur run three times (close to a Gaussian of about this radius) over the alpha of a
// single-colour picture.
void blurAlpha(QImage &image, int radius)
{
    if (radius < 1)
        return;
    const int w = image.width();
    const int h = image.height();
    std::vector<int> alpha(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[static_cast<size_t>(y * w + x)] = qAlpha(line[x]);
    }
    const int box = std::max(1, radius / 2);
    std::vector<int> scratch(alpha.size());
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w;
        const int inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> int & {
                return horizontal ? alpha[static_cast<size_t>(o * w + i)] : alpha[static_cast<size_t>(i * w + o)];
            };
            int sum = 0;
            for (int i = -box; i <= box; ++i)
                sum += at(std::clamp(i, 0, inner - 1));
            for (int i = 0; i < inner; ++i) {
                const size_t index = horizontal ? static_cast<size_t>(o * w + i) : static_cast<size_t>(i * w + o);
                scratch[index] = sum / (2 * box + 1);
                sum += at(std::min(i + box + 1, inner - 1)) - at(std::max(i - box, 0));
            }
        }
        alpha.swap(scratch);
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb pixel = line[x];
            line[x] = qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel), alpha[static_cast<size_t>(y * w + x)]);
        }
    }
}

QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

} // namespace

QRectF EditorPreviewComposer::frameRect(ProjectRatio ratio, const QRectF &area)
{
    const double maxWidth = std::max(kMinFrameSide, area.width() - kFrameMargin);
    const double maxHeight = std::max(kMinFrameSide, area.height() - kFrameMargin);
    const double r = ratioOf(ratio);
    double width = maxWidth;
    double height = width / r;
    if (height > maxHeight) {
        height = maxHeight;
        width = height * r;
    }
    return {area.center().x() - width / 2, area.center().y() - height / 2, width, height};
}

QRectF EditorPreviewComposer::fitWithoutEnlarging(const QSizeF &picture, const QRectF &frame)
{
    if (picture.isEmpty())
        return {frame.center(), QSizeF()};
    const double scale = std::min({1.0, frame.width() / picture.width(), frame.height() / picture.height()});
    const QSizeF size = picture * scale;
    return {frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(), size.height()};
}

QRectF EditorPreviewComposer::fitContained(const QSizeF &picture, const QRectF &frame)
{
    if (picture.isEmpty())
        return {frame.center(), QSizeF()};
    const double scale = std::min(frame.width() / picture.width(), frame.height() / picture.height());
    const QSizeF size = picture * scale;
    return {frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(), size.height()};
}

QString EditorPreviewComposer::placeholderTitle()
{
    return QStringLiteral("사진이나 영상을 추가해 주세요");
}

QString EditorPreviewComposer::placeholderText()
{
    return QStringLiteral("사진 한 장과 음악만 있어도 쇼츠 또는 유튜브 영상을 구성할 수 있습니다.");
}

void EditorPreviewComposer::paint(QPainter &painter, const QRectF &area, const EditorProject &project,
                                  const Moment &moment)
{
    const QRectF frame = frameRect(project.ratio.value_or(ProjectRatio::shorts916), area);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A soft drop shadow: a few widening translucent outlines below the frame.
    painter.setPen(Qt::NoPen);
    for (int i = 1; i <= 6; ++i) {
        painter.setBrush(QColor(0, 0, 0, 14));
        painter.drawRoundedRect(frame.adjusted(-i, -i + 4, i, i + 4), 6 + i, 6 + i);
    }
    painter.setBrush(Qt::black);
    painter.drawRect(frame);
    painter.setClipRect(frame);
    paintFrameContent(painter, frame, project, moment);
    painter.setClipping(false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    painter.drawRect(frame.adjusted(-0.5, -0.5, 0.5, 0.5));
    painter.restore();
}

QImage EditorPreviewComposer::composeImage(const QSize &size, const EditorProject &project, const Moment &moment)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    paintFrameContent(painter, QRectF(QPointF(0, 0), QSizeF(size)), project, moment);
    painter.end();
    return image;
}

void EditorPreviewComposer::paintFrameContent(QPainter &painter, const QRectF &frame, const EditorProject &project,
                                              const Moment &moment)
{
    painter.save();
    painter.setClipRect(frame, Qt::IntersectClip);
    painter.fillRect(frame, Qt::black);
    const QList<int> active = project._activeVisualIndexes(moment.positionMs);
    if (active.isEmpty() && project.visualClips.isEmpty())
        paintPlaceholder(painter, frame);
    for (const int index : active)
        paintClip(painter, frame, project, index, moment);
    for (const int index : project._activeTextIndexes(moment.positionMs))
        paintText(painter, frame, project.textClips.at(index), moment.positionMs);
    if (moment.showBadge && project.ratio)
        paintBadge(painter, frame, *project.ratio);
    painter.restore();
}

QImage EditorPreviewComposer::picture(const QString &file, const QSize &bounds, bool enlarge)
{
    if (file.isEmpty() || bounds.isEmpty())
        return {};
    const auto cached = m_pictures.constFind(file);
    if (cached != m_pictures.cend() && cached->bounds == bounds && cached->enlarge == enlarge)
        return cached->image;
    QImageReader reader(file);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (!image.isNull()) {
        const QRectF area(QPointF(0, 0), QSizeF(bounds));
        const QRectF target = enlarge ? fitContained(image.size(), area) : fitWithoutEnlarging(image.size(), area);
        const QSize scaled = target.size().toSize().expandedTo(QSize(1, 1));
        if (scaled != image.size())
            image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (!image.isNull())
        image = image.convertToFormat(QImage::Format_ARGB32);
    m_pictures.insert(file, {bounds, enlarge, image});
    return image;
}

void EditorPreviewComposer::paintClip(QPainter &painter, const QRectF &frame, const EditorProject &project, int index,
                                      const Moment &moment)
{
    const VisualClip &clip = project.visualClips.at(index);
    const QSize bounds = frame.size().toSize();

    // The clip's own picture, scaled to the preview first, as one layer.
    QImage layer;
    QRectF layerRect;
    if (clip.type == VisualType::image) {
        layer = picture(clip.file, bounds, false);
        if (layer.isNull()) {
            layerRect = frame;
        } else {
            layerRect = fitWithoutEnlarging(layer.size(), frame);
        }
    } else {
        const std::optional<VisualTimelineTarget> target = project._targetForProjectMs(moment.positionMs);
        const bool live = target && target->index == index && moment.loadedVisual == index && !moment.videoFrame.isNull();
        const QImage poster = QFileInfo::exists(clip.thumbnail) ? picture(clip.thumbnail, bounds, true) : QImage();
        if (live) {
            const QRectF liveRect = fitContained(moment.videoFrame.size(), frame);
            const QRectF posterRect = poster.isNull() ? liveRect : fitContained(poster.size(), frame);
            layerRect = liveRect.united(posterRect);
            layer = QImage(layerRect.size().toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
            layer.fill(Qt::transparent);
            QPainter p(&layer);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            if (!poster.isNull())
                p.drawImage(posterRect.translated(-layerRect.topLeft()), poster);
            p.drawImage(liveRect.translated(-layerRect.topLeft()), moment.videoFrame);
        } else if (!poster.isNull()) {
            layer = poster;
            layerRect = fitContained(poster.size(), frame);
        } else {
            layerRect = frame;
        }
    }
    if (layer.isNull()) {
        // A missing picture shows the dark box.
        layer = QImage(layerRect.size().toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
        layer.fill(argb(kDarkBoxColor));
    } else if (layer.size() != layerRect.size().toSize()) {
        layer = layer.scaled(layerRect.size().toSize().expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    }
    if (layer.format() != QImage::Format_ARGB32)
        layer = layer.convertToFormat(QImage::Format_ARGB32);

    const EditorClipEffectState effect = EditorPreviewEffects::effectState(clip, moment.positionMs);
    QList<EditorColorMatrix> matrices;
    const EditorColorMatrix adjustment = EditorPreviewEffects::adjustmentMatrix(project);
    if (!adjustment.isIdentity())
        matrices.append(adjustment);
    if (effect.matrix && !effect.matrix->isIdentity())
        matrices.append(*effect.matrix);
    if (!matrices.isEmpty()) {
        layer.detach();
        applyMatrices(layer, matrices);
    }

    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(painter.opacity() * EditorPreviewEffects::adjustmentOpacity(project.opacity) * effect.opacity);
    const QPointF centre = layerRect.center();
    painter.translate(centre + QPointF(effect.shiftX * layerRect.width(), effect.shiftY * layerRect.height()));
    painter.rotate(effect.rotation * 180 / std::numbers::pi);
    painter.scale(effect.scale, effect.scale);
    painter.translate(-centre);
    painter.drawImage(layerRect, layer);
    painter.restore();
}

void EditorPreviewComposer::paintText(QPainter &painter, const QRectF &frame, const TextClip &clip, double positionMs)
{
    const EditorTextOverlay::Frame state = EditorTextOverlay::_frameForClip(clip, positionMs);
    const QString text = EditorTextOverlay::_visibleText(clip, state);
    if (state.opacity <= 0)
        return;

    QFont font = TavloTheme::baseFont();
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(clip.fontSize))));
    font.setWeight(static_cast<QFont::Weight>(EditorTextOverlay::_fontWeight(clip)));
    const double lineHeight = clip.fontSize * EditorTextOverlay::kLineHeight;
    const double maxBoxWidth = std::min(EditorTextOverlay::kBoxMaxWidth, frame.width());
    const double maxTextWidth = std::max(1.0, maxBoxWidth - 2 * EditorTextOverlay::kBoxPaddingX);

    // Lines wrapped at the box width, each centred.
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    double textWidth = 0;
    int lines = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(maxTextWidth);
        line.setPosition(QPointF(0, lines * lineHeight + (lineHeight - line.height()) / 2));
        textWidth = std::max(textWidth, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    lines = std::max(lines, 1);
    const QSizeF box(textWidth + 2 * EditorTextOverlay::kBoxPaddingX,
                     lines * lineHeight + 2 * EditorTextOverlay::kBoxPaddingY);
    const double alignment = EditorTextOverlay::_alignmentY(clip);
    const QPointF topLeft(frame.center().x() - box.width() / 2,
                          frame.top() + (frame.height() - box.height()) * (alignment + 1) / 2);
    const QRectF boxRect(topLeft, box);
    // Text lines are laid out across maxTextWidth; shift so they centre inside the box.
    const QPointF textOrigin(boxRect.center().x() - maxTextWidth / 2, boxRect.top() + EditorTextOverlay::kBoxPaddingY);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(painter.opacity() * std::clamp(state.opacity, 0.0, 1.0));
    const QPointF centre = boxRect.center();
    painter.translate(centre + QPointF(state.offsetX, state.offsetY));
    painter.scale(state.scale, state.scale);
    painter.translate(-centre);

    painter.setPen(Qt::NoPen);
    painter.setBrush(argb(clip.backgroundColor));
    painter.drawRoundedRect(boxRect, EditorTextOverlay::kBoxRadius, EditorTextOverlay::kBoxRadius);

    for (const EditorTextOverlay::Shadow &shadow : EditorTextOverlay::_shadows(clip, state)) {
        const int margin = static_cast<int>(std::ceil(shadow.blurRadius * 2)) + 2;
        QImage glyphs(QSize(static_cast<int>(std::ceil(maxTextWidth)) + 2 * margin,
                            static_cast<int>(std::ceil(lines * lineHeight)) + 2 * margin),
                      QImage::Format_ARGB32);
        glyphs.fill(Qt::transparent);
        {
            QPainter p(&glyphs);
            p.setRenderHint(QPainter::TextAntialiasing);
            p.setPen(argb(shadow.color | 0xff000000));
            layout.draw(&p, QPointF(margin, margin));
        }
        blurAlpha(glyphs, static_cast<int>(std::lround(shadow.blurRadius)));
        painter.save();
        painter.setOpacity(painter.opacity() * ((shadow.color >> 24) & 0xff) / 255.0);
        painter.drawImage(textOrigin + QPointF(-margin, shadow.offsetY - margin), glyphs);
        painter.restore();
    }
    painter.setPen(argb(clip.color));
    layout.draw(&painter, textOrigin);
    painter.restore();
}

void EditorPreviewComposer::paintPlaceholder(QPainter &painter, const QRectF &frame)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor muted(255, 255, 255, 150);
    // A gallery icon: a picture frame with a hill and a sun.
    const QRectF icon(frame.center().x() - 22, frame.center().y() - 64, 44, 36);
    painter.setPen(QPen(muted, 2.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(icon, 6, 6);
    QPainterPath hill;
    hill.moveTo(icon.left() + 6, icon.bottom() - 6);
    hill.lineTo(icon.left() + 18, icon.top() + 16);
    hill.lineTo(icon.left() + 27, icon.bottom() - 12);
    hill.lineTo(icon.left() + 32, icon.bottom() - 17);
    hill.lineTo(icon.right() - 6, icon.bottom() - 6);
    painter.drawPath(hill);
    painter.drawEllipse(QPointF(icon.right() - 11, icon.top() + 10), 3.5, 3.5);

    QFont title = TavloTheme::baseFont();
    title.setPixelSize(16);
    title.setWeight(QFont::Bold);
    painter.setFont(title);
    painter.setPen(QColor(255, 255, 255, 220));
    const QRectF titleRect(frame.left() + 16, icon.bottom() + 14, frame.width() - 32, 24);
    painter.drawText(titleRect, Qt::AlignCenter, placeholderTitle());
    QFont body = TavloTheme::baseFont();
    body.setPixelSize(12);
    painter.setFont(body);
    painter.setPen(muted);
    painter.drawText(QRectF(frame.left() + 24, titleRect.bottom() + 6, frame.width() - 48, 60),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, placeholderText());
    painter.restore();
}

void EditorPreviewComposer::paintBadge(QPainter &painter, const QRectF &frame, ProjectRatio ratio)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = TavloTheme::baseFont();
    font.setPixelSize(11);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    const QString label = ratio == ProjectRatio::youtube169 ? QStringLiteral("16:9") : QStringLiteral("9:16");
    const QFontMetricsF metrics(font);
    const QRectF badge(frame.left() + kBadgeInset, frame.top() + kBadgeInset, metrics.horizontalAdvance(label) + 14, 22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 140));
    painter.drawRoundedRect(badge, 11, 11);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, label);
    painter.restore();
}
