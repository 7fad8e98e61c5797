#pragma once

#include "backup/backup_kind.h"

#include <QString>

// Where a backup puts its files: <folder>/TA_VLO_BACKUP/<family id>/<kind folder>/<file name>.
namespace BackupTarget {

inline constexpr char kRootFolderName[] = "TA_VLO_BACKUP";

// Why `familyId` cannot be one folder name below TA_VLO_BACKUP ("" when it can): empty, a path
// separator, "." or "..", or a control character would put files somewhere else.
QString familyIdProblem(const QString &familyId);

// <folder>/TA_VLO_BACKUP/<family id>, in the platform's notation.
QString familyFolder(const QString &folder, const QString &familyId);
// <folder>/TA_VLO_BACKUP/<family id>/<kind folder>
QString kindFolder(const QString &folder, const QString &familyId, BackupKind kind);
// The file of one item.
QString filePath(const QString &folder, const QString &familyId, BackupKind kind, const QString &fileName);

} // namespace BackupTarget
