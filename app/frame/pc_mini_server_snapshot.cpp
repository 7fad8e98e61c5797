/*
 * Builds the snapshot of this PC's server row, either from a database row or from one of three
 * fixed cases (no key stored, a key without a row, a failed query), and answers the three
 * questions the status view asks of it. fromRow reads each column through PcValueReader, and the
 * heartbeat is converted to local time so isOnline can compare it with a local clock reading. The
 * predicates only read fields, so they work the same on all four kinds of snapshot.
 */
#include "frame/pc_mini_server_snapshot.h"

#include "core/pc_value_reader.h"

const QString PcMiniServerSnapshot::kColumns =
    QStringLiteral("server_key, server_name, enabled, status, current_stage, progress, total_items, completed_items, "
                   "failed_items, last_error, last_heartbeat_at, current_batch_id, updated_at");

// serverKey stays empty and enabled is false, so the view falls through to the "참여 OFF" headline
// and, with no heartbeat and no key, to the register-this-PC detail.
PcMiniServerSnapshot PcMiniServerSnapshot::notRegistered()
{
    PcMiniServerSnapshot snapshot;
    snapshot.serverName = QStringLiteral("서버 미등록");
    snapshot.enabled = false;
    snapshot.status = QStringLiteral("not_registered");
    snapshot.currentStage = QStringLiteral("서버탭에서 이 PC를 서버로 등록해 주세요.");
    return snapshot;
}

// Keeping the key while having no heartbeat makes the view show the lost-signal detail rather than
// the register text.
PcMiniServerSnapshot PcMiniServerSnapshot::missing(const QString &serverKey)
{
    PcMiniServerSnapshot snapshot;
    snapshot.serverKey = serverKey;
    snapshot.serverName = QStringLiteral("서버 정보 없음");
    snapshot.enabled = false;
    snapshot.status = QStringLiteral("missing");
    snapshot.currentStage = QStringLiteral("pc_servers에서 이 서버키를 찾지 못했습니다.");
    return snapshot;
}

// enabled keeps its default true; status "error" makes isFailing true even when errorText trims to
// nothing.
PcMiniServerSnapshot PcMiniServerSnapshot::failed(const QString &serverKey, const QString &errorText)
{
    PcMiniServerSnapshot snapshot;
    snapshot.serverKey = serverKey;
    snapshot.status = QStringLiteral("error");
    snapshot.currentStage = QStringLiteral("서버 상태 조회 실패");
    snapshot.lastError = errorText.trimmed();
    return snapshot;
}

PcMiniServerSnapshot PcMiniServerSnapshot::fromRow(const QJsonObject &row)
{
    PcMiniServerSnapshot snapshot;
    snapshot.serverKey = PcValueReader::asString(row.value(QStringLiteral("server_key")));
    snapshot.serverName = PcValueReader::asString(row.value(QStringLiteral("server_name")));
    snapshot.enabled = PcValueReader::asBool(row.value(QStringLiteral("enabled")));
    snapshot.status = PcValueReader::asString(row.value(QStringLiteral("status")));
    snapshot.currentStage = PcValueReader::asString(row.value(QStringLiteral("current_stage")));
    snapshot.lastError = PcValueReader::asString(row.value(QStringLiteral("last_error")));
    snapshot.totalItems = PcValueReader::asInt(row.value(QStringLiteral("total_items")));
    snapshot.completedItems = PcValueReader::asInt(row.value(QStringLiteral("completed_items")));
    snapshot.failedItems = PcValueReader::asInt(row.value(QStringLiteral("failed_items")));
    // A heartbeat that cannot be read leaves lastHeartbeat empty, which isOnline treats as
    // offline.
    if (const auto heartbeat = PcValueReader::asDate(row.value(QStringLiteral("last_heartbeat_at"))))
        snapshot.lastHeartbeat = heartbeat->toLocalTime();
    return snapshot;
}

// With a heartbeat at 10:00:00, now 10:00:45 gives 45 and counts as online, while 10:00:46 gives
// 46 and counts as offline; a heartbeat later than now gives a negative count and counts as
// online.
bool PcMiniServerSnapshot::isOnline(const QDateTime &now) const
{
    // secsTo counts whole seconds, so 45.9 seconds still count as 45.
    return lastHeartbeat.has_value() && lastHeartbeat->secsTo(now) <= kOnlineSeconds;
}

bool PcMiniServerSnapshot::isFailing() const
{
    // Either sign alone is enough: a non-blank error under any status, or the "error" status with
    // an empty error.
    return !lastError.trimmed().isEmpty() || status == QLatin1String("error");
}

bool PcMiniServerSnapshot::isProcessingInDatabase() const
{
    // A disabled PC whose row still says "processing" is not treated as processing.
    return enabled && status == QLatin1String("processing");
}
