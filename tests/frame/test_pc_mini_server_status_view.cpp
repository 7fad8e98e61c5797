/*
 * Table-driven tests for PcMiniServerStatusView::decide and PcMiniServerSnapshot::fromRow. decide
 * turns this PC's server snapshot, the task overlay state and a fixed "now" into the headline,
 * detail, badge, tone and progress bar fields. fromRow reads a backend row and tolerates strings,
 * nulls and padding. The helpers server, with and overlay build each table row's inputs from one
 * healthy baseline plus a single change. Because the clock is passed in, heartbeat ages are exact
 * and every row gives the same result on every run.
 */
#include "frame/pc_mini_server_snapshot.h"
#include "frame/pc_mini_server_status_view.h"
#include "workspace/pc_task_overlay_state.h"

#include "workspace_test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <optional>

// Lets QTest data columns hold these types; QFETCH needs them registered.
Q_DECLARE_METATYPE(PcMiniServerSnapshot)
Q_DECLARE_METATYPE(PcMiniServerTone)

namespace {

// Passed to decide as the current time, so every heartbeat age below is measured against this
// instant.
const QDateTime kNow(QDate(2026, 12, 14), QTime(9, 0, 0));

// Expected detail texts shared by many rows: the register hint, the lost-signal warning and the
// idle waiting line.
const QString kRegisterHint = QStringLiteral("서버탭에서 이 PC를 서버로 등록해 주세요.");
const QString kSignalLost = QStringLiteral("마지막 신호가 끊겼습니다. 앱이 켜져 있는지 확인하세요.");
const QString kWaiting = QStringLiteral("새 작업이 들어오면 자동으로 처리합니다.");

// A registered, enabled PC whose heartbeat is `ageMs` old (negative: none).
PcMiniServerSnapshot server(qint64 ageMs, const QString &status = QStringLiteral("idle"))
{
    PcMiniServerSnapshot snapshot;
    snapshot.serverKey = QStringLiteral("pc-living-room");
    snapshot.serverName = QStringLiteral("거실 PC");
    snapshot.status = status;
    // A negative age leaves lastHeartbeat empty, which stands for a server that never sent a
    // heartbeat.
    if (ageMs >= 0)
        snapshot.lastHeartbeat = kNow.addMSecs(-ageMs);
    return snapshot;
}

// Takes the snapshot by value, applies the change to the copy and returns it, so a table row can
// state a variant inline.
PcMiniServerSnapshot with(PcMiniServerSnapshot snapshot, const std::function<void(PcMiniServerSnapshot &)> &change)
{
    change(snapshot);
    return snapshot;
}

PcTaskOverlayState overlay(int done, int total, std::optional<QString> stage, std::optional<double> progress)
{
    // The overlay's title and detail are fixed, so every row showing a task expects the same
    // headline and detail.
    return WorkspaceTestSupport::overlayState(QStringLiteral("PC 자동 처리 중"), done, total, std::move(stage),
                                              progress, QStringLiteral("1 / 3 압축 중\nclip.mp4"));
}

} // namespace

class TestPcMiniServerStatusView : public QObject
{
    Q_OBJECT

private slots:
    void texts_data()
    {
        QTest::addColumn<PcMiniServerSnapshot>("snapshot");
        QTest::addColumn<PcTaskOverlayState>("overlay");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<PcMiniServerTone>("tone");

        // A default overlay is hidden; `running` is task 1 of 3 with a named stage at half
        // progress.
        const PcTaskOverlayState hidden;
        const PcTaskOverlayState running = overlay(1, 3, QStringLiteral("현재 파일 압축"), 0.5);
        const QString living = QStringLiteral("거실 PC");

        // With no snapshot data at all, the headline says "not registered" while the badge falls
        // back to the generic "server PC" label.
        QTest::newRow("before the first load") << PcMiniServerSnapshot() << hidden << QStringLiteral("서버 미등록")
                                               << kRegisterHint << QStringLiteral("서버 PC") << PcMiniServerTone::Offline;
        QTest::newRow("no stored key") << PcMiniServerSnapshot::notRegistered() << hidden
                                       << QStringLiteral("서버 참여 OFF") << kRegisterHint << QStringLiteral("서버 미등록")
                                       << PcMiniServerTone::Offline;
        QTest::newRow("key without a row") << PcMiniServerSnapshot::missing(QStringLiteral("pc-x")) << hidden
                                           << QStringLiteral("서버 참여 OFF") << kSignalLost
                                           << QStringLiteral("서버 정보 없음") << PcMiniServerTone::Offline;
        // The next three rows bracket the freshness cutoff: at 45.9 s the server is online, at 46
        // s it is offline.
        QTest::newRow("fresh heartbeat") << server(10'000) << hidden << QStringLiteral("서버 대기중") << kWaiting
                                         << living << PcMiniServerTone::Online;
        QTest::newRow("heartbeat 45.9 s old") << server(45'900) << hidden << QStringLiteral("서버 대기중") << kWaiting
                                              << living << PcMiniServerTone::Online;
        QTest::newRow("heartbeat 46 s old") << server(46'000) << hidden << QStringLiteral("서버 오프라인")
                                            << kSignalLost << living << PcMiniServerTone::Offline;
        // A heartbeat 30 s in the future, from a clock running ahead, still counts as online
        // instead of a negative age turning offline.
        QTest::newRow("clock ahead of this PC")
            << with(server(0), [](auto &s) { s.lastHeartbeat = kNow.addSecs(30); }) << hidden
            << QStringLiteral("서버 대기중") << kWaiting << living << PcMiniServerTone::Online;
        QTest::newRow("never beat") << server(-1) << hidden << QStringLiteral("서버 오프라인") << kSignalLost << living
                                    << PcMiniServerTone::Offline;
        // Enabled but with an empty key: the key check runs before the heartbeat check, so this
        // shows "not registered" rather than offline.
        QTest::newRow("enabled without a key")
            << with(server(-1), [](auto &s) { s.serverKey.clear(); }) << hidden << QStringLiteral("서버 미등록")
            << kRegisterHint << living << PcMiniServerTone::Offline;
        // While processing, the detail shows currentStage; without a stage the next row expects a
        // placeholder text.
        QTest::newRow("processing with a stage")
            << with(server(3'000, QStringLiteral("processing")),
                    [](auto &s) { s.currentStage = QStringLiteral("2/5 업로드 중"); })
            << hidden << QStringLiteral("서버 대기중") << QStringLiteral("2/5 업로드 중") << living
            << PcMiniServerTone::Online;
        QTest::newRow("processing without a stage")
            << server(3'000, QStringLiteral("processing")) << hidden << QStringLiteral("서버 대기중")
            << QStringLiteral("작업 상태 확인 중...") << living << PcMiniServerTone::Online;
        // Offline wins the headline and tone, but the stage text is still shown as the detail.
        QTest::newRow("processing but offline")
            << with(server(120'000, QStringLiteral("processing")),
                    [](auto &s) { s.currentStage = QStringLiteral("압축 중"); })
            << hidden << QStringLiteral("서버 오프라인") << QStringLiteral("압축 중") << living
            << PcMiniServerTone::Offline;
        // When disabled, the headline reports participation off while the tone still follows the
        // heartbeat: 3 s old stays Online, none means Offline.
        QTest::newRow("disabled and processing")
            << with(server(3'000, QStringLiteral("processing")), [](auto &s) { s.enabled = false; }) << hidden
            << QStringLiteral("서버 참여 OFF") << kWaiting << living << PcMiniServerTone::Online;
        QTest::newRow("disabled and offline")
            << with(server(-1), [](auto &s) { s.enabled = false; }) << hidden << QStringLiteral("서버 참여 OFF")
            << kSignalLost << living << PcMiniServerTone::Offline;
        // A non-blank lastError or status "error" gives the error headline and Failing tone, with
        // the error text (empty if none) as the detail.
        QTest::newRow("last error")
            << with(server(5'000), [](auto &s) { s.lastError = QStringLiteral("디스크 공간 부족"); }) << hidden
            << QStringLiteral("서버 오류 확인 필요") << QStringLiteral("디스크 공간 부족") << living
            << PcMiniServerTone::Failing;
        QTest::newRow("error status without text")
            << server(5'000, QStringLiteral("error")) << hidden << QStringLiteral("서버 오류 확인 필요") << QString()
            << living << PcMiniServerTone::Failing;
        // lastError is checked after trimming, so whitespace alone counts as no error.
        QTest::newRow("blank error is no error")
            << with(server(5'000), [](auto &s) { s.lastError = QStringLiteral("   "); }) << hidden
            << QStringLiteral("서버 대기중") << kWaiting << living << PcMiniServerTone::Online;
        // An error outranks both disabled and a missing heartbeat.
        QTest::newRow("failing while disabled")
            << with(server(-1), [](auto &s) {
                   s.enabled = false;
                   s.lastError = QStringLiteral("claim failed");
               })
            << hidden << QStringLiteral("서버 오류 확인 필요") << QStringLiteral("claim failed") << living
            << PcMiniServerTone::Failing;
        // A failed load keeps the generic badge and shows the backend message as the detail.
        QTest::newRow("failed load")
            << PcMiniServerSnapshot::failed(QStringLiteral("pc-x"), QStringLiteral("backend answered HTTP 500: boom"))
            << hidden << QStringLiteral("서버 오류 확인 필요") << QStringLiteral("backend answered HTTP 500: boom")
            << QStringLiteral("서버 PC") << PcMiniServerTone::Failing;
        // A shown task replaces the headline and detail even over an offline or unregistered PC,
        // and its tone is Working.
        QTest::newRow("task shown") << server(-1) << running << QStringLiteral("PC 자동 처리 중")
                                    << QStringLiteral("1 / 3 압축 중\nclip.mp4") << living << PcMiniServerTone::Working;
        QTest::newRow("task shown over an unregistered PC")
            << PcMiniServerSnapshot::notRegistered() << running << QStringLiteral("PC 자동 처리 중")
            << QStringLiteral("1 / 3 압축 중\nclip.mp4") << QStringLiteral("서버 미등록") << PcMiniServerTone::Working;
        // With a task shown and an error present, the task's texts are shown but the tone stays
        // Failing.
        QTest::newRow("task shown while failing")
            << with(server(5'000), [](auto &s) { s.lastError = QStringLiteral("x"); }) << running
            << QStringLiteral("PC 자동 처리 중") << QStringLiteral("1 / 3 압축 중\nclip.mp4") << living
            << PcMiniServerTone::Failing;
        // An empty server name makes the badge fall back to the generic "server PC" label.
        QTest::newRow("blank name")
            << with(server(5'000), [](auto &s) { s.serverName = QString(); }) << hidden
            << QStringLiteral("서버 대기중") << kWaiting << QStringLiteral("서버 PC") << PcMiniServerTone::Online;
    }

    void texts()
    {
        QFETCH(PcMiniServerSnapshot, snapshot);
        QFETCH(PcTaskOverlayState, overlay);
        QFETCH(QString, headline);
        QFETCH(QString, detail);
        QFETCH(QString, badge);
        QFETCH(PcMiniServerTone, tone);

        const PcMiniServerStatusView view = PcMiniServerStatusView::decide(snapshot, overlay, kNow);
        QCOMPARE(view.headline, headline);
        QCOMPARE(view.detail, detail);
        QCOMPARE(view.badge, badge);
        QCOMPARE(view.tone, tone);
    }

    // In these rows an error with failed items fills the bar and overrides the task. Otherwise the
    // stage progress is used, or done/total when the stage has none; the value is clamped to 0..1.
    // A negative value or a zero total turns the bar indeterminate.
    void progress_data()
    {
        QTest::addColumn<PcMiniServerSnapshot>("snapshot");
        QTest::addColumn<PcTaskOverlayState>("overlay");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("indeterminate");
        QTest::addColumn<QString>("line");

        const PcMiniServerSnapshot healthy = server(1'000);
        const PcMiniServerSnapshot failing = with(server(1'000), [](auto &s) {
            s.lastError = QStringLiteral("ffmpeg failed");
            s.failedItems = 3;
        });

        QTest::newRow("nothing to show") << healthy << PcTaskOverlayState() << false << 0.0 << false << QString();
        QTest::newRow("failing: full bar") << failing << PcTaskOverlayState() << true << 1.0 << false
                                           << QStringLiteral("실패 3개 · 오류 작업 확인 필요");
        QTest::newRow("failing beats the task") << failing << overlay(2, 5, QStringLiteral("현재 파일 압축"), 0.5)
                                                << true << 1.0 << false
                                                << QStringLiteral("실패 3개 · 오류 작업 확인 필요");
        // 0.456 is shown as 46%, rounded to the nearest whole percent, while the bar keeps the
        // exact value.
        QTest::newRow("stage progress") << healthy << overlay(2, 5, QStringLiteral("현재 파일 압축"), 0.456) << true
                                        << 0.456 << false << QStringLiteral("현재 파일 압축 · 46% · 전체 2 / 5");
        // No stage progress: 2 / 5 gives 0.4, shown as 40%. A missing or blank stage label becomes
        // the default "current task" label.
        QTest::newRow("no stage progress: done / total")
            << healthy << overlay(2, 5, std::nullopt, std::nullopt) << true << 0.4 << false
            << QStringLiteral("현재 작업 · 40% · 전체 2 / 5");
        QTest::newRow("blank label") << healthy << overlay(1, 4, QStringLiteral("  "), 0.25) << true << 0.25 << false
                                     << QStringLiteral("현재 작업 · 25% · 전체 1 / 4");
        // 1.7 is clamped to 1.0 and shown as 100%.
        QTest::newRow("progress above 1") << healthy << overlay(1, 2, QStringLiteral("업로드"), 1.7) << true << 1.0
                                          << false << QStringLiteral("업로드 · 100% · 전체 1 / 2");
        QTest::newRow("negative progress: moving bar")
            << healthy << overlay(1, 2, QStringLiteral("업로드"), -0.2) << true << 0.0 << true
            << QStringLiteral("업로드 · 0% · 전체 1 / 2");
        // With a total of 0 there is no ratio to show, so the bar moves indeterminately at 0%
        // instead of dividing by zero.
        QTest::newRow("nothing counted yet: moving bar") << healthy << overlay(0, 0, std::nullopt, std::nullopt)
                                                         << true << 0.0 << true
                                                         << QStringLiteral("현재 작업 · 0% · 전체 0 / 0");
        // 7 / 5 is clamped to a full bar, but the counts in the line are printed as given.
        QTest::newRow("more done than total") << healthy << overlay(7, 5, std::nullopt, std::nullopt) << true << 1.0
                                              << false << QStringLiteral("현재 작업 · 100% · 전체 7 / 5");
    }

    void progress()
    {
        QFETCH(PcMiniServerSnapshot, snapshot);
        QFETCH(PcTaskOverlayState, overlay);
        QFETCH(bool, visible);
        QFETCH(double, value);
        QFETCH(bool, indeterminate);
        QFETCH(QString, line);

        const PcMiniServerStatusView view = PcMiniServerStatusView::decide(snapshot, overlay, kNow);
        QCOMPARE(view.progressVisible, visible);
        // Compared within a tolerance because values such as 2 / 5 are computed in floating point.
        QVERIFY2(qAbs(view.progressValue - value) < 1e-9, qPrintable(QString::number(view.progressValue)));
        QCOMPARE(view.progressIndeterminate(), indeterminate);
        QCOMPARE(view.progressLine, line);
    }

    // Fields such as progress, current_batch_id and updated_at are not compared here. The
    // heartbeat with a +00:00 offset is expected as the same instant converted to local time.
    void readsRowsTolerantly_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<PcMiniServerSnapshot>("expected");

        PcMiniServerSnapshot full;
        full.serverKey = QStringLiteral("pc-1");
        full.serverName = QStringLiteral("서재 PC");
        full.enabled = true;
        full.status = QStringLiteral("processing");
        full.currentStage = QStringLiteral("압축 중");
        full.lastError = QString();
        full.totalItems = 5;
        full.completedItems = 2;
        full.failedItems = 1;
        full.lastHeartbeat = QDateTime(QDate(2026, 12, 14), QTime(8, 59, 30), Qt::UTC).toLocalTime();
        QTest::newRow("a full row") << QStringLiteral(
            "{\"server_key\":\" pc-1 \",\"server_name\":\"서재 PC\",\"enabled\":true,\"status\":\"processing\","
            "\"current_stage\":\"압축 중\",\"progress\":0.4,\"total_items\":5,\"completed_items\":2,"
            "\"failed_items\":1,\"last_error\":null,\"last_heartbeat_at\":\"2026-12-14T08:59:30+00:00\","
            "\"current_batch_id\":\"b1\",\"updated_at\":\"2026-12-14T08:59:30+00:00\"}")
                                    << full;

        PcMiniServerSnapshot odd;
        odd.serverKey = QStringLiteral("pc-2");
        odd.serverName = QString();
        odd.enabled = true;
        odd.status = QStringLiteral("idle");
        odd.totalItems = 7;
        odd.lastError = QStringLiteral("boom");
        // Quoted "true" and "7" are read as a boolean and a number, and " idle" and " boom " are
        // trimmed. A blank name becomes empty, nulls keep their defaults, and an unparsable date
        // leaves no heartbeat.
        QTest::newRow("text values, nulls and blanks")
            << QStringLiteral("{\"server_key\":\"pc-2\",\"server_name\":\"  \",\"enabled\":\"true\",\"status\":\" idle\","
                              "\"current_stage\":null,\"total_items\":\"7\",\"completed_items\":null,"
                              "\"last_error\":\" boom \",\"last_heartbeat_at\":\"not a date\"}")
            << odd;

        PcMiniServerSnapshot empty;
        empty.serverName = QString();
        empty.enabled = false;
        // An empty object gives a snapshot with every field at its default and enabled false.
        QTest::newRow("an empty row") << QStringLiteral("{}") << empty;
    }

    void readsRowsTolerantly()
    {
        QFETCH(QString, json);
        QFETCH(PcMiniServerSnapshot, expected);
        const PcMiniServerSnapshot snapshot =
            PcMiniServerSnapshot::fromRow(QJsonDocument::fromJson(json.toUtf8()).object());
        QCOMPARE(snapshot.serverKey, expected.serverKey);
        QCOMPARE(snapshot.serverName, expected.serverName);
        QCOMPARE(snapshot.enabled, expected.enabled);
        QCOMPARE(snapshot.status, expected.status);
        QCOMPARE(snapshot.currentStage, expected.currentStage);
        QCOMPARE(snapshot.lastError, expected.lastError);
        QCOMPARE(snapshot.totalItems, expected.totalItems);
        QCOMPARE(snapshot.completedItems, expected.completedItems);
        QCOMPARE(snapshot.failedItems, expected.failedItems);
        // The heartbeat must be present in both or absent in both. It is then compared as epoch
        // milliseconds, so time-zone differences between the two QDateTime values do not matter.
        QCOMPARE(snapshot.lastHeartbeat.has_value(), expected.lastHeartbeat.has_value());
        if (expected.lastHeartbeat)
            QCOMPARE(snapshot.lastHeartbeat->toMSecsSinceEpoch(), expected.lastHeartbeat->toMSecsSinceEpoch());
    }
};

// Runs the tests without a GUI application; the .moc include is needed because the Q_OBJECT class
// lives in this .cpp file.
QTEST_GUILESS_MAIN(TestPcMiniServerStatusView)
#include "test_pc_mini_server_status_view.moc"
