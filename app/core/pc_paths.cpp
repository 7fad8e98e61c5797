/*
 * Builds the program's folder paths: the system temp folder, the per-user data folder (made on
 * demand), fresh private run folders through PcPrivateDir, and file-name cleaning so that outside
 * text stays a single component inside a folder.
 */
#include "core/pc_paths.h"

#include "core/pc_private_dir.h"

#include <QDir>
#include <QRandomGenerator>
#include <QStandardPaths>

QString PcPaths::tempDir()
{
    return QDir::tempPath();
}

QString PcPaths::appSupportDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir;
}

QString PcPaths::makeRunTempDir(const QString &prefix)
{
    // The run folder name is prefix plus a random 64-bit number written in base 36. PcPrivateDir
    // adds a further random suffix when that name is taken.
    return PcPrivateDir::create(tempDir(), prefix, QString::number(QRandomGenerator::global()->generate64(), 36));
}

QString PcPaths::safeFileName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const bool forbidden = c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c);
        out.append(forbidden ? QLatin1Char('_') : c);
    }
    // Trimming comes after replacement, so a name made only of spaces becomes empty and then "_".
    out = out.trimmed();
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        out = QStringLiteral("_");
    return out;
}

QString PcPaths::childPath(const QString &folder, const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return {};
    return folder + QLatin1Char('/') + name;
}
