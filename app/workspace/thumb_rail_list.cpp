/*
 * Paints one rounded row per job with QPainter instead of child widgets, and maps clicks back to
 * rows through the same rowRect geometry. setJobs replaces the list and drops cached images whose
 * path no job names any more. _thumbnail decodes each thumbnail file once, at row size and the
 * widget's device pixel ratio, and keeps the result. A 40 ms timer steps a phase counter that
 * moves the bar of jobs that have a colour but no fraction. _syncAnimation starts or stops that
 * timer whenever the jobs change.
 */
#include "workspace/thumb_rail_list.h"

#include "ui/tavlo_glyphs.h"
#include "workspace/uploader_workspace_rules.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>

namespace {

constexpr int kMargin = 10;
// barColour compares job.status with this exact text, so any other status, including an empty one,
// gives the row a bar.
const QString kWaiting = QStringLiteral("대기");

// `text` wrapped into at most `lines` lines of `width`, the last one elided.
QStringList wrapped(const QString &text, const QFont &font, int width, int lines)
{
    QStringList out;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // Each pass lays out one more line at `width`, and the loop stops early once the text runs
    // out.
    while (out.size() < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (out.size() == lines - 1) {
            out << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        out << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return out;
}

} // namespace

ThumbRailList::ThumbRailList(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("uploaderRailList"));
    setCursor(Qt::PointingHandCursor);
    // 40 ms per step and 50 phases make one sweep of the moving segment last 2 seconds.
    m_animation.setInterval(40);
    connect(&m_animation, &QTimer::timeout, this, [this] {
        m_phase = (m_phase + 1) % 50;
        update();
    });
}

void ThumbRailList::setJobs(const QList<MediaJob> &jobs, int selectedIndex)
{
    m_jobs = jobs;
    m_selected = selectedIndex;
    // Only thumbnails still named by some job stay cached, so a job whose thumbnail path changed
    // has its old image dropped.
    QSet<QString> keep;
    for (const MediaJob &job : jobs)
        keep.insert(job.thumbnail);
    m_thumbnails.removeIf([&keep](const QHash<QString, QImage>::iterator it) { return !keep.contains(it.key()); });
    updateGeometry();
    // Resizes to the new row count's height at once, so rowRect and the rail's scrolling see the
    // new size before the next layout pass.
    resize(width(), sizeHint().height());
    _syncAnimation();
    update();
}

void ThumbRailList::updateJob(int index, const MediaJob &job)
{
    // An index outside the current list is ignored.
    if (index < 0 || index >= m_jobs.size())
        return;
    m_jobs[index] = job;
    // A job that enters or leaves the moving state can start or stop the timer.
    _syncAnimation();
    // Only that row is repainted; paintEvent skips the rows outside the dirty rect.
    update(rowRect(index));
}

void ThumbRailList::setTapEnabled(bool enabled)
{
    m_tapEnabled = enabled;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QSize ThumbRailList::sizeHint() const
{
    const int rows = static_cast<int>(m_jobs.size());
    // With 3 rows the height is 20 + 3 × 78 + 2 × 8 = 270; with none it is 0.
    return {230, rows == 0 ? 0 : kMargin * 2 + rows * kRowHeight + (rows - 1) * kSpacing};
}

QRect ThumbRailList::rowRect(int index) const
{
    // Row i starts at y = 10 + 86 × i and spans the widget's width minus both margins. The index
    // is not range-checked here.
    return {kMargin, kMargin + index * (kRowHeight + kSpacing), width() - 2 * kMargin, kRowHeight};
}

int ThumbRailList::rowAt(const QPoint &point) const
{
    // Points in the margins or in the gaps between rows give -1.
    for (int i = 0; i < m_jobs.size(); ++i) {
        if (rowRect(i).contains(point))
            return i;
    }
    return -1;
}

bool ThumbRailList::showsThumbnail(int index) const
{
    if (index < 0 || index >= m_jobs.size())
        return false;
    // The const_cast is there because _thumbnail fills the cache, so asking this may decode the
    // file.
    return !const_cast<ThumbRailList *>(this)->_thumbnail(m_jobs.at(index).thumbnail).isNull();
}

std::optional<QColor> ThumbRailList::barColour(const MediaJob &job)
{
    // "대기" is checked first, so a waiting job never gets a bar whatever its flags. failed comes
    // before done, so a job marked both shows red.
    if (job.status == kWaiting)
        return std::nullopt;
    if (job.failed)
        return QColor(0xDC, 0x26, 0x26);
    if (job.done)
        return QColor(0x16, 0xA3, 0x4A);
    return QColor(0xF5, 0x9E, 0x0B);
}

std::optional<double> ThumbRailList::barFraction(const MediaJob &job)
{
    // Progress of 0 or below gives no fraction, which means the animated segment. Values above 1
    // fill the track fully.
    if (job.progress > 0)
        return std::clamp(job.progress, 0.0, 1.0);
    return std::nullopt;
}

QImage ThumbRailList::_thumbnail(const QString &path)
{
    // An empty path is neither read nor cached, and the row gets the placeholder.
    if (path.isEmpty())
        return {};
    const auto found = m_thumbnails.constFind(path);
    if (found != m_thumbnails.constEnd())
        return found.value();
    // A small JPEG (420 px wide) read once; a file that cannot be read keeps the placeholder.
    QImageReader reader(path);
    QImage image = reader.read();
    if (!image.isNull()) {
        const qreal dpr = devicePixelRatioF();
        // Scales in device pixels so the image covers the 84×56 box with its aspect kept, letting
        // one side overflow. For example, 420×236 at ratio 1 becomes about 100×56.
        image = image.scaled(QSize(kThumbWidth, kThumbHeight) * dpr, Qt::KeepAspectRatioByExpanding,
                             Qt::SmoothTransformation);
        // With the ratio set, the painter draws the image at its logical size.
        image.setDevicePixelRatio(dpr);
    }
    m_thumbnails.insert(path, image);
    return image;
}

void ThumbRailList::_syncAnimation()
{
    // A job is moving when it has a bar but no fraction, that is, when it has left "대기" while its
    // progress is still 0.
    const bool moving = std::any_of(m_jobs.cbegin(), m_jobs.cend(),
                                    [](const MediaJob &job) { return barColour(job) && !barFraction(job); });
    // An active timer is not restarted, so the phase carries on smoothly across job updates.
    if (moving && !m_animation.isActive())
        m_animation.start();
    else if (!moving)
        m_animation.stop();
}

void ThumbRailList::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < m_jobs.size(); ++i) {
        if (rowRect(i).intersects(event->rect()))
            _paintRow(painter, i);
    }
}

void ThumbRailList::_paintRow(QPainter &painter, int index)
{
    const MediaJob &job = m_jobs.at(index);
    // The half-pixel inset puts 1-pixel strokes on pixel centres so they stay sharp.
    const QRectF row = QRectF(rowRect(index)).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool selected = index == m_selected;
    painter.setPen(selected ? QPen(QColor(0x25, 0x63, 0xEB), 2.0) : QPen(QColor(0xE5, 0xE7, 0xEB), 1.0));
    painter.setBrush(selected ? QColor(0xEE, 0xF3, 0xFF) : QColor(Qt::white));
    painter.drawRoundedRect(
        row.adjusted(selected ? 0.5 : 0, selected ? 0.5 : 0, selected ? -0.5 : 0, selected ? -0.5 : 0), 10, 10);

    // The box sits 8 px from the left and is centred vertically, then lifted 4 px: (78 − 56) / 2 −
    // 4 = 7 px from the row top. This leaves room for the bar.
    const QRectF thumb(row.left() + 8, row.top() + (kRowHeight - kThumbHeight) / 2.0 - 4, kThumbWidth, kThumbHeight);
    QPainterPath clip;
    clip.addRoundedRect(thumb, 6, 6);
    painter.save();
    painter.setClipPath(clip);
    const QImage image = _thumbnail(job.thumbnail);
    if (!image.isNull()) {
        // Centre crop of the expanded image.
        const QSizeF logical = QSizeF(image.size()) / image.devicePixelRatio();
        // Half the overflow is shifted off each side. A 100×56 image in the 84×56 box is offset by
        // (8, 0), losing 8 px left and right.
        const QPointF offset((logical.width() - thumb.width()) / 2, (logical.height() - thumb.height()) / 2);
        painter.drawImage(thumb.topLeft() - offset, image);
    } else {
        painter.fillRect(thumb, QColor(0x1F, 0x29, 0x37));
        TavloGlyphs::paint(painter, TavloGlyphs::Glyph::Play, QRectF(thumb.center() - QPointF(11, 11), QSizeF(22, 22)),
                           QColor(255, 255, 255, 210));
    }
    painter.restore();

    // At a widget width of 230, the row spans 10.5 to 219.5, so the text starts at 112 and is 219
    // − 8 − 112 = 99 px wide.
    const int textLeft = static_cast<int>(thumb.right()) + 10;
    const int textWidth = static_cast<int>(row.right()) - 8 - textLeft;
    QFont nameFont = font();
    nameFont.setPixelSize(12);
    nameFont.setWeight(QFont::Bold);
    painter.setFont(nameFont);
    painter.setPen(QColor(0x0B, 0x1B, 0x3A));
    const QFontMetrics nameMetrics(nameFont);
    const QStringList lines = wrapped(QFileInfo(job.file).fileName(), nameFont, textWidth, 2);
    // The first baseline is 8 px below the row top and each further name line is one font height
    // lower; the size text goes 2 px below the last name line.
    int y = static_cast<int>(row.top()) + 8 + nameMetrics.ascent();
    for (const QString &line : lines) {
        painter.drawText(textLeft, y, line);
        y += nameMetrics.height();
    }
    QFont sizeFont = font();
    sizeFont.setPixelSize(11);
    painter.setFont(sizeFont);
    painter.setPen(QColor(0x6B, 0x72, 0x80));
    painter.drawText(textLeft, y + 2, UploaderWorkspaceRules::railSizeText(job));

    const std::optional<QColor> colour = barColour(job);
    if (!colour)
        return;
    // The track is 4 px high, 10 px above the row's bottom, inset 8 px on both sides.
    const QRectF track(row.left() + 8, row.bottom() - 10, row.width() - 16, 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xE5, 0xE7, 0xEB));
    painter.drawRoundedRect(track, 2, 2);
    painter.setBrush(*colour);
    if (const std::optional<double> fraction = barFraction(job)) {
        painter.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * *fraction, track.height())), 2, 2);
    } else {
        // Without a value a short segment runs along the track.
        const qreal segment = track.width() * 0.3;
        // As the phase goes from 0 to 49, x runs from one segment left of the track to about its
        // right end, so the segment enters and leaves while the clip hides the rest. On a 100 px
        // track the segment is 30 px; phase 0 gives x = left − 30, and phase 25 gives left + 35.
        const qreal x = track.left() + (track.width() + segment) * (m_phase / 50.0) - segment;
        painter.save();
        painter.setClipRect(track);
        painter.drawRoundedRect(QRectF(x, track.top(), segment, track.height()), 2, 2);
        painter.restore();
    }
}

void ThumbRailList::mouseReleaseEvent(QMouseEvent *event)
{
    // Acts on release, and only for the left button while taps are enabled; setTapEnabled(false)
    // also shows the arrow cursor.
    if (event->button() != Qt::LeftButton || !m_tapEnabled)
        return;
    const int index = rowAt(event->position().toPoint());
    if (index >= 0)
        emit rowClicked(index);
}
