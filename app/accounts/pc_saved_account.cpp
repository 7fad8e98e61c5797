/*
 * Converts a saved account to and from its seven-key JSON form and makes altered copies of it. The
 * epoch stands in for any missing or invalid update time on both reading and writing.
 */
#include "accounts/pc_saved_account.h"

#include "core/pc_time.h"
#include "core/pc_value_reader.h"

QJsonObject PcSavedAccount::toJson() const
{
    return QJsonObject{
        {QStringLiteral("user_id"), userId},
        {QStringLiteral("email"), email},
        {QStringLiteral("display_name"), displayName},
        {QStringLiteral("avatar_url"), avatarUrl},
        {QStringLiteral("family_id"), familyId},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("updated_at"), PcTime::toIsoUtc(updatedAt.isValid() ? updatedAt : epoch())},
    };
}

PcSavedAccount PcSavedAccount::fromJson(const QJsonObject &object)
{
    // Each text field is read through PcValueReader::asString; a missing key yields whatever that
    // reader returns for an undefined value.
    const auto text = [&object](const char *key) { return PcValueReader::asString(object.value(QLatin1String(key))); };
    PcSavedAccount account;
    account.userId = text("user_id");
    account.email = text("email");
    account.displayName = text("display_name");
    account.avatarUrl = text("avatar_url");
    account.familyId = text("family_id");
    account.refreshToken = text("refresh_token");
    const auto updated = PcValueReader::asDate(object.value(QStringLiteral("updated_at")));
    // The time is stored in UTC. A null or invalid parse gives the epoch, which the header says
    // sorts such a record last.
    account.updatedAt = updated && updated->isValid() ? updated->toUTC() : epoch();
    return account;
}

PcSavedAccount PcSavedAccount::copyWith(const std::optional<QString> &newEmail,
                                        const std::optional<QString> &newRefreshToken,
                                        const std::optional<QDateTime> &newUpdatedAt,
                                        const std::optional<QString> &newUserId) const
{
    // The copy starts as the whole record; only arguments that carry a value overwrite their
    // field, even when that value is empty.
    PcSavedAccount copy = *this;
    if (newEmail)
        copy.email = *newEmail;
    if (newRefreshToken)
        copy.refreshToken = *newRefreshToken;
    if (newUpdatedAt)
        copy.updatedAt = *newUpdatedAt;
    if (newUserId)
        copy.userId = *newUserId;
    return copy;
}

QDateTime PcSavedAccount::epoch()
{
    return QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
}
