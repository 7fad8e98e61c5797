/*
 * QtTest cases pin down how CloudSwipeRecognizer turns pointer drags, trackpad pans and wheel
 * notches into entry switches, and how CloudAlbumWheelRecognizer turns horizontal wheel input into
 * photo steps. Both recognizers read time through a clock from ManualClock, so throttle windows
 * are tested by adding to now. CloudGestureSign maps Qt's pixel and angle deltas, with the
 * inverted flag, to one signed delta whose sign gives the result: -1 for the next entry and 1 for
 * the previous one, 1 for later photos and -1 for earlier ones. Recognizers answer with
 * std::optional<int>, which is empty when nothing switches.
 */
#include "cloud/cloud_swipe_recognizer.h"

#include <QtTest>

#include <optional>

// Registered so table columns can hold it; an empty optional means no switch.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

struct ManualClock
{
    qint64 now = 5000;
    CloudGestureClock clock()
    {
        // The lambda captures this, so the clock must outlive every recognizer built from it.
        return [this] { return now; };
    }
};

// These values match the sign that swipeDirection returns: negative for next, positive for
// previous.
constexpr int kNext = -1;     // swipe direction of the next entry
constexpr int kPrevious = 1;

} // namespace

// Entry swipes (drag, trackpad pan, wheel), album photo steps and the one sign mapping.
class TestCloudSwipeRecognizer : public QObject
{
    Q_OBJECT

private slots:
    // Qt deltas (pixel, angle, inverted) and what they mean.
    void mapsSigns_data()
    {
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<bool>("inverted");
        QTest::addColumn<int>("entry");
        // The rows fit gestureDelta negating Qt's delta unless inverted is set. An angle y of 120
        // becomes −120, so next; a pixel y of −40 with inverted stays −40, also next.
        QTest::newRow("wheel away from the user") << QPoint() << QPoint(0, 120) << false << kNext;
        QTest::newRow("wheel towards the user") << QPoint() << QPoint(0, -120) << false << kPrevious;
        QTest::newRow("fingers up, classic scrolling") << QPoint(0, 40) << QPoint(0, 0) << false << kNext;
        QTest::newRow("fingers up, natural scrolling") << QPoint(0, -40) << QPoint(0, 0) << true << kNext;
        QTest::newRow("fingers down, natural scrolling") << QPoint(0, 40) << QPoint(0, 0) << true << kPrevious;
        // A non-zero pixel delta is used even when the angle delta points the other way.
        QTest::newRow("pixel delta wins over angle") << QPoint(0, -40) << QPoint(0, 120) << false << kPrevious;
    }

    void mapsSigns()
    {
        QFETCH(QPoint, pixel);
        QFETCH(QPoint, angle);
        QFETCH(bool, inverted);
        QFETCH(int, entry);
        const QPointF delta = CloudGestureSign::gestureDelta(pixel, angle, inverted);
        QCOMPARE(CloudGestureSign::swipeDirection(delta.y()), entry);
        // A drag up (screen y decreasing) is the next entry as well.
        QCOMPARE(CloudGestureSign::swipeDirection(-50), kNext);
        // Towards later photos: a horizontal wheel turned right (negative x in Qt) or a drag left.
        QCOMPARE(CloudGestureSign::photoStep(CloudGestureSign::gestureDelta({}, QPoint(-120, 0), false).x()), 1);
        QCOMPARE(CloudGestureSign::photoStep(CloudGestureSign::gestureDelta({}, QPoint(120, 0), false).x()), -1);
    }

    void recognisesDrags_data()
    {
        QTest::addColumn<QPointF>("start");
        QTest::addColumn<QPointF>("end");
        QTest::addColumn<std::optional<int>>("direction");
        const std::optional<int> none;
        // A drag counts when its vertical travel reaches 72 px and clearly exceeds the horizontal.
        // 100 down with 20 sideways passes; 71 up fails, and so does 100 against 90 sideways.
        QTest::newRow("down 100, sideways 20: previous") << QPointF(400, 100) << QPointF(420, 200) << std::optional(kPrevious);
        QTest::newRow("up 72: next") << QPointF(400, 200) << QPointF(400, 128) << std::optional(kNext);
        QTest::newRow("up 71: nothing") << QPointF(400, 200) << QPointF(400, 129) << none;
        QTest::newRow("diagonal 100/90: nothing") << QPointF(400, 100) << QPointF(490, 200) << none;
        // Presses in the lowest 86 px are not tracked, so a press at 515 does nothing while one at
        // 513 still swipes.
        QTest::newRow("from the control bar: nothing") << QPointF(400, 515) << QPointF(400, 300) << none;
        QTest::newRow("just above the control bar") << QPointF(400, 513) << QPointF(400, 300) << std::optional(kNext);
    }

    void recognisesDrags()
    {
        QFETCH(QPointF, start);
        QFETCH(QPointF, end);
        QFETCH(std::optional<int>, direction);
        ManualClock time;
        CloudSwipeRecognizer recognizer(time.clock());
        const qreal areaHeight = 600; // lowest 86 px: y ≥ 514
        // Only pointer id 7 is tracked; moves for any other id are ignored.
        recognizer.pointerDown(7, start, areaHeight);
        recognizer.pointerMove(8, QPointF(0, 0)); // another pointer changes nothing
        recognizer.pointerMove(7, (start + end) / 2);
        // pointerUp answers once and forgets the pointer, so a repeated up yields nothing.
        QCOMPARE(recognizer.pointerUp(7, end), direction);
        QCOMPARE(recognizer.pointerUp(7, end), std::optional<int>()); // forgotten
    }

    void cancelsDrags()
    {
        CloudSwipeRecognizer recognizer;
        // pointerDown returns whether the pointer is now tracked; pointerCancel drops it, so the
        // later up reports nothing.
        QVERIFY(recognizer.pointerDown(1, {100, 100}, 600));
        recognizer.pointerCancel(1);
        QCOMPARE(recognizer.pointerUp(1, {100, 400}), std::optional<int>());
        // y 590 lies in the refused bottom band of the 600-high area, so pointerDown returns
        // false.
        QVERIFY(!recognizer.pointerDown(2, {100, 590}, 600));
        QCOMPARE(recognizer.pointerUp(2, {100, 100}), std::optional<int>());
    }

    void recognisesPans_data()
    {
        QTest::addColumn<QList<QPointF>>("updates");
        QTest::addColumn<std::optional<int>>("direction");
        // Pan updates are summed, and the total must reach 34 px vertically and exceed the
        // horizontal. 1 sideways against 36 up gives next; 50 against 40 gives nothing, and so
        // does 33 down.
        QTest::newRow("dx 50, dy 40: nothing") << QList<QPointF>{{25, 20}, {25, 20}} << std::optional<int>();
        QTest::newRow("summed up 36: next") << QList<QPointF>{{0, -12}, {1, -12}, {0, -12}} << std::optional(kNext);
        QTest::newRow("down 34: previous") << QList<QPointF>{{0, 34}} << std::optional(kPrevious);
        QTest::newRow("down 33: nothing") << QList<QPointF>{{0, 20}, {0, 13}} << std::optional<int>();
    }

    void recognisesPans()
    {
        QFETCH(QList<QPointF>, updates);
        QFETCH(std::optional<int>, direction);
        ManualClock time;
        CloudSwipeRecognizer recognizer(time.clock());
        recognizer.panStart();
        for (const QPointF &delta : updates)
            recognizer.panUpdate(delta);
        // panEnd reports once and clears the pan.
        QCOMPARE(recognizer.panEnd(), direction);
        QCOMPARE(recognizer.panEnd(), std::optional<int>()); // no pan marked any more
    }

    // Qt delivers a trackpad pan as wheel events with phases.
    void routesWheelEventsByPhase()
    {
        ManualClock time;
        CloudSwipeRecognizer recognizer(time.clock());
        // With a phase, wheel events drive the pan: Begin starts it, each Update adds a mapped
        // delta, and End reports. Four classic updates of +10 map to −40, past 34, so End yields
        // next.
        QCOMPARE(recognizer.wheelEvent(Qt::ScrollBegin, {}, {}, false), std::optional<int>());
        for (int i = 0; i < 4; ++i) // fingers up, classic scrolling: +10 px each
            QCOMPARE(recognizer.wheelEvent(Qt::ScrollUpdate, QPoint(0, 10), QPoint(0, 10), false), std::optional<int>());
        QCOMPARE(recognizer.wheelEvent(Qt::ScrollMomentum, QPoint(0, 500), QPoint(0, 500), false), std::optional<int>());
        QCOMPARE(recognizer.wheelEvent(Qt::ScrollEnd, {}, {}, false), std::optional(kNext));
        time.now += 600;
        // An event with NoScrollPhase is a discrete notch: an angle of −120 maps to +120, which
        // means previous.
        QCOMPARE(recognizer.wheelEvent(Qt::NoScrollPhase, {}, QPoint(0, -120), false), std::optional(kPrevious));
    }

    void throttlesWheelBursts()
    {
        ManualClock time;
        CloudSwipeRecognizer entries(time.clock());
        int switches = 0;
        // Only the first of ten notches 50 ms apart switches, even though the last comes 450 ms
        // after the switch; a notch 560 ms after it goes through.
        for (int i = 0; i < 10; ++i, time.now += 50) // ten notches within 500 ms
            switches += entries.wheelEvent(Qt::NoScrollPhase, {}, QPoint(0, 120), false).has_value() ? 1 : 0;
        QCOMPARE(switches, 1);
        time.now += 60; // 560 ms after the switch
        QCOMPARE(entries.wheelEvent(Qt::NoScrollPhase, {}, QPoint(0, 120), false), std::optional(kNext));
        time.now += 600;
        // wheel() takes an already mapped delta: 23 px stays below the threshold, while 24 px down
        // gives previous.
        QCOMPARE(entries.wheel({0, 23}), std::optional<int>());
        QCOMPARE(entries.wheel({30, 30}), std::optional<int>()); // 30 is not above 1.12 × 30
        QCOMPARE(entries.wheel({0, 24}), std::optional(kPrevious));
        // A pan right after a wheel switch is throttled too.
        entries.panStart();
        entries.panUpdate({0, -80});
        QCOMPARE(entries.panEnd(), std::optional<int>());

        CloudAlbumWheelRecognizer photos(time.clock());
        int moves = 0;
        // Of ten events 35 ms apart only the first steps. An event 380 ms after that step goes
        // through, as −1, since an angle x of 120 maps to −120.
        for (int i = 0; i < 10; ++i, time.now += 35) // ten horizontal events within 350 ms
            moves += photos.wheelEvent({}, QPoint(-120, 0), false).has_value() ? 1 : 0;
        QCOMPARE(moves, 1);
        time.now += 380 - 350;
        QCOMPARE(photos.wheelEvent({}, QPoint(120, 0), false), std::optional(-1));
        // A trackpad pan: each update judged alone, momentum ignored.
        time.now += 400;
        // With a phase, each Update is judged alone and Momentum is dropped. The momentum delta
        // would map to +40, past the threshold, yet it yields nothing while the same delta as an
        // Update steps.
        QCOMPARE(photos.wheelEvent(Qt::ScrollMomentum, QPoint(-40, 0), QPoint(-40, 0), false), std::optional<int>());
        QCOMPARE(photos.wheelEvent(Qt::ScrollUpdate, QPoint(-40, 0), QPoint(-40, 0), false), std::optional(1));
    }

    void judgesAlbumWheelSteps_data()
    {
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<std::optional<int>>("step");
        // A step needs more than 15 px horizontally and a horizontal value above 1.1 × the
        // vertical; the sign of the mapped x gives the step.
        QTest::newRow("16 right") << QPointF(16, 0) << std::optional(1);
        QTest::newRow("15 right") << QPointF(15, 0) << std::optional<int>();
        QTest::newRow("20 left") << QPointF(-20, 3) << std::optional(-1);
        QTest::newRow("22 vs 20 is not above 1.1×") << QPointF(22, 20) << std::optional<int>();
        QTest::newRow("23 vs 20") << QPointF(23, 20) << std::optional(1);
        QTest::newRow("vertical") << QPointF(0, 120) << std::optional<int>();
    }

    void judgesAlbumWheelSteps()
    {
        QFETCH(QPointF, delta);
        QFETCH(std::optional<int>, step);
        ManualClock time;
        CloudAlbumWheelRecognizer photos(time.clock());
        // Each row builds a fresh recognizer, so no throttle carries over between rows.
        QCOMPARE(photos.wheel(delta), step);
    }
};

QTEST_GUILESS_MAIN(TestCloudSwipeRecognizer)
#include "test_cloud_swipe_recognizer.moc"
