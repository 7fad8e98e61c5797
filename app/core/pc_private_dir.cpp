/*
 * Makes and sweeps per-run folders under a parent. create accepts only a folder that its own mkdir
 * made with owner-only mode, and checks that it is a real directory owned by the current user.
 * removeOlderThan lists the folders that match the prefix and reads each name's leading number
 * with stampOf. It then removes, recursively, only the current user's folders older than the
 * cutoff.
 */
#include "core/pc_private_dir.h"

#include "core/pc_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

constexpr QFileDevice::Permissions kPrivateDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// On Unix this compares the entry's owner with the process's real user id. Elsewhere no check is
// made, and every entry counts as owned.
bool ownedByMe(const QFileInfo &info)
{
#ifdef Q_OS_UNIX
    return info.ownerId() == ::getuid();
#else
    Q_UNUSED(info);
    return true;
#endif
}

} // namespace

QString PcPrivateDir::create(const QString &parent, const QString &prefix, const QString &stamp)
{
    if (!QDir().mkpath(parent))
        throw PcError(QStringLiteral("cannot create the folder ") + parent);
    const QDir base(parent);
    // Up to 16 names are tried: plain prefix+stamp first, then a fresh random base-36 suffix on
    // each retry. After 16 failures PcError is thrown.
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString name = prefix + stamp;
        if (attempt > 0)
            name += QLatin1Char('_') + QString::number(QRandomGenerator::global()->generate64(), 36);
        // mkdir fails on any existing entry (a folder, a file, a symbolic link): only a folder this
        // call made is used, with its mode set at creation.
        if (!base.mkdir(name, kPrivateDir))
            continue;
        const QString path = base.filePath(name);
        const QFileInfo made(path);
        if (!made.isDir() || made.isSymLink() || !ownedByMe(made))
            continue;
        return path;
    }
    throw PcError(QStringLiteral("cannot create a private folder %1* in %2").arg(prefix + stamp, base.path()));
}

void PcPrivateDir::restrictFile(const QString &path)
{
    if (!QFile::setPermissions(path, kPrivateFile))
        throw PcError(QStringLiteral("cannot make the file private: ") + path);
}

qint64 PcPrivateDir::stampOf(const QString &name, const QString &prefix)
{
    if (!name.startsWith(prefix))
        return -1;
    qsizetype end = prefix.size();
    // Only ASCII digits count, and at most 18 are taken so the value fits qint64. With prefix
    // "run_", "run_123_x" gives 123 and "run_x" gives -1.
    while (end < name.size() && name.at(end).isDigit() && name.at(end).unicode() < 128)
        ++end;
    if (end == prefix.size() || end - prefix.size() > 18)
        return -1;
    return name.mid(prefix.size(), end - prefix.size()).toLongLong();
}

int PcPrivateDir::removeOlderThan(const QString &parent, const QString &prefix, qint64 nowMs, qint64 maxAgeMs)
{
    const QDir base(parent);
    if (!base.exists())
        return 0;
    int removed = 0;
    const QFileInfoList entries =
        base.entryInfoList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        const qint64 stamp = stampOf(entry.fileName(), prefix);
        // A folder is kept while its stamp is at or after nowMs - maxAgeMs. With nowMs 10000 and
        // maxAgeMs 3000, a stamp of 7000 stays and 6999 is removed.
        if (stamp < 0 || stamp >= nowMs - maxAgeMs || entry.isSymLink() || !ownedByMe(entry))
            continue;
        if (QDir(entry.absoluteFilePath()).removeRecursively())
            ++removed;
    }
    return removed;
}
