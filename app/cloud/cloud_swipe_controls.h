#pragma once

#include "cloud/cloud_swipe_recognizer.h"

#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class QMouseEvent;
class QWheelEvent;

// Wraps the preview area and turns vertical gestures anywhere over it (a drag, a vertical wheel turn,
// a vertical trackpad pan) into the next or the previous entry, with a short arrow flash in the
// centre. It only watches the pointer events of its content (they still reach the video, the album
// pager and the buttons), so horizontal drags stay with the album viewer.
class CloudSwipeControls : public QWidget
{
    Q_OBJECT

public:
    using Action = std::function<void()>;

    static constexpr int kFlashSize = CloudSwipeRecognizer::kFlashSize;

    CloudSwipeControls(Action next, Action previous, QWidget *parent = nullptr);
    ~CloudSwipeControls() override;

    // The preview content, filling the controls; the previous content is deleted.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }
    // The clock of the wheel and pan throttle (tests pass their own).
    void setClock(CloudGestureClock clock);

    void _emitSwipe(int direction);
    void _showDirectionFlash(int direction);
    // True (and remembers now) when no wheel or trackpad switch happened within the throttle time.
    bool _allowTrackpadSwitch();

    bool flashShown() const { return m_flashShown; }
    int flashDirection() const { return m_flashDirection; }
    QWidget *flash() const { return m_flash; }

signals:
    // A gesture was recognised: -1 went to the next entry, +1 to the previous one.
    void swiped(int direction);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class CloudSwipeFlash;
    bool _seenBefore(QEvent *event);
    void _layoutFlash();

    Action m_next;
    Action m_previous;
    CloudSwipeRecognizer m_recognizer;
    QPointer<QWidget> m_content;
    QWidget *m_flash;

    int m_flashDirection = 1;
    bool m_flashShown = false;
    qreal m_flashOpacity = 0;
    qreal m_flashOffset = 0;
    QTimer m_flashTimer;
    QVariantAnimation m_flashIn;
    QVariantAnimation m_flashOut;

    // The last input event looked at (Qt hands a propagating event to the filter once per widget).
    struct Seen
    {
        int type = 0;
        quint64 timestamp = 0;
        QPointF global;
        int buttons = 0;
        QPoint delta;
        int phase = 0;
    } m_seen;
};
