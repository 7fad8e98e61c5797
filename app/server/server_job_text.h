#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// How one job of a server's job lists reads: in the list dialogs and on the command line.
class ServerJobText
{
public:
    // `pc_claim_status`, "-" when blank.
    static QString chip(const QJsonObject &job);
    // The title, else the original's name, else "제목 없음".
    static QString title(const QJsonObject &job);
    // "용량 …", "시도 N회", "선점 …", "생성 …", "family … · batch …".
    static QStringList fields(const QJsonObject &job);
    // `pc_last_error` trimmed ("" when none).
    static QString error(const QJsonObject &job);
    // "상태: claimed · 누적 실패: N회" of the held-jobs dialog.
    static QString heldLine(const QJsonObject &job);
};
