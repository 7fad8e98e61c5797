/*
 * Turns one JSON row of the PC list into a ServerPcRow and derives from its fields the states,
 * words, colours and labels the dashboard shows. fromJson reads every field through PcValueReader,
 * so text, numbers, flags and dates each follow one conversion rule. Every check that depends on
 * the clock takes the caller's `now` instead of reading the clock. cardState and detailStatusLine
 * test the same conditions in the same order, so a card's word and its detail view's status line
 * always describe the same case.
 */
#include "server/server_pc_row.h"

#include "core/pc_value_reader.h"

namespace {

// Reads a value that may arrive either as a JSON number or as text. Text that does not parse as a
// number gives 0, so unparsable progress reads as no progress.
double numberOf(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    bool ok = false;
    const double parsed = PcValueReader::asString(value).toDouble(&ok);
    return ok ? parsed : 0;
}

} // namespace

// fromJson maps only some of these columns; last_started_at, last_completed_at, created_at and
// updated_at stay reachable only through raw.
const QString ServerPcRow::kColumns = QStringLiteral(
    "id, server_key, server_name, hostname, local_ip, os_type, app_version, enabled, status, server_role, "
    "assigned_email, current_batch_id, current_family_id, current_user_id, current_stage, progress, total_items, "
    "completed_items, failed_items, last_error, last_heartbeat_at, last_started_at, last_completed_at, created_at, "
    "updated_at");

ServerPcRow ServerPcRow::fromJson(const QJsonObject &row)
{
    // Every text column is read by name through the same reader, so all string fields follow one
    // conversion rule.
    const auto text = [&row](const char *key) { return PcValueReader::asString(row.value(QLatin1String(key))); };
    ServerPcRow out;
    // The whole row is kept so callers can reach columns the struct does not name.
    out.raw = row;
    out.id = text("id");
    out.serverKey = text("server_key");
    out.serverName = text("server_name");
    out.hostname = text("hostname");
    out.localIp = text("local_ip");
    out.osType = text("os_type");
    out.appVersion = text("app_version");
    out.enabled = PcValueReader::asBool(row.value(QStringLiteral("enabled")));
    out.status = text("status");
    // A blank role counts as "worker", so isAdmin is true only when the row says "admin" exactly,
    // untrimmed.
    out.serverRole = text("server_role").isEmpty() ? QStringLiteral("worker") : text("server_role");
    out.assignedEmail = text("assigned_email");
    out.currentBatchId = text("current_batch_id");
    out.currentFamilyId = text("current_family_id");
    out.currentUserId = text("current_user_id");
    out.currentStage = text("current_stage");
    out.progress = numberOf(row.value(QStringLiteral("progress")));
    out.totalItems = PcValueReader::asInt(row.value(QStringLiteral("total_items")));
    out.completedItems = PcValueReader::asInt(row.value(QStringLiteral("completed_items")));
    out.failedItems = PcValueReader::asInt(row.value(QStringLiteral("failed_items")));
    out.lastError = text("last_error");
    out.lastHeartbeatAt = text("last_heartbeat_at");
    // The heartbeat is kept both as text for display and as a parsed time; when asDate gives no
    // value, isOnline is false for this row whatever `now` is.
    out.lastHeartbeat = PcValueReader::asDate(row.value(QStringLiteral("last_heartbeat_at")));
    return out;
}

QList<ServerPcRow> ServerPcRow::fromJsonList(const QList<QJsonObject> &rows)
{
    QList<ServerPcRow> out;
    // The result has one entry per input row, in the same order.
    out.reserve(rows.size());
    for (const QJsonObject &row : rows)
        out << fromJson(row);
    return out;
}

// Needs participation switched on and a recent heartbeat. A heartbeat 45 seconds before `now`
// gives secsTo 45 and the row is online; 46 seconds gives offline. A heartbeat later than `now`
// gives a negative count and also reads as online.
bool ServerPcRow::isOnline(const QDateTime &now) const
{
    // secsTo counts whole seconds, so 45.9 seconds still count as 45.
    return enabled && lastHeartbeat.has_value() && lastHeartbeat->secsTo(now) <= kOnlineSeconds;
}

bool ServerPcRow::isWorking(const QDateTime &now) const
{
    // Online is tested first, so an offline PC that still holds a batch reads as offline, not
    // working.
    return isOnline(now) && (!currentBatchId.isEmpty() || status == QLatin1String("processing"));
}

bool ServerPcRow::isProcessing() const
{
    // Unlike isWorking there is no clock check, so a row with a batch and a stale heartbeat still
    // keeps the refresh fast.
    return enabled && (status == QLatin1String("processing") || !currentBatchId.isEmpty());
}

bool ServerPcRow::isFailing() const
{
    // Either the "error" status or any error text makes the row failing.
    return status == QLatin1String("error") || !lastError.isEmpty();
}

bool ServerPcRow::canRestart() const
{
    // Restart is offered exactly when the row is failing.
    return isFailing();
}

ServerPcRow::CardState ServerPcRow::cardState(const QDateTime &now) const
{
    // The order sets precedence: a disabled PC reads OFF even with an error, and an error outranks
    // working. Only lastError is tested here, not status "error", so a row with that status and no
    // error text falls through to the later checks.
    if (!enabled)
        return CardState::off;
    if (!lastError.isEmpty())
        return CardState::error;
    if (isWorking(now))
        return CardState::working;
    if (isOnline(now))
        return CardState::ready;
    return CardState::offline;
}

QString ServerPcRow::cardWord(CardState state)
{
    // offline leaves the switch and reaches the shared return, which also covers any value outside
    // the enum.
    switch (state) {
    case CardState::off:
        return QStringLiteral("OFF");
    case CardState::error:
        return QStringLiteral("ERROR");
    case CardState::working:
        return QStringLiteral("WORKING");
    case CardState::ready:
        return QStringLiteral("READY");
    case CardState::offline:
        break;
    }
    return QStringLiteral("OFFLINE");
}

quint32 ServerPcRow::cardColour(CardState state)
{
    // off and offline both fall through to the shared grey.
    switch (state) {
    case CardState::error:
        return 0xFFE5484D; // red
    case CardState::working:
        return 0xFFF28C28; // orange
    case CardState::ready:
        return 0xFF2E9E5B; // green
    case CardState::off:
    case CardState::offline:
        break;
    }
    return 0xFF8A8F98; // grey
}

QString ServerPcRow::detailStatusLine(const QDateTime &now) const
{
    // Same tests in the same order as cardState, so each line pairs with one card word.
    if (!enabled)
        return QStringLiteral("서버 참여 OFF");
    if (!lastError.isEmpty())
        return QStringLiteral("오류 확인 필요");
    if (isWorking(now))
        return QStringLiteral("현재 작업 처리 중");
    if (isOnline(now))
        return QStringLiteral("새 작업 대기 중");
    return QStringLiteral("오프라인");
}

QString ServerPcRow::cardLabel(int position)
{
    // The width of 2 is a minimum: 1 gives "PC 01", 12 gives "PC 12", 123 gives "PC 123".
    return QStringLiteral("PC ") + QStringLiteral("%1").arg(position, 2, 10, QLatin1Char('0'));
}

QString ServerPcRow::detailLabel(int position)
{
    return QStringLiteral("SERVER ") + QStringLiteral("%1").arg(position, 2, 10, QLatin1Char('0'));
}

QString ServerPcRow::cardName() const
{
    // A blank name gets a placeholder, so the card never shows an empty title.
    return serverName.isEmpty() ? QStringLiteral("서버 PC") : serverName;
}

QString ServerPcRow::detailName() const
{
    return serverName.isEmpty() ? QStringLiteral("새 서버 PC") : serverName;
}

QString ServerPcRow::emailOrNone() const
{
    return assignedEmail.isEmpty() ? QStringLiteral("로그인 계정 없음") : assignedEmail;
}
