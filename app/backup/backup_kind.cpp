/*
 * Holds the fixed table of backup kinds, built once on first use, and finds an entry either by its
 * enum value or by its command-line name.
 */
#include "backup/backup_kind.h"

const QList<BackupKindInfo> &BackupKindInfo::all()
{
    static const QList<BackupKindInfo> kinds{
        {BackupKind::compressed, QStringLiteral("압축본"), QStringLiteral("compressed"),
         QStringLiteral("앱에서 실용적으로 사용하는 압축본을 내려받습니다."), QStringLiteral("compressed")},
        {BackupKind::original, QStringLiteral("진짜 원본"), QStringLiteral("original_raw"),
         QStringLiteral("휴대폰에서 올라온 손대지 않은 진짜 원본을 내려받고 검증 완료 도장을 남깁니다."),
         QStringLiteral("original")},
    };
    return kinds;
}

const BackupKindInfo &BackupKindInfo::of(BackupKind kind)
{
    for (const BackupKindInfo &info : all()) {
        if (info.kind == kind)
            return info;
    }
    // Reached only for a value not in the table; both enum values are listed, so it falls back to
    // the first entry, the compressed kind.
    return all().constFirst();
}

std::optional<BackupKind> BackupKindInfo::fromOption(const QString &text)
{
    for (const BackupKindInfo &info : all()) {
        // The given text is trimmed and compared ignoring case, so " Original " selects the
        // original kind.
        if (info.option.compare(text.trimmed(), Qt::CaseInsensitive) == 0)
            return info.kind;
    }
    return std::nullopt;
}
