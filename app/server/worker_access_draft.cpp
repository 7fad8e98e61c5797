/*
 * Validates and normalizes a worker draft. problem() checks a trimmed, lower-cased copy in the
 * order name, e-mail, password, so the fields can still be checked as typed.
 */
#include "server/worker_access_draft.h"

QString WorkerAccessDraft::problem() const
{
    const WorkerAccessDraft draft = normalized();
    if (draft.serverName.isEmpty())
        return QStringLiteral("PC 이름을 입력해 주세요.");
    if (draft.email.isEmpty() || !draft.email.contains(QLatin1Char('@')))
        return QStringLiteral("로그인 이메일을 확인해 주세요.");
    // The length is counted after trimming, so "abc12 " has 5 characters and fails, while " abc123
    // " passes.
    if (draft.password.size() < 6)
        return QStringLiteral("비밀번호는 6자 이상 입력해 주세요.");
    return {};
}

WorkerAccessDraft WorkerAccessDraft::normalized() const
{
    WorkerAccessDraft draft;
    draft.serverName = serverName.trimmed();
    draft.email = email.trimmed().toLower();
    // Sent trimmed, as the sign-in page sends the password it is later used with.
    draft.password = password.trimmed();
    draft.serverKey = serverKey.trimmed();
    return draft;
}
