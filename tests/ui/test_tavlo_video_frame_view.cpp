#include "ui/tavlo_video_frame_view.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <functional>
#include <memory>

// The frame view takes frames on the thread that delivers them (a backend's renderer thread),
// converts them there and shows the newest on the UI thread.
class TestTavloVideoFrameView : public QObject
{
    Q_OBJECT

private:
    static QVideoFrame solidFrame(QRgb colour, qint64 startTime)
    {
        QVideoFrame frame(QVideoFrameFormat(QSize(32, 18), QVideoFrameFormat::Format_BGRA8888));
        if (!frame.map(QVideoFrame::WriteOnly))
            return {};
        // BGRA8888 is QImage's ARGB32 on a little-endian machine.
        for (int y = 0; y < frame.height(); ++y) {
            auto *row = reinterpret_cast<quint32 *>(frame.bits(0) + y * frame.bytesPerLine(0));
            for (int x = 0; x < frame.width(); ++x)
                row[x] = colour;
        }
        frame.unmap();
        frame.setStartTime(startTime);
        return frame;
    }

    // Runs `deliver` on a thread of its own and waits for it, without running the event loop.
    static void onWorker(const std::function<void()> &deliver)
    {
        std::unique_ptr<QThread> worker(QThread::create(deliver));
        worker->start();
        QVERIFY(worker->wait(10000));
    }

    static bool near(QRgb a, QRgb b)
    {
        return qAbs(qRed(a) - qRed(b)) <= 2 && qAbs(qGreen(a) - qGreen(b)) <= 2 && qAbs(qBlue(a) - qBlue(b)) <= 2;
    }

private slots:
    void frameIsShown_data()
    {
        QTest::addColumn<bool>("worker");
        QTest::newRow("delivered on the UI thread") << false;
        QTest::newRow("delivered on another thread") << true;
    }

    void frameIsShown()
    {
        QFETCH(bool, worker);
        QVideoSink sink;
        TavloVideoFrameView view;
        view.setVideoSink(&sink);
        QSignalSpy shown(&view, &TavloVideoFrameView::frameShown);
        const QVideoFrame frame = solidFrame(qRgb(220, 30, 40), 40000);
        QVERIFY(frame.isValid());
        if (worker)
            onWorker([&] { sink.setVideoFrame(frame); });
        else
            sink.setVideoFrame(frame);
        QTRY_COMPARE(view.frameCount(), 1);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.at(0).at(0).toLongLong(), 40000);
        QCOMPARE(view.lastFrameTime(), 40000);
        QCOMPARE(view.currentImage().size(), QSize(32, 18));
        QVERIFY2(near(view.currentImage().pixel(5, 5), qRgb(220, 30, 40)),
                 qPrintable(QString::number(view.currentImage().pixel(5, 5), 16)));
        // Stopping players deliver an invalid frame: the picture stays.
        if (worker)
            onWorker([&] { sink.setVideoFrame(QVideoFrame()); });
        else
            sink.setVideoFrame(QVideoFrame());
        QCoreApplication::processEvents();
        QVERIFY(view.hasFrame());
        QCOMPARE(view.frameCount(), 1);
    }

    void newestFrameWins()
    {
        // Frames that arrive while the UI thread is busy are not queued up: it shows the last.
        QVideoSink sink;
        TavloVideoFrameView view;
        view.setVideoSink(&sink);
        const QList<QRgb> colours{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0), qRgb(0, 255, 255)};
        onWorker([&] {
            for (int i = 0; i < colours.size(); ++i)
                sink.setVideoFrame(solidFrame(colours.at(i), i * 40000));
        });
        QTRY_COMPARE(view.frameCount(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(view.frameCount(), 1);
        QCOMPARE(view.lastFrameTime(), 4 * 40000);
        QVERIFY(near(view.currentImage().pixel(0, 0), colours.last()));
    }

    void staleFrameIsDropped_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("another sink") << 0;
        QTest::newRow("no sink") << 1;
        QTest::newRow("cleared") << 2;
    }

    void staleFrameIsDropped()
    {
        // A frame converted for the old sink, or before clear(), must not show up afterwards.
        QFETCH(int, change);
        QVideoSink sink;
        QVideoSink other;
        TavloVideoFrameView view;
        view.setVideoSink(&sink);
        onWorker([&] { sink.setVideoFrame(solidFrame(qRgb(255, 0, 0), 0)); });
        if (change == 0)
            view.setVideoSink(&other);
        else if (change == 1)
            view.setVideoSink(nullptr);
        else
            view.clear();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!view.hasFrame());
        QCOMPARE(view.frameCount(), 0);
        if (change == 0) {
            // The new sink's frames do show.
            onWorker([&] { other.setVideoFrame(solidFrame(qRgb(0, 0, 255), 0)); });
            QTRY_COMPARE(view.frameCount(), 1);
            QVERIFY(near(view.currentImage().pixel(0, 0), qRgb(0, 0, 255)));
        }
    }

    void viewGoneWhileFrameWaits()
    {
        // The view is deleted with a converted frame on its way; later frames reach nobody, and a new
        // view on the same sink works.
        QVideoSink sink;
        auto *view = new TavloVideoFrameView;
        view->setVideoSink(&sink);
        onWorker([&] { sink.setVideoFrame(solidFrame(qRgb(255, 0, 0), 0)); });
        delete view;
        QCoreApplication::processEvents();
        onWorker([&] { sink.setVideoFrame(solidFrame(qRgb(0, 255, 0), 40000)); });
        QCoreApplication::processEvents();
        TavloVideoFrameView next;
        next.setVideoSink(&sink);
        onWorker([&] { sink.setVideoFrame(solidFrame(qRgb(0, 0, 255), 80000)); });
        QTRY_COMPARE(next.frameCount(), 1);
        QCOMPARE(next.lastFrameTime(), 80000);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestTavloVideoFrameView test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_tavlo_video_frame_view.moc"
