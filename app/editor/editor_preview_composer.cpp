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
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double kRatio169 = 16.0 / 9.0;
constexpr double kRatio916 = 9.0 / 16.0;

double ratioOf(ProjectRatio ratio)
{
    return ratio == ProjectRatio::youtube169 ? kRatio169 : kRatio916;
}

// One colour matrix's RGB rows for premultiplied pixels: per row the three colour coefficients,
// the alpha coefficient and the offset.
using PremultipliedRows = std::array<float, 15>;

PremultipliedRows rowsFor(const EditorColorMatrix &matrix)
{
    PremultipliedRows rows{};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 5; ++column)
            rows[static_cast<size_t>(row * 5 + column)] = static_cast<float>(matrix.at(row, column));
    }
    return rows;
}

// Filters a run of premultiplied pixels through N matrices in turn, then scales the colour by
// `fade` (a layer's opacity drawn over black). On premultiplied values a matrix is the same sum with
// its alpha and offset terms scaled by the coverage, and clamping to 0 .. alpha is clamping the
// colour to 0 .. 255; so the loop needs no branch and the compiler can keep several pixels in flight
// (with AVX2 where the processor has it).
template <int N>
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("O3")))
#if defined(__x86_64__) && defined(__linux__)
__attribute__((target_clones("avx2", "default")))
#endif
#endif
void filterRun(QRgb *pixels, int count, const PremultipliedRows *matrices, float fade)
{
    for (int x = 0; x < count; ++x) {
        const quint32 p = pixels[x];
        const float a = static_cast<float>(p >> 24);
        const float k = a * (1.0f / 255);
        float r = static_cast<float>((p >> 16) & 0xff);
        float g = static_cast<float>((p >> 8) & 0xff);
        float b = static_cast<float>(p & 0xff);
        for (int i = 0; i < N; ++i) {
            const PremultipliedRows &m = matrices[i];
            const float nr = m[0] * r + m[1] * g + m[2] * b + (m[3] * a + m[4]) * k;
            const float ng = m[5] * r + m[6] * g + m[7] * b + (m[8] * a + m[9]) * k;
            const float nb = m[10] * r + m[11] * g + m[12] * b + (m[13] * a + m[14]) * k;
            r = std::min(std::max(nr, 0.0f), a);
            g = std::min(std::max(ng, 0.0f), a);
            b = std::min(std::max(nb, 0.0f), a);
        }
        r *= fade;
        g *= fade;
        b *= fade;
        pixels[x] = (p & 0xff000000u) | (static_cast<quint32>(r + 0.5f) << 16) | (static_cast<quint32>(g + 0.5f) << 8) |
                    static_cast<quint32>(b + 0.5f);
    }
}

// Applies the colour matrices in turn (each step clamped, as a chain of colour filters does) to
// the pixels of `area` of a premultiplied image, then scales the colour by `fade`.
void applyMatrices(QImage &image, const QRect &area, const QList<EditorColorMatrix> &matrices, float fade = 1.0f)
{
    const QRect rect = area.intersected(image.rect());
    if ((matrices.isEmpty() && fade == 1.0f) || rect.isEmpty())
        return;
    std::vector<PremultipliedRows> rows;
    for (const EditorColorMatrix &matrix : matrices)
        rows.push_back(rowsFor(matrix));
    auto filterLines = [&image, &rect, &rows, fade](int first, int last) {
        for (int y = first; y < last; ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y)) + rect.left();
            if (rows.empty()) {
                filterRun<0>(line, rect.width(), nullptr, fade);
                continue;
            }
            // Two matrices at most come together (the adjustments and a flash or pulse); more run in
            // pairs. The fade goes with the last run.
            size_t done = 0;
            while (done < rows.size()) {
                const bool pair = rows.size() - done >= 2;
                const bool last = done + (pair ? 2 : 1) == rows.size();
                if (pair)
                    filterRun<2>(line, rect.width(), rows.data() + done, last ? fade : 1.0f);
                else
                    filterRun<1>(line, rect.width(), rows.data() + done, last ? fade : 1.0f);
                done += pair ? 2 : 1;
            }
        }
    };
    // One thread: a preview-sized picture is a few hundred thousand pixels, and handing bands to
    // the pool makes each frame wait for threads a busy machine may not run soon.
    filterLines(rect.top(), rect.bottom() + 1);
}

// A box blur run three times (close to a Gaussian of about this radius) over the alpha of a
// single-colour premultiplied picture.
void blurAlpha(QImage &image, int radius)
{
    if (radius < 1 || image.isNull())
        return;
    const int w = image.width();
    const int h = image.height();
    const int box = std::max(1, radius / 2);
    const int span = 2 * box + 1;
    std::vector<int> alpha(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[static_cast<size_t>(y * w + x)] = qAlpha(line[x]);
    }
    std::vector<int> scratch(alpha.size());
    // One running-sum pass along lines of `count` values `stride` apart.
    auto pass = [span, box](const int *in, int *out, int count, int stride) {
        int sum = 0;
        for (int i = -box; i <= box; ++i)
            sum += in[std::clamp(i, 0, count - 1) * stride];
        for (int i = 0; i < count; ++i) {
            out[i * stride] = sum / span;
            sum += in[std::min(i + box + 1, count - 1) * stride] - in[std::max(i - box, 0) * stride];
        }
    };
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < h; ++y)
            pass(alpha.data() + y * w, scratch.data() + y * w, w, 1);
        for (int x = 0; x < w; ++x)
            pass(scratch.data() + x, alpha.data() + x, h, w);
    }
    // The picture is one colour: keep it, with the blurred coverage.
    QRgb colour = 0;
    for (int y = 0; y < h && !colour; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            if (qAlpha(line[x]) == 255) {
                colour = line[x];
                break;
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour), alpha[static_cast<size_t>(y * w + x)]));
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
    // The first layer goes over the black frame alone.
    bool overBlack = true;
    for (const int index : active) {
        paintClip(painter, frame, project, index, moment, overBlack);
        overBlack = false;
    }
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
                                      const Moment &moment, bool overBlack)
{
    const VisualClip &clip = project.visualClips.at(index);
    const QSize bounds = frame.size().toSize();

    // The clip's pictures (already at the preview's size) and where each goes.
    struct Piece
    {
        QRectF rect;
        QImage image; // null: the dark box
    };
    QList<Piece> pieces;
    if (clip.type == VisualType::image) {
        const QImage photo = picture(clip.file, bounds, false);
        pieces.append({photo.isNull() ? frame : fitWithoutEnlarging(photo.size(), frame), photo});
    } else {
        const std::optional<VisualTimelineTarget> target = project._targetForProjectMs(moment.positionMs);
        const bool live = target && target->index == index && moment.loadedVisual == index && !moment.videoFrame.isNull();
        const QImage poster = QFileInfo::exists(clip.thumbnail) ? picture(clip.thumbnail, bounds, true) : QImage();
        if (!poster.isNull())
            pieces.append({fitContained(poster.size(), frame), poster});
        if (live)
            pieces.append({fitContained(moment.videoFrame.size(), frame), moment.videoFrame});
        if (pieces.isEmpty())
            pieces.append({frame, QImage()});
    }
    QRectF own;
    for (const Piece &piece : pieces)
        own = own.united(piece.rect);

    // One layer the size of the frame: the pictures drawn with the effect's scale, rotation about
    // the centre and shift (a fraction of the clip's own size), then the colour matrices over the
    // covered part; the opacities apply when the layer is drawn. Colour matrices act on each pixel
    // alone, so filtering after the move gives the same picture as before it.
    const EditorClipEffectState effect = EditorPreviewEffects::effectState(clip, moment.positionMs);
    QTransform transform;
    const QPointF centre = own.center() - frame.topLeft();
    transform.translate(centre.x() + effect.shiftX * own.width(), centre.y() + effect.shiftY * own.height());
    transform.rotateRadians(effect.rotation);
    transform.scale(effect.scale, effect.scale);
    transform.translate(-centre.x(), -centre.y());
    const bool rotated = transform.type() > QTransform::TxScale;
    // Only the part of the frame the moved pictures cover is drawn and filtered.
    const QRect covered =
        transform.mapRect(own.translated(-frame.topLeft())).toAlignedRect().intersected(QRect(QPoint(0, 0), bounds));
    if (covered.isEmpty())
        return;
    // One opaque picture moved without a rotation fills that part: an opaque layer is enough and
    // is cheaper to filter and to draw.
    const bool opaque = !rotated && pieces.size() == 1 && (pieces.first().image.isNull() || !pieces.first().image.hasAlphaChannel());
    // The layer's memory is kept from frame to frame (a new picture each frame costs page faults).
    const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (m_layer.size() != covered.size() || m_layer.format() != format)
        m_layer = QImage(covered.size(), format);
    QImage &layer = m_layer;
    // A single opaque picture whose rectangle holds every pixel centre of the layer paints all of it.
    const bool filled = opaque && transform.mapRect(pieces.first().rect.translated(-frame.topLeft())).contains(QRectF(covered));
    if (!filled)
        layer.fill(opaque ? Qt::black : Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Without a rotation the move and scale go into the target rectangles, which keeps Qt on
        // its fast scaling path.
        if (rotated)
            layerPainter.setTransform(transform * QTransform::fromTranslate(-covered.left(), -covered.top()));
        for (const Piece &piece : pieces) {
            QRectF rect = piece.rect.translated(-frame.topLeft());
            if (!rotated)
                rect = transform.mapRect(rect).translated(-covered.topLeft());
            if (piece.image.isNull())
                layerPainter.fillRect(rect, argb(kDarkBoxColor));
            else
                layerPainter.drawImage(rect, piece.image);
        }
    }

    QList<EditorColorMatrix> matrices;
    const EditorColorMatrix adjustment = EditorPreviewEffects::adjustmentMatrix(project);
    if (!adjustment.isIdentity())
        matrices.append(adjustment);
    if (effect.matrix && !effect.matrix->isIdentity())
        matrices.append(*effect.matrix);
    const double opacity = painter.opacity() * EditorPreviewEffects::adjustmentOpacity(project.opacity) * effect.opacity;
    // An opaque layer drawn with an opacity over black is that layer darkened: the filter pass does
    // it, and the layer is copied instead of blended.
    const bool fadeInFilter = opaque && overBlack && opacity < 1;
    applyMatrices(layer, layer.rect(), matrices, fadeInFilter ? static_cast<float>(std::max(opacity, 0.0)) : 1.0f);

    painter.save();
    painter.setOpacity(fadeInFilter ? 1.0 : opacity);
    painter.drawImage(frame.topLeft() + QPointF(covered.topLeft()), layer);
    painter.restore();
}

const EditorPreviewComposer::TextPicture &EditorPreviewComposer::textPicture(const TextClip &clip, const QString &text,
                                                                             double maxBoxWidth,
                                                                             const std::optional<double> &glowRadius)
{
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                            .arg(clip.fontSize)
                            .arg(EditorTextOverlay::_fontWeight(clip))
                            .arg(clip.color)
                            .arg(clip.backgroundColor)
                            .arg(glowRadius ? *glowRadius : -1)
                            .arg(maxBoxWidth)
                            .arg(text);
    const auto found = m_texts.constFind(key);
    if (found != m_texts.cend())
        return *found;
    if (m_texts.size() >= kMaxCachedTexts)
        m_texts.clear();

    QFont font = TavloTheme::baseFont();
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(clip.fontSize))));
    font.setWeight(static_cast<QFont::Weight>(EditorTextOverlay::_fontWeight(clip)));
    const double lineHeight = clip.fontSize * EditorTextOverlay::kLineHeight;
    const double maxTextWidth = std::max(1.0, maxBoxWidth - 2 * EditorTextOverlay::kBoxPaddingX);

    // Lines wrapped at the box width, each centred across maxTextWidth.
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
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
    const QSizeF box(textWidth + 2 * EditorTextOverlay::kBoxPaddingX, lines * lineHeight + 2 * EditorTextOverlay::kBoxPaddingY);

    EditorTextOverlay::Frame frame;
    frame.glowRadius = glowRadius;
    const QList<EditorTextOverlay::Shadow> shadows = EditorTextOverlay::_shadows(clip, frame);
    double margin = 2;
    for (const EditorTextOverlay::Shadow &shadow : shadows)
        margin = std::max(margin, std::ceil(shadow.blurRadius * 1.5 + std::abs(shadow.offsetY)) + 2);

    TextPicture result;
    result.box = box;
    result.margin = margin;
    result.image = QImage(QSizeF(box.width() + 2 * margin, box.height() + 2 * margin).toSize().expandedTo(QSize(1, 1)),
                          QImage::Format_ARGB32_Premultiplied);
    result.image.fill(Qt::transparent);
    // The lines start at the box's centre minus half the wrap width.
    const QPointF textOrigin(margin + box.width() / 2 - maxTextWidth / 2, margin + EditorTextOverlay::kBoxPaddingY);
    QPainter painter(&result.image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(argb(clip.backgroundColor));
    painter.drawRoundedRect(QRectF(QPointF(margin, margin), box), EditorTextOverlay::kBoxRadius, EditorTextOverlay::kBoxRadius);
    for (const EditorTextOverlay::Shadow &shadow : shadows) {
        QImage glyphs(result.image.size(), QImage::Format_ARGB32_Premultiplied);
        glyphs.fill(Qt::transparent);
        {
            QPainter p(&glyphs);
            p.setRenderHint(QPainter::TextAntialiasing);
            p.setPen(argb(shadow.color | 0xff000000));
            layout.draw(&p, textOrigin);
        }
        blurAlpha(glyphs, static_cast<int>(std::lround(shadow.blurRadius)));
        painter.save();
        painter.setOpacity(((shadow.color >> 24) & 0xff) / 255.0);
        painter.drawImage(QPointF(0, shadow.offsetY), glyphs);
        painter.restore();
    }
    painter.setPen(argb(clip.color));
    layout.draw(&painter, textOrigin);
    painter.end();
    return *m_texts.insert(key, result);
}

void EditorPreviewComposer::paintText(QPainter &painter, const QRectF &frame, const TextClip &clip, double positionMs)
{
    const EditorTextOverlay::Frame state = EditorTextOverlay::_frameForClip(clip, positionMs);
    if (state.opacity <= 0)
        return;
    const QString text = EditorTextOverlay::_visibleText(clip, state);
    // The glow's radius in whole pixels keeps the cache useful while it breathes.
    std::optional<double> glow;
    if (state.glowRadius)
        glow = std::round(*state.glowRadius);
    const double maxBoxWidth = std::min(EditorTextOverlay::kBoxMaxWidth, frame.width());
    const TextPicture &picture = textPicture(clip, text, maxBoxWidth, glow);

    const double alignment = EditorTextOverlay::_alignmentY(clip);
    const QRectF boxRect(QPointF(frame.center().x() - picture.box.width() / 2,
                                 frame.top() + (frame.height() - picture.box.height()) * (alignment + 1) / 2),
                         picture.box);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(painter.opacity() * std::clamp(state.opacity, 0.0, 1.0));
    const QPointF centre = boxRect.center();
    painter.translate(centre + QPointF(state.offsetX, state.offsetY));
    painter.scale(state.scale, state.scale);
    painter.translate(-centre);
    painter.drawImage(boxRect.topLeft() - QPointF(picture.margin, picture.margin), picture.image);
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
    // The badge looks the same on every frame: drawn once per ratio and pixel density.
    const qreal density = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (m_badge.isNull() || m_badgeRatio != ratio || m_badge.devicePixelRatioF() != density) {
        QFont font = TavloTheme::baseFont();
        font.setPixelSize(11);
        font.setWeight(QFont::Bold);
        const QString label = ratio == ProjectRatio::youtube169 ? QStringLiteral("16:9") : QStringLiteral("9:16");
        const QFontMetricsF metrics(font);
        const QSizeF size(metrics.horizontalAdvance(label) + 14, 22);
        m_badge = QImage((size * density).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        m_badge.setDevicePixelRatio(density);
        m_badge.fill(Qt::transparent);
        QPainter p(&m_badge);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(font);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 140));
        const QRectF badge(QPointF(0, 0), size);
        p.drawRoundedRect(badge, 11, 11);
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, label);
        p.end();
        m_badgeRatio = ratio;
    }
    painter.drawImage(QPointF(frame.left() + kBadgeInset, frame.top() + kBadgeInset), m_badge);
}
