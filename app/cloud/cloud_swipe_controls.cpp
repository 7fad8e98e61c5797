/*
 * Turns left-button drags and wheel or trackpad scrolls over a content widget into swipes. An
 * event filter on the whole application sees each input event before the content's own widgets
 * handle it, keeps only events aimed at this widget or its descendants, drops repeats of the same
 * event, and feeds the rest to CloudSwipeRecognizer. A recognised swipe restarts the arrow badge,
 * emits swiped and then calls the next callback for a negative direction or the previous callback
 * otherwise. The badge runs in three steps: m_flashIn drives both fade and slide, the single-shot
 * timer then starts m_flashOut, and m_flashOut's end hides it unless a newer swipe showed it
 * again.
 */
#include "cloud/cloud_swipe_controls.h"

#include "cloud/cloud_preview_glyphs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

// The round arrow badge of a recognised swipe; it never takes pointer input.
class CloudSwipeFlash : public QWidget
{
public:
    explicit CloudSwipeFlash(CloudSwipeControls *controls)
        : QWidget(controls)
        , m_controls(controls)
    {
        setObjectName(QStringLiteral("cloudSwipeFlash"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFixedSize(CloudSwipeRecognizer::kFlashSize, CloudSwipeRecognizer::kFlashSize);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(m_controls->m_flashOpacity);
        const QRectF disc = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(QPen(QColor(255, 255, 255, 70), 1));
        painter.setBrush(QColor(0, 0, 0, 150));
        painter.drawEllipse(disc);
        CloudPreviewGlyphs::paint(painter,
                                  m_controls->m_flashDirection < 0 ? CloudPreviewGlyphs::Glyph::ArrowDown
                                                                   : CloudPreviewGlyphs::Glyph::ArrowUp,
                                  disc.adjusted(20, 20, -20, -20), Qt::white);
    }

private:
    CloudSwipeControls *m_controls;
};

CloudSwipeControls::CloudSwipeControls(Action next, Action previous, QWidget *parent)
    : QWidget(parent)
    , m_next(std::move(next))
    , m_previous(std::move(previous))
    , m_flash(new CloudSwipeFlash(this))
{
    setObjectName(QStringLiteral("cloudSwipeControls"));

    m_flashTimer.setSingleShot(true);
    m_flashTimer.setInterval(CloudSwipeRecognizer::kFlashHideMs);
    // When the hold time ends the badge fades from its current opacity to 0; m_flashShown is
    // cleared so the fade's end may hide it.
    connect(&m_flashTimer, &QTimer::timeout, this, [this] {
        m_flashShown = false;
        m_flashIn.stop();
        m_flashOut.setStartValue(m_flashOpacity);
        m_flashOut.setEndValue(0.0);
        m_flashOut.start();
    });
    // One animation runs the slide's time; the fade ends earlier within it.
    m_flashIn.setDuration(CloudSwipeRecognizer::kFlashSlideMs);
    m_flashIn.setStartValue(0.0);
    m_flashIn.setEndValue(1.0);
    connect(&m_flashIn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const qreal t = value.toReal();
        const qreal elapsed = t * CloudSwipeRecognizer::kFlashSlideMs;
        // Opacity reaches 1 once kFlashFadeMs of the slide has passed and stays there; the slide
        // keeps moving until the animation ends.
        m_flashOpacity = std::min<qreal>(1.0, elapsed / CloudSwipeRecognizer::kFlashFadeMs);
        const qreal slide = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
        // From 10 % of the badge's height above (direction -1) or below (+1).
        m_flashOffset = (1.0 - slide) * 0.1 * kFlashSize * (m_flashDirection < 0 ? -1 : 1);
        _layoutFlash();
        m_flash->update();
    });
    m_flashOut.setDuration(CloudSwipeRecognizer::kFlashFadeMs);
    connect(&m_flashOut, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_flashOpacity = value.toReal();
        m_flash->update();
    });
    // A swipe during the fade-out sets m_flashShown again, so the badge is kept.
    connect(&m_flashOut, &QVariantAnimation::finished, this, [this] {
        if (!m_flashShown)
            m_flash->hide();
    });

    // Filtering the application, not the content, catches input that child widgets would otherwise
    // consume; the destructor removes the filter.
    qApp->installEventFilter(this);
}

CloudSwipeControls::~CloudSwipeControls()
{
    qApp->removeEventFilter(this);
    m_flashTimer.stop();
    m_flashIn.stop();
    m_flashOut.stop();
}

void CloudSwipeControls::setContent(QWidget *content)
{
    if (m_content == content)
        return;
    // The control takes ownership of its content; replacing it deletes the old widget later, after
    // any event in progress returns.
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    // A drag begun on the old content must not finish as a swipe on the new one.
    m_recognizer.pointerCancel(0);
    if (content) {
        content->setParent(this);
        content->setGeometry(rect());
        content->show();
    }
    // Keeps the badge painted above the newly added content.
    m_flash->raise();
}

void CloudSwipeControls::setClock(CloudGestureClock clock)
{
    // Replaces the whole recognizer, so any gesture in progress is dropped along with the old
    // clock.
    m_recognizer = CloudSwipeRecognizer(std::move(clock));
}

void CloudSwipeControls::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_content)
        m_content->setGeometry(rect());
    _layoutFlash();
}

void CloudSwipeControls::_layoutFlash()
{
    const int x = (width() - kFlashSize) / 2;
    // m_flashOffset moves the badge up or down from the centre during the slide-in.
    const int y = (height() - kFlashSize) / 2 + int(std::lround(m_flashOffset));
    m_flash->move(x, y);
}

void CloudSwipeControls::_emitSwipe(int direction)
{
    // The badge is shown before the callbacks run, so it appears even if a callback replaces the
    // content.
    _showDirectionFlash(direction);
    emit swiped(direction);
    if (direction < 0) {
        if (m_next)
            m_next();
    } else if (m_previous) {
        m_previous();
    }
}

void CloudSwipeControls::_showDirectionFlash(int direction)
{
    // Stopping both timers and starting the slide-in from opacity 0 makes a second swipe restart
    // the badge's full sequence.
    m_flashTimer.stop();
    m_flashOut.stop();
    m_flashDirection = direction < 0 ? -1 : 1;
    m_flashShown = true;
    m_flashOpacity = 0;
    m_flash->show();
    m_flash->raise();
    m_flashIn.stop();
    m_flashIn.start();
    m_flashTimer.start();
}

bool CloudSwipeControls::_allowTrackpadSwitch()
{
    return m_recognizer._allowTrackpadSwitch();
}

bool CloudSwipeControls::_seenBefore(QEvent *event)
{
    // A propagated event reaches the application filter again, once per widget it is delivered to;
    // comparing its fields with the last event seen spots such repeats.
    auto *input = static_cast<QInputEvent *>(event);
    Seen seen;
    seen.type = int(event->type());
    seen.timestamp = input->timestamp();
    if (event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        seen.global = wheel->globalPosition();
        // Pixel delta is used when the device gives one, angle delta otherwise.
        seen.delta = wheel->pixelDelta().isNull() ? wheel->angleDelta() : wheel->pixelDelta();
        seen.phase = int(wheel->phase());
        seen.buttons = int(wheel->buttons());
    } else {
        auto *mouse = static_cast<QMouseEvent *>(event);
        seen.global = mouse->globalPosition();
        // The changed button is stored above bit 8 so a press and a release with the same held
        // buttons differ, e.g. left press 257, left release 256.
        seen.buttons = int(mouse->buttons()) | (int(mouse->button()) << 8);
    }
    const bool same = seen.type == m_seen.type && seen.timestamp == m_seen.timestamp && seen.global == m_seen.global &&
                      seen.buttons == m_seen.buttons && seen.delta == m_seen.delta && seen.phase == m_seen.phase;
    m_seen = seen;
    return same;
}

bool CloudSwipeControls::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease && type != QEvent::Wheel)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // Nothing is recognised without content, while hidden, or for widgets outside this control's
    // subtree.
    if (!widget || !m_content || !isVisible() || (widget != this && !isAncestorOf(widget)))
        return false;
    if (_seenBefore(event))
        return false;
    std::optional<int> swipe;
    if (type == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        swipe = m_recognizer.wheelEvent(wheel->phase(), wheel->pixelDelta(), wheel->angleDelta(), wheel->inverted());
    } else {
        // Touch and pen reach widgets as Qt's mouse events made from them; one pointer at a time.
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPointF position = mapFromGlobal(mouse->globalPosition());
        // A double-click event counts as a press so the second click of a quick pair can still
        // start a drag; positions are mapped from global coordinates so every child reports in
        // this widget's coordinates.
        if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) && mouse->button() == Qt::LeftButton)
            m_recognizer.pointerDown(0, position, height());
        else if (type == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton))
            m_recognizer.pointerMove(0, position);
        else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton)
            swipe = m_recognizer.pointerUp(0, position);
    }
    if (swipe)
        _emitSwipe(*swipe);
    // The filter never consumes input, so the content still gets every event it would have
    // received.
    return false;
}
