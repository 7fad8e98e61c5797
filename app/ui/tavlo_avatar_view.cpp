/*
 * Draws a round avatar from a downloaded image or from a letter. setAvatar starts one fetch per
 * new address and tracks it in m_pending. _onReplyFinished keeps the decoded image only while its
 * address is still current. paintEvent draws whichever one is present, plus the optional edit
 * overlay.
 */
#include "ui/tavlo_avatar_view.h"

#include "ui/tavlo_theme.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>

TavloAvatarView::TavloAvatarView(int diameter, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    // Mouse events pass through to the widget beneath, so the view never takes clicks itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString TavloAvatarView::initialOf(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("T");
    // A surrogate pair is one letter.
    const int length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    return trimmed.left(length).toUpper();
}

void TavloAvatarView::setAvatar(const QString &url, const QString &letter)
{
    m_letter = letter.isEmpty() ? QStringLiteral("T") : letter;
    // The same address keeps the current image and any pending fetch; only the letter and a
    // repaint change.
    if (url != m_url) {
        // m_url is set before abort, so a finished signal from the aborted reply reaches
        // _onReplyFinished with a stale address and is dropped.
        m_url = url;
        m_image = QImage();
        if (m_pending)
            m_pending->abort();
        m_pending = nullptr;
        if (!url.isEmpty()) {
            if (!m_network)
                m_network = new QNetworkAccessManager(this);
            QNetworkRequest request{QUrl(url)};
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
            QNetworkReply *reply = m_network->get(request);
            m_pending = reply;
            connect(reply, &QNetworkReply::finished, this, [this, reply, url] { _onReplyFinished(reply, url); });
        }
    }
    update();
}

void TavloAvatarView::_onReplyFinished(QNetworkReply *reply, const QString &url)
{
    reply->deleteLater();
    // m_pending is cleared only when this reply is still the pending one, so a stale reply cannot
    // end the loading state of a newer fetch.
    if (m_pending == reply)
        m_pending = nullptr;
    // Only the newest address counts; a failed load keeps the letter.
    if (url != m_url || reply->error() != QNetworkReply::NoError)
        return;
    QImage image;
    // Data that does not decode leaves m_image null, so the letter keeps showing.
    if (image.loadFromData(reply->readAll()))
        m_image = image;
    update();
}

void TavloAvatarView::setEditSignShown(bool shown)
{
    if (m_editSign == shown)
        return;
    m_editSign = shown;
    update();
}

void TavloAvatarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The circle is inset by half a pixel so its antialiased edge stays inside the widget.
    const QRectF circle(0.5, 0.5, m_diameter - 1.0, m_diameter - 1.0);
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!m_image.isNull()) {
        painter.setClipPath(clip);
        // Expanding scale covers the whole circle, and centring crops the overflow: an 80×60 image
        // in a 40 px view becomes 53×40 and is drawn at x = -6.
        const QImage scaled = m_image.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
        painter.setClipping(false);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xF2, 0x8C, 0x28));
        painter.drawEllipse(circle);
        QFont font = TavloTheme::baseFont();
        font.setBold(true);
        // The letter is two fifths of the diameter with a 10 px floor: 40 gives 16 px, 20 gives 10
        // px.
        font.setPixelSize(qMax(10, m_diameter * 2 / 5));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, m_letter);
    }
    if (m_editSign) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(11, 27, 58, 150));
        painter.drawEllipse(circle);
        QFont font = TavloTheme::baseFont();
        font.setPixelSize(qMax(10, m_diameter / 2));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("✎"));
    }
}
