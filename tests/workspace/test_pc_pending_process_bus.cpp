/*
 * Checks the process-wide pending-process bus singleton and the desktop notifier in a Qt test that
 * runs without a GUI. Each test starts from a reset bus whose queued events have been flushed. The
 * tests cover four behaviours: enqueued batches are pooled and handed out in order through
 * takeAll, with `changes` delivered only after enqueue returns; the task overlay state is kept in
 * current(), and listeners that attach later hear only later publications; a cloud refresh reaches
 * every listener; and notifications go to the log unless a sink is installed.
 */
#include "core/pc_desktop_notifier.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "workspace/pc_pending_process_bus.h"

#include "workspace_test_support.h"

#include <QSignalSpy>
#include <QTest>

class TestPcPendingProcessBus : public QObject
{
    Q_OBJECT

private:
    // Builds an item whose file path comes from the id, so "a" gives "/tmp/a.mov", and gives it an
    // upload preset of 720p so tests can check that the recipe survives the hand-over.
    static PcPendingProcessItem item(const QString &id)
    {
        PcPendingProcessItem result;
        result.id = id;
        result.file = QStringLiteral("/tmp/") + id + QStringLiteral(".mov");
        result.pcProcessRecipe = QJsonObject{{QStringLiteral("uploadPreset"), QStringLiteral("720p")}};
        return result;
    }

    // Resets the shared singleton and then runs pending events, so signals queued by an earlier
    // test are delivered before the next test attaches any spy.
    static void drain()
    {
        WorkspaceTestSupport::resetPendingBus();
        QCoreApplication::processEvents();
    }

private slots:
    // Qt runs this before every test function, so each test begins with an empty, idle bus.
    void init() { drain(); }

    void enqueueHandsItemsOverOnceInOrder()
    {
        PcPendingProcessBus &bus = PcPendingProcessBus::instance();
        QSignalSpy changes(&bus, &PcPendingProcessBus::changes);

        // An empty batch must neither emit nor start processing.
        bus.enqueue({});
        QCoreApplication::processEvents();
        QCOMPARE(changes.count(), 0);
        QVERIFY(!bus.processing());
        QVERIFY(!bus.hasQueuedItems());

        // Two non-empty calls pool their three items into one queue but each produces its own
        // `changes` emission.
        bus.enqueue({item(QStringLiteral("a")), item(QStringLiteral("b"))});
        bus.enqueue({item(QStringLiteral("c"))});
        QVERIFY(bus.processing());
        QVERIFY(bus.hasQueuedItems());
        // Delivered after the call returned, not inside it.
        QCOMPARE(changes.count(), 0);
        // QTRY_COMPARE spins the event loop until both queued emissions arrive, one per non-empty
        // enqueue call.
        QTRY_COMPARE(changes.count(), 2);

        // takeAll returns every item across both batches in enqueue order and empties the queue,
        // which is why the second call below yields nothing.
        const QList<PcPendingProcessItem> taken = bus.takeAll();
        QCOMPARE(taken.size(), 3);
        QCOMPARE(taken[0].id, QStringLiteral("a"));
        QCOMPARE(taken[2].id, QStringLiteral("c"));
        QCOMPARE(taken[0].pcProcessRecipe.value(QStringLiteral("uploadPreset")).toString(), QStringLiteral("720p"));
        QVERIFY(bus.takeAll().isEmpty());
        // Taking the items does not end processing; only the end of a queue run does.
        QVERIFY(bus.processing());
    }

    void overlayIsPublishedWithoutReplay()
    {
        PcPendingProcessBus &bus = PcPendingProcessBus::instance();
        // After a reset the overlay starts equal to the hidden state.
        QCOMPARE(bus.current(), PcTaskOverlayState::hidden());

        // The arguments read back below are done 2, the stage text, total 5 and progress 0.456;
        // current() reflects them as soon as the call returns.
        bus.showTaskOverlay(2, QStringLiteral("현재 파일 압축"), QStringLiteral("2 / 5 영상 압축 중"),
                            QStringLiteral("PC 자동 처리 중"), 5, 0.456);
        const PcTaskOverlayState shown = bus.current();
        QVERIFY(shown.visible);
        QCOMPARE(shown.done, 2);
        QCOMPARE(shown.total, 5);
        QCOMPARE(shown.stage.value_or(QString()), QStringLiteral("현재 파일 압축"));
        QCOMPARE(shown.progress.value_or(-1), 0.456);

        // A listener that starts after the publication hears nothing of it.
        QCoreApplication::processEvents();
        // The spy attaches only after events from the publication have been flushed, so a count of
        // zero shows the stored state is not replayed to new listeners.
        QSignalSpy late(&bus, &PcPendingProcessBus::taskOverlayChanges);
        QCoreApplication::processEvents();
        QCOMPARE(late.count(), 0);
        QCOMPARE(bus.current(), shown);

        // Hiding publishes exactly one change, and that change carries the hidden state.
        bus.hideTaskOverlay();
        QTRY_COMPARE(late.count(), 1);
        QCOMPARE(late.at(0).at(0).value<PcTaskOverlayState>(), PcTaskOverlayState::hidden());
    }

    void cloudRefreshReachesEveryListener()
    {
        PcPendingProcessBus &bus = PcPendingProcessBus::instance();
        // Two spies on one signal show that a single notification reaches both listeners instead
        // of being consumed by one.
        QSignalSpy first(&bus, &PcPendingProcessBus::cloudRefreshChanges);
        QSignalSpy second(&bus, &PcPendingProcessBus::cloudRefreshChanges);
        bus.notifyCloudRefresh();
        QTRY_COMPARE(first.count(), 1);
        QCOMPARE(second.count(), 1);
    }

    void notificationsFallBackToTheLog()
    {
        // Capture collects log lines while it lives; with no sink installed, show writes a line of
        // the form "NOTIFY title · body".
        PcLog::Capture log;
        PcDesktopNotifier::show(QStringLiteral("TA:VLO 작업 완료"), QStringLiteral("영상 1개 처리가 완료되었습니다."));
        QVERIFY(log.contains(QStringLiteral("NOTIFY TA:VLO 작업 완료 · 영상 1개 처리가 완료되었습니다.")));

        QStringList shown;
        // Once a sink is installed, show hands title and body to it.
        PcDesktopNotifier::setSink([&](const QString &title, const QString &body) { shown << title + "|" + body; });
        PcDesktopNotifier::show(QStringLiteral("t"), QStringLiteral("b"));
        QCOMPARE(shown, QStringList{QStringLiteral("t|b")});
        // Installing an empty sink brings back the log fallback, so the list stays at one entry
        // and the text goes to the log instead.
        PcDesktopNotifier::setSink({});
        PcDesktopNotifier::show(QStringLiteral("t2"), QStringLiteral("b2"));
        QCOMPARE(shown.size(), 1);
        QVERIFY(log.contains(QStringLiteral("NOTIFY t2 · b2")));
    }
};

QTEST_GUILESS_MAIN(TestPcPendingProcessBus)
#include "test_pc_pending_process_bus.moc"
