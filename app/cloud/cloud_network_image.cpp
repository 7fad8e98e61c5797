/*
 * Shows one remote image. setUrl clears the old picture and then takes bytes from the prefetch
 * callback or starts a GET through the network manager. _finished checks the reply and passes the
 * bytes to _decode, which reads them on the two-thread decoders() pool at the widget's
 * device-pixel size. m_generation rises with each new address, so a decode that finishes for an
 * older address is dropped. m_decoding keeps at most one decode per widget running. _setState
 * keeps the spinner, the text and stateChanged in step.
 */
#include "cloud/cloud_network_image.h"

#include "ui/tavlo_spinner.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QVBoxLayout>
#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent>

CloudNetworkImage::CloudNetworkImage(QNetworkAccessManager *network, QWidget *parent)
    : QWidget(parent)
    , m_network(network ? network : new QNetworkAccessManager(this))
    , m_spinner(new TavloSpinner(this, 36))
    , m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("cloudNetworkImage"));
    // paintEvent fills the whole rect black, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto *column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    m_spinner->setObjectName(QStringLiteral("cloudNetworkImageSpinner"));
    m_spinner->setColor(Qt::white);
    column->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_text->setObjectName(QStringLiteral("cloudNetworkImageText"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    m_text->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.78); font-size: 14px;"));
    column->addWidget(m_text, 0, Qt::AlignCenter);
    // m_state already starts as empty, so this shows the empty text without emitting stateChanged.
    _setState(State::empty);
}

CloudNetworkImage::~CloudNetworkImage()
{
    // Disconnecting before abort keeps the finished signal from the abort away from this widget.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void CloudNetworkImage::setUrl(const QString &url)
{
    // The same address is not fetched again while loading, loaded or failed; it restarts only from
    // empty.
    if (url == m_url && m_state != State::empty)
        return;
    ++m_generation;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    m_url = url;
    m_bytes.clear();
    m_image = QImage();
    m_decodedFor = QSize();
    if (url.trimmed().isEmpty()) {
        _setState(State::empty);
        return;
    }
    _setState(State::loading);
    // Empty prefetched bytes fall back to the network fetch.
    if (m_prefetched) {
        m_bytes = m_prefetched(url);
        if (!m_bytes.isEmpty()) {
            _decode();
            return;
        }
    }
    QNetworkReply *reply = m_network->get(QNetworkRequest(QUrl(url)));
    m_reply = reply;
    // The reply is captured, so _finished can tell a stale reply from the current one.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { _finished(reply); });
}

void CloudNetworkImage::setPrefetched(Prefetched prefetched)
{
    m_prefetched = std::move(prefetched);
    // Only a fetch still running is replaced; bytes already decoding or loaded are left as they
    // are.
    if (m_state != State::loading || !m_reply || !m_prefetched)
        return;
    QByteArray bytes = m_prefetched(m_url);
    if (bytes.isEmpty())
        return;
    m_reply->disconnect(this);
    m_reply->abort();
    m_reply->deleteLater();
    m_reply = nullptr;
    m_bytes = std::move(bytes);
    _decode();
}

void CloudNetworkImage::_finished(QNetworkReply *reply)
{
    // Every reply is released here, stale or current.
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    // A missing status reads as 0 and counts as a failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        _setState(State::failed);
        return;
    }
    m_bytes = reply->readAll();
    if (m_bytes.isEmpty()) {
        _setState(State::failed);
        return;
    }
    _decode();
}

QSize CloudNetworkImage::_box() const
{
    const qreal ratio = devicePixelRatioF();
    // Truncation and the minimum of 1 keep the box non-empty; at zero size and ratio 2 it is 1×1.
    return QSize(qMax(1, int(width() * ratio)), qMax(1, int(height() * ratio)));
}

void CloudNetworkImage::_decode()
{
    if (m_bytes.isEmpty() || m_decoding)
        return;
    m_decoding = true;
    // The generation is captured so the callback can tell that a newer address has replaced this
    // one.
    const int generation = m_generation;
    const QSize box = _box();
    m_decodedFor = box;
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation, box] {
        watcher->deleteLater();
        m_decoding = false;
        if (generation != m_generation)
            return;
        QImage image = watcher->future().takeResult();
        if (image.isNull()) {
            m_bytes.clear();
            _setState(State::failed);
            return;
        }
        m_image = std::move(image);
        _setState(State::loaded);
        // The widget grew while decoding: decode once more for the larger box.
        const QSize now = _box();
        // Example: decoded for 800×600 and now 1100×600; 1100 is more than 1000, so it decodes
        // again.
        if (now.width() > box.width() * 5 / 4 || now.height() > box.height() * 5 / 4)
            _decode();
    });
    // The lambda holds its own QByteArray, so the worker never touches the widget's members.
    watcher->setFuture(QtConcurrent::run(decoders(), [bytes = m_bytes, box] { return decode(bytes, box); }));
}

QSize CloudNetworkImage::fitSize(const QSize &source, const QSize &box)
{
    // Example: 4000×3000 into 1000×1000 gives 1000×750, while 500×400 stays 500×400.
    if (!source.isValid() || !box.isValid())
        return source;
    if (source.width() <= box.width() && source.height() <= box.height())
        return source;
    // expandedTo stops a side from reaching 0: 10000×1 into 100×100 scales to 100×0 and becomes
    // 100×1.
    return source.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QThreadPool *CloudNetworkImage::decoders()
{
    // Not the global pool: Qt's raster painting splits large fills and scalings over that one, so a
    // photo decoding there would hold up the next paint of every window.
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool(QCoreApplication::instance());
        // Two threads, so at most two images decode at once across all widgets.
        made->setMaxThreadCount(2);
        return made;
    }();
    return pool;
}

QImage CloudNetworkImage::decode(const QByteArray &bytes, const QSize &box)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // If the size cannot be read, fitSize returns it unchanged and no scaled size is set.
    QSize source = reader.size();
    // A rotated photo is decoded unrotated first: fit its unrotated size.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        source.transpose();
    QSize target = fitSize(source, box);
    if (target.isValid() && target != source) {
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            target.transpose();
        reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Converted once on the worker, so painting does not have to convert the format on each frame.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

void CloudNetworkImage::_setState(State state)
{
    // update() always runs, but stateChanged fires only on a real change.
    const bool changed = state != m_state;
    m_state = state;
    m_spinner->setVisible(state == State::loading);
    m_text->setText(state == State::empty ? emptyText() : state == State::failed ? failedText() : QString());
    m_text->setVisible(state == State::empty || state == State::failed);
    update();
    if (changed)
        emit stateChanged(state);
}

void CloudNetworkImage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_state != State::loaded || m_bytes.isEmpty())
        return;
    const QSize box = _box();
    // Decode again only when the box grew noticeably and the last decode was cut down to its box
    // (a small source already shows at its full size).
    const bool boxLimited = m_image.width() >= m_decodedFor.width() - 1 || m_image.height() >= m_decodedFor.height() - 1;
    if (boxLimited && (box.width() > m_decodedFor.width() * 5 / 4 || box.height() > m_decodedFor.height() * 5 / 4))
        _decode();
}

void CloudNetworkImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_image.isNull())
        return;
    QSizeF size = QSizeF(m_image.size()) / devicePixelRatioF();
    // scale() enlarges as well as shrinks, so a small image grows to fill the widget.
    size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    QRectF area(QPointF(0, 0), size);
    area.moveCenter(QRectF(rect()).center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(area, m_image);
}
