/*
 * Unit tests for the pure logic behind the server PC page, run without widgets. They cover how a
 * row's states are derived from its JSON and a clock, summary counts, text formatting, local
 * device detection, server key shape, heartbeat status, worker draft checks, error text extraction
 * and dialog texts. Each data-driven pair works the same way: a _data slot declares columns and
 * rows, and the matching slot fetches them, with QTEST comparing a result to the named column of
 * the current row. Every time-based check is measured against the fixed kNow, and the row and
 * agoIso helpers build their inputs relative to it.
 */
#include "server/pc_local_device.h"
#include "server/pc_server_heartbeat.h"
#include "server/pc_worker_accounts.h"
#include "server/server_pc_row.h"
#include "server/server_pc_summary.h"
#include "server/server_tab_controller.h"
#include "server/server_text_forms.h"
#include "server/worker_access_draft.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

namespace {

// A fixed UTC clock is passed to every time-dependent method, so heartbeat ages are exact whole
// seconds and no result depends on the wall clock or the machine's time zone.
const QDateTime kNow = QDateTime(QDate(2026, 12, 14), QTime(9, 0, 0), Qt::UTC);

// Builds an ISO timestamp with milliseconds for the moment `seconds` before kNow. For example,
// agoIso(45) is 45 seconds old, which is exactly the edge of the online window.
QString agoIso(qint64 seconds)
{
    return kNow.addSecs(-seconds).toString(Qt::ISODateWithMs);
}

// An enabled row with a heartbeat `age` seconds old (negative: none).
QJsonObject row(qint64 age, QJsonObject fields = {})
{
    // These defaults make a plain READY row. Any key passed in `fields` replaces them, because
    // QJsonObject::insert overwrites an existing key.
    QJsonObject out{{QStringLiteral("server_key"), QStringLiteral("pc_server_1")},
                    {QStringLiteral("enabled"), true},
                    {QStringLiteral("status"), QStringLiteral("idle")}};
    // A negative age leaves the key out entirely, which the row parser reads as no heartbeat at
    // all.
    if (age >= 0)
        out.insert(QStringLiteral("last_heartbeat_at"), agoIso(age));
    // Overrides are applied after the defaults so that a test can turn enabled off, change the
    // status or set its own heartbeat text.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

} // namespace

// Test slots run in declaration order. Each data-driven check is a foo_data/foo pair, and the
// other slots assert directly on static helpers or on rows built with row().
class TestServerRowLogic : public QObject
{
    Q_OBJECT

private slots:
    // Together these rows pin the derivation rules. A heartbeat of 45 s is online and 46 s is
    // offline, so the window includes its edge. isProcessing ignores the clock, while isWorking
    // also needs the row to be online. A disabled row reports only failing, even when it has a
    // batch. For an enabled row, last_error outranks WORKING on the card. Status "error" without
    // text sets failing but keeps READY. A blank batch id counts as no batch.
    void derivedStates_data()
    {
        QTest::addColumn<QJsonObject>("raw");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("working");
        QTest::addColumn<bool>("processing");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("detail");

        const QString waiting = QStringLiteral("새 작업 대기 중");
        QTest::newRow("45 s is online") << row(45) << true << false << false << false << "READY" << waiting;
        QTest::newRow("46 s is offline") << row(46) << false << false << false << false << "OFFLINE"
                                         << QStringLiteral("오프라인");
        QTest::newRow("no heartbeat") << row(-1) << false << false << false << false << "OFFLINE"
                                      << QStringLiteral("오프라인");
        QTest::newRow("unparsable heartbeat")
            << row(-1, {{QStringLiteral("last_heartbeat_at"), QStringLiteral("yesterday")}}) << false << false << false
            << false << "OFFLINE" << QStringLiteral("오프라인");
        QTest::newRow("batch makes it work")
            << row(5, {{QStringLiteral("current_batch_id"), QStringLiteral("batch-1")}}) << true << true << true << false
            << "WORKING" << QStringLiteral("현재 작업 처리 중");
        QTest::newRow("status processing works")
            << row(5, {{QStringLiteral("status"), QStringLiteral("processing")}}) << true << true << true << false
            << "WORKING" << QStringLiteral("현재 작업 처리 중");
        // With status processing but a 300 s old heartbeat, the row is offline and not working,
        // yet it still counts as processing, which is what keeps the page on its fast refresh.
        QTest::newRow("offline processing row keeps the fast refresh")
            << row(300, {{QStringLiteral("status"), QStringLiteral("processing")}}) << false << false << true << false
            << "OFFLINE" << QStringLiteral("오프라인");
        QTest::newRow("disabled with error: only failing")
            << row(5, {{QStringLiteral("enabled"), false},
                       {QStringLiteral("last_error"), QStringLiteral("disk full")},
                       {QStringLiteral("current_batch_id"), QStringLiteral("b")}})
            << false << false << false << true << "OFF" << QStringLiteral("서버 참여 OFF");
        QTest::newRow("enabled with error")
            << row(5, {{QStringLiteral("last_error"), QStringLiteral("disk full")},
                       {QStringLiteral("current_batch_id"), QStringLiteral("b")}})
            << true << true << true << true << "ERROR" << QStringLiteral("오류 확인 필요");
        // Failing is driven by status here, but the ERROR card word needs last_error text, so the
        // card falls back to READY with the waiting line.
        QTest::newRow("status error without text is failing but not ERROR")
            << row(5, {{QStringLiteral("status"), QStringLiteral("error")}}) << true << false << false << true << "READY"
            << waiting;
        QTest::newRow("blank batch id is no batch")
            << row(5, {{QStringLiteral("current_batch_id"), QStringLiteral("  ")}}) << true << false << false << false
            << "READY" << waiting;
    }

    // Each raw object is parsed once, and every predicate is checked against the same kNow.
    // cardWord turns the CardState from cardState into the word shown on the card.
    void derivedStates()
    {
        QFETCH(QJsonObject, raw);
        const ServerPcRow pc = ServerPcRow::fromJson(raw);
        QTEST(pc.isOnline(kNow), "online");
        QTEST(pc.isWorking(kNow), "working");
        QTEST(pc.isProcessing(), "processing");
        QTEST(pc.isFailing(), "failing");
        QTEST(ServerPcRow::cardWord(pc.cardState(kNow)), "word");
        QTEST(pc.detailStatusLine(kNow), "detail");
    }

    // There are four rows: online idle, online with a batch, 100 s stale, and disabled with an
    // error. That gives online 2 (the disabled and stale rows drop out), processing 1, waiting 1
    // and error 1. The error count includes the disabled row even though it is not online. line()
    // prints the four counts in that same order.
    void summaryCounts()
    {
        const QList<ServerPcRow> rows = ServerPcRow::fromJsonList({
            row(5),                                                           // waiting
            row(5, {{QStringLiteral("current_batch_id"), QStringLiteral("b")}}), // working
            row(100),                                                         // offline
            row(5, {{QStringLiteral("enabled"), false}, {QStringLiteral("last_error"), QStringLiteral("x")}}),
        });
        const ServerPcSummary summary = ServerPcSummary::of(rows, kNow);
        QCOMPARE(summary, (ServerPcSummary{2, 1, 1, 1}));
        QCOMPARE(summary.line(), QStringLiteral("온라인 2 · 처리 중 1 · 대기 중 1 · 오류 1"));
        QVERIFY(ServerPcSummary::anyProcessing(rows));
        // One row is idle and the other is idle but offline, and neither has a batch or processing
        // status, so anyProcessing, which takes no clock, is false.
        QVERIFY(!ServerPcSummary::anyProcessing(ServerPcRow::fromJsonList({row(5), row(500)})));
    }

    // Card numbers are zero-padded to two digits: 1 becomes "PC 01" and 12 stays as it is. A row
    // with no name, email or role falls back to the placeholder texts and to role "worker".
    // isAdmin is true only when server_role is "admin". The colour check asserts only that READY
    // and OFFLINE differ.
    void cardTexts()
    {
        QCOMPARE(ServerPcRow::cardLabel(1), QStringLiteral("PC 01"));
        QCOMPARE(ServerPcRow::cardLabel(12), QStringLiteral("PC 12"));
        QCOMPARE(ServerPcRow::detailLabel(3), QStringLiteral("SERVER 03"));
        const ServerPcRow blank = ServerPcRow::fromJson(row(5));
        QCOMPARE(blank.cardName(), QStringLiteral("서버 PC"));
        QCOMPARE(blank.detailName(), QStringLiteral("새 서버 PC"));
        QCOMPARE(blank.emailOrNone(), QStringLiteral("로그인 계정 없음"));
        QCOMPARE(blank.serverRole, QStringLiteral("worker"));
        QVERIFY(!blank.isAdmin());
        QVERIFY(ServerPcRow::fromJson(row(5, {{QStringLiteral("server_role"), QStringLiteral("admin")}})).isAdmin());
        QVERIFY(ServerPcRow::cardColour(ServerPcRow::CardState::ready) !=
                ServerPcRow::cardColour(ServerPcRow::CardState::offline));
    }

    // Ids are trimmed before measuring, and a blank id shows "-". Up to 18 characters are shown
    // whole. At 19 characters the id becomes the first 9 characters, "...", and the last 6, for
    // example "abcdefghi" + "..." + "nopqrs".
    void shortId_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << "  " << "-";
        QTest::newRow("18 whole") << "abcdefghijklmnopqr" << "abcdefghijklmnopqr";
        QTest::newRow("19 shortened") << "abcdefghijklmnopqrs" << "abcdefghi...nopqrs";
        QTest::newRow("trimmed first") << "  abc  " << "abc";
    }

    void shortId()
    {
        QFETCH(QString, id);
        QTEST(ServerTextForms::shortId(id), "shown");
    }

    // An empty or unparsable timestamp gives the no-record text. Ages under 10 s read as just now,
    // then seconds up to 59. From 60 s the age is floored to whole minutes (59 min 59 s shows 59
    // minutes), then to hours (one second short of a day shows 23 hours), then to days. A
    // timestamp 30 s in the future also reads as just now, so negative ages never print. That row
    // uses ISODate without milliseconds, which shows both forms parse.
    void heartbeatAge_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("shown");
        QTest::newRow("unparsable") << "soon" << "연결 기록 없음";
        QTest::newRow("empty") << "" << "연결 기록 없음";
        QTest::newRow("9 s") << agoIso(9) << "방금 전";
        QTest::newRow("10 s") << agoIso(10) << "10초 전";
        QTest::newRow("59 s") << agoIso(59) << "59초 전";
        QTest::newRow("60 s") << agoIso(60) << "1분 전";
        QTest::newRow("59 min") << agoIso(59 * 60 + 59) << "59분 전";
        QTest::newRow("1 h") << agoIso(3600) << "1시간 전";
        QTest::newRow("23 h") << agoIso(24 * 3600 - 1) << "23시간 전";
        QTest::newRow("1 d") << agoIso(24 * 3600) << "1일 전";
        QTest::newRow("in the future") << kNow.addSecs(30).toString(Qt::ISODate) << "방금 전";
    }

    void heartbeatAge()
    {
        QFETCH(QString, at);
        QTEST(ServerTextForms::heartbeatAge(at, kNow), "shown");
    }

    // Progress up to 1 is read as a fraction, and above 1 as a percentage, so 0.5 and 50.0 both
    // give 50%. Exactly 1.0 counts as whole. The value is clamped to 0–100%, so 250 gives 100% and
    // -0.3 gives 0%. Only the text is rounded: 0.126 shows 13% while the bar keeps 0.126.
    void percentAndBar_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("bar");
        QTest::newRow("fraction") << 0.5 << "50%" << 0.5;
        QTest::newRow("percentage") << 50.0 << "50%" << 0.5;
        QTest::newRow("one is whole") << 1.0 << "100%" << 1.0;
        QTest::newRow("above 100") << 250.0 << "100%" << 1.0;
        QTest::newRow("negative") << -0.3 << "0%" << 0.0;
        QTest::newRow("rounded") << 0.126 << "13%" << 0.126;
    }

    void percentAndBar()
    {
        QFETCH(double, progress);
        QTEST(ServerTextForms::percentText(progress), "text");
        QFETCH(double, bar);
        // qFuzzyCompare is relative, so it cannot tolerate rounding error against 0. Shifting both
        // sides by 1 keeps the 0.0 row comparable.
        QVERIFY(qFuzzyCompare(ServerTextForms::barValue(progress) + 1, bar + 1));
    }

    // Zero or negative sizes show "-". Below 1024 whole bytes are shown. KB and MB use one decimal
    // place and GB uses two, all on base 1024, so 1.5 × 1024² gives "1.5 MB".
    void bytes_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zero") << 0.0 << "-";
        QTest::newRow("negative") << -5.0 << "-";
        QTest::newRow("bytes") << 1023.0 << "1023 B";
        QTest::newRow("KB") << 1024.0 << "1.0 KB";
        QTest::newRow("MB") << 1.5 * 1024 * 1024 << "1.5 MB";
        QTest::newRow("GB") << 2.0 * 1024 * 1024 * 1024 << "2.00 GB";
    }

    void bytes()
    {
        QFETCH(double, bytes);
        QTEST(ServerTextForms::formatBytes(bytes), "shown");
    }

    // The input is a local 09:05, sent as its UTC ISO text. The expected "3/7 09:05" proves the
    // formatter converts back to local time, so the test passes in any time zone. Month and day
    // are not padded, but the hour is. Unparsable or null text gives "-".
    void dateTime()
    {
        const QDateTime local(QDate(2026, 3, 7), QTime(9, 5, 0), Qt::LocalTime);
        QCOMPARE(ServerTextForms::formatDateTime(local.toUTC().toString(Qt::ISODate)), QStringLiteral("3/7 09:05"));
        QCOMPARE(ServerTextForms::formatDateTime(QStringLiteral("later")), QStringLiteral("-"));
        QCOMPARE(ServerTextForms::formatDateTime(QString()), QStringLiteral("-"));
    }

    // Addresses are trimmed and checked in list order, and the first one that is not loopback,
    // link-local or blank wins. When none qualifies, the not-confirmed text is returned.
    void ipChoice_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("first usable in order") << QStringList{"127.0.0.1", "192.168.0.7", "10.0.0.2"} << "192.168.0.7";
        QTest::newRow("only loopback and link-local")
            << QStringList{"127.0.0.1", "169.254.3.4", " "} << QStringLiteral("확인 안 됨");
        QTest::newRow("none") << QStringList{} << QStringLiteral("확인 안 됨");
        QTest::newRow("trimmed") << QStringList{" 10.1.2.3 "} << "10.1.2.3";
    }

    void ipChoice()
    {
        QFETCH(QStringList, addresses);
        QTEST(PcLocalDevice::pickLocalIp(addresses), "chosen");
    }

    // Blank host names become "unknown-host", other names are trimmed, and a null OS becomes
    // "unknown". _detectLocalDevice reads the real machine, so only its shape is asserted: names
    // are non-empty and the chosen IP is never a loopback address.
    void deviceNames()
    {
        QCOMPARE(PcLocalDevice::hostNameOrUnknown(QStringLiteral("  ")), QStringLiteral("unknown-host"));
        QCOMPARE(PcLocalDevice::hostNameOrUnknown(QStringLiteral(" den ")), QStringLiteral("den"));
        QCOMPARE(PcLocalDevice::osTypeOrUnknown(QString()), QStringLiteral("unknown"));
        const PcLocalDevice device = PcLocalDevice::_detectLocalDevice();
        QVERIFY(!device.hostName.isEmpty());
        QVERIFY(!device.osType.isEmpty());
        QVERIFY(!device.localIp.startsWith(QLatin1String("127.")));
        QCOMPARE(PcLocalDevice::kAppVersion, QStringLiteral("pc-dev-1"));
    }

    // serverKeyFrom joins the decimal microsecond count and the random value in lowercase,
    // unpadded hex, so 0x7FFFFFFE gives 7ffffffe. The pattern allows 16 or more digits and 1–8 hex
    // digits. section(2) picks the microseconds, because splitting on '_' gives "pc", "server",
    // micros, hex. Dividing by 1000 must land within a minute of now, which shows the stamp is
    // microseconds since the epoch.
    void serverKeyShape()
    {
        QCOMPARE(PcLocalDevice::serverKeyFrom(1700000000000000, 0x7FFFFFFE), QStringLiteral("pc_server_1700000000000000_7ffffffe"));
        const QRegularExpression shape(QStringLiteral("^pc_server_\\d{16,}_[0-9a-f]{1,8}$"));
        const QString first = PcLocalDevice::_newServerKey();
        const QString second = PcLocalDevice::_newServerKey();
        QVERIFY2(shape.match(first).hasMatch(), qPrintable(first));
        QVERIFY(first != second);
        const qint64 micros = first.section(QLatin1Char('_'), 2, 2).toLongLong();
        QVERIFY(qAbs(micros / 1000 - QDateTime::currentMSecsSinceEpoch()) < 60000);
    }

    // statusFor(online, batch) gives idle when online with no batch and processing when online
    // with one. When not online it gives offline whatever the batch is.
    void heartbeatStatus()
    {
        QCOMPARE(PcServerHeartbeat::statusFor(true, QString()), QStringLiteral("idle"));
        QCOMPARE(PcServerHeartbeat::statusFor(true, QStringLiteral("batch")), QStringLiteral("processing"));
        QCOMPARE(PcServerHeartbeat::statusFor(false, QStringLiteral("batch")), QStringLiteral("offline"));
        // A PC must stay inside the online window even when one beat is late.
        QVERIFY(PcServerHeartbeat::kPeriod.count() * 2 < ServerPcRow::kOnlineSeconds * 1000);
    }

    // problem() reports only the first failing check, in the order name, email, password, and
    // returns an empty string when all pass. The password is trimmed before its six-character
    // minimum is checked, so "  12345  " is too short. Upper-case emails are accepted.
    void workerChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("problem");
        const QString noName = QStringLiteral("PC 이름을 입력해 주세요.");
        const QString badEmail = QStringLiteral("로그인 이메일을 확인해 주세요.");
        const QString shortPassword = QStringLiteral("비밀번호는 6자 이상 입력해 주세요.");
        QTest::newRow("all wrong: name first") << " " << "x" << "1" << noName;
        QTest::newRow("email before password") << "PC" << "nobody" << "1" << badEmail;
        QTest::newRow("empty email") << "PC" << "  " << "secret1" << badEmail;
        QTest::newRow("short password") << "PC" << "a@b.c" << "12345" << shortPassword;
        QTest::newRow("padding does not count") << "PC" << "a@b.c" << "  12345  " << shortPassword;
        QTest::newRow("fine") << "PC" << "A@B.C" << "123456" << "";
    }

    void workerChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        // The fourth field is the server key. It stays fixed because only the first three fields
        // vary between rows.
        const WorkerAccessDraft draft{name, email, password, QStringLiteral("k")};
        QTEST(draft.problem(), "problem");
    }

    // normalized() trims all four fields and lowercases only the email. The server name keeps its
    // case and its inner space.
    void workerDraftIsSentTrimmed()
    {
        const WorkerAccessDraft draft =
            WorkerAccessDraft{QStringLiteral(" PC 01 "), QStringLiteral(" Worker@Example.COM "),
                              QStringLiteral(" secret1 "), QStringLiteral(" key ")}
                .normalized();
        QCOMPARE(draft.serverName, QStringLiteral("PC 01"));
        QCOMPARE(draft.email, QStringLiteral("worker@example.com"));
        QCOMPARE(draft.password, QStringLiteral("secret1"));
        QCOMPARE(draft.serverKey, QStringLiteral("key"));
    }

    // When the reply object has an "error" string, that string is returned. A null reply gives the
    // fallback passed in. A bare string such as a gateway's HTML page is returned as it is. An
    // object without "error" is serialized as compact JSON.
    void functionErrorText_data()
    {
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<QString>("text");
        QTest::newRow("object with error") << QJsonValue(QJsonObject{{QStringLiteral("error"), QStringLiteral("taken")}})
                                           << "taken";
        QTest::newRow("empty reply") << QJsonValue(QJsonValue::Null) << "워커 계정 발급 실패";
        QTest::newRow("plain text") << QJsonValue(QStringLiteral("<html>bad gateway</html>"))
                                    << "<html>bad gateway</html>";
        QTest::newRow("object without error") << QJsonValue(QJsonObject{{QStringLiteral("message"), QStringLiteral("m")}})
                                              << "{\"message\":\"m\"}";
    }

    void functionErrorText()
    {
        QFETCH(QJsonValue, reply);
        QTEST(PcWorkerAccounts::errorText(reply, PcWorkerAccounts::kCreateFallback), "text");
    }

    // jobListTitle maps a claim-status filter to its heading, with "all" giving the history title.
    // restartToastText(0) gives a reset message with no count, while a positive count names the
    // jobs returned to the queue. deleteQuestionText ends with a single newline when there is no
    // email, and otherwise appends a blank line and the login account.
    void dialogTexts()
    {
        QCOMPARE(ServerTabController::jobListTitle(QStringLiteral("failed")), QStringLiteral("오류 작업"));
        QCOMPARE(ServerTabController::jobListTitle(QStringLiteral("claimed")), QStringLiteral("현재 선점 작업"));
        QCOMPARE(ServerTabController::jobListTitle(QStringLiteral("retry")), QStringLiteral("재시도 대기"));
        QCOMPARE(ServerTabController::jobListTitle(QStringLiteral("all")), QStringLiteral("작업 내역"));
        QCOMPARE(ServerTabController::restartToastText(0), QStringLiteral("서버 상태를 초기화했어요. 곧 다시 확인합니다."));
        QCOMPARE(ServerTabController::restartToastText(2), QStringLiteral("2개 작업을 다시 처리 대기로 돌렸어요."));
        QCOMPARE(ServerTabController::deleteQuestionText(QStringLiteral("PC"), QString()),
                 QStringLiteral("PC 서버를 삭제할까요?\n\npc_servers, family_members 연결, Auth 로그인 계정까지 같이 삭제됩니다.\n"));
        QVERIFY(ServerTabController::deleteQuestionText(QStringLiteral("PC"), QStringLiteral("a@b.c"))
                    .endsWith(QStringLiteral("삭제됩니다.\n\n로그인 계정: a@b.c")));
    }
};

// A main built on QCoreApplication is enough, because none of these slots creates a widget.
QTEST_GUILESS_MAIN(TestServerRowLogic)
#include "test_server_row_logic.moc"
