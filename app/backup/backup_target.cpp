/*
 * Builds and checks the paths a backup writes under. The family id is first checked as a single
 * folder name, then each deeper path is built on the one above it, cleaned and put in the
 * platform's separators. Call familyIdProblem before using an id in a path.
 */
#include "backup/backup_target.h"

#include <QDir>

namespace BackupTarget {

QString familyIdProblem(const QString &familyId)
{
    if (familyId.isEmpty())
        return QStringLiteral("family id is empty");
    if (familyId == QLatin1String(".") || familyId == QLatin1String(".."))
        return QStringLiteral("family id \"%1\" is not a folder name").arg(familyId);
    // Checked one character at a time, so only the first separator or control character found is
    // reported.
    for (const QChar c : familyId) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return QStringLiteral("family id contains a path separator");
        if (c.unicode() < 32 || c.unicode() == 127)
            return QStringLiteral("family id contains a control character");
    }
    return QString();
}

QString familyFolder(const QString &folder, const QString &familyId)
{
    const QString joined = QDir(folder).filePath(QLatin1String(kRootFolderName) + QLatin1Char('/') + familyId);
    return QDir::toNativeSeparators(QDir::cleanPath(joined));
}

QString kindFolder(const QString &folder, const QString &familyId, BackupKind kind)
{
    // The family folder goes back to '/' before the kind folder is appended, so cleanPath sees one
    // separator style.
    return QDir::toNativeSeparators(
        QDir::cleanPath(QDir::fromNativeSeparators(familyFolder(folder, familyId)) + QLatin1Char('/') +
                        BackupKindInfo::of(kind).folder));
}

QString filePath(const QString &folder, const QString &familyId, BackupKind kind, const QString &fileName)
{
    // The file name is appended without cleaning, so anything inside it stays as given.
    return QDir::toNativeSeparators(QDir::fromNativeSeparators(kindFolder(folder, familyId, kind)) +
                                    QLatin1Char('/') + fileName);
}

} // namespace BackupTarget
