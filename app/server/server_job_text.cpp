/*
 * Turns one job's JSON object into the strings the job dialogs show. Text values are read through
 * PcValueReader::asString and counts through asInt. Blank results are replaced by "-" for the chip
 * or by a fallback title, and are left empty for the error so callers can test isEmpty.
 */
#include "server/server_job_text.h"

#include "core/pc_value_reader.h"
#include "server/server_text_forms.h"

namespace {

// The key is wrapped as a Latin-1 literal, so only plain ASCII key names should be passed.
QString text(const QJsonObject &job, const char *key)
{
    return PcValueReader::asString(job.value(QLatin1String(key)));
}

} // namespace

QString ServerJobText::chip(const QJsonObject &job)
{
    const QString status = text(job, "pc_claim_status");
    // An empty status reads "-" so the chip is never blank.
    return status.isEmpty() ? QStringLiteral("-") : status;
}

QString ServerJobText::title(const QJsonObject &job)
{
    // The title is tried first, then original_raw_name, then a fixed placeholder.
    QString shown = text(job, "title");
    if (shown.isEmpty())
        shown = text(job, "original_raw_name");
    return shown.isEmpty() ? QStringLiteral("제목 없음") : shown;
}

QStringList ServerJobText::fields(const QJsonObject &job)
{
    // A JSON number is used directly as a double, which keeps sizes beyond int range. Anything
    // else, such as a string "1048576", goes through asInt and is then widened.
    const double bytes = job.value(QStringLiteral("original_raw_bytes")).isDouble()
                             ? job.value(QStringLiteral("original_raw_bytes")).toDouble()
                             : double(PcValueReader::asInt(job.value(QStringLiteral("original_raw_bytes"))));
    // The five entries always come in this order; both ids are shortened and both times are
    // formatted by ServerTextForms.
    return {QStringLiteral("용량 ") + ServerTextForms::formatBytes(bytes),
            QStringLiteral("시도 ") + QString::number(PcValueReader::asInt(job.value(QStringLiteral("pc_attempt_count")))) +
                QStringLiteral("회"),
            QStringLiteral("선점 ") + ServerTextForms::formatDateTime(text(job, "pc_claimed_at")),
            QStringLiteral("생성 ") + ServerTextForms::formatDateTime(text(job, "created_at")),
            QStringLiteral("family ") + ServerTextForms::shortId(text(job, "family_id")) + QStringLiteral(" · batch ") +
                ServerTextForms::shortId(text(job, "upload_batch_id"))};
}

QString ServerJobText::error(const QJsonObject &job)
{
    // An empty result means "no error" to both dialogs, which decide on isEmpty whether to add an
    // error label.
    return text(job, "pc_last_error");
}

QString ServerJobText::heldLine(const QJsonObject &job)
{
    // The "claimed" state is fixed text and is not read from the job; only the attempt count comes
    // from the data.
    return QStringLiteral("상태: claimed · 누적 실패: ") +
           QString::number(PcValueReader::asInt(job.value(QStringLiteral("pc_attempt_count")))) + QStringLiteral("회");
}
