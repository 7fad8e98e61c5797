/*
 * Stores one family's organizer folders as a JSON file. fileName turns the id into a file name, so
 * "a.b/c" becomes "folders_a_b_c.json". read is tolerant: an unopenable or non-object file yields
 * empty Content. write creates the parent folder and commits through QSaveFile.
 */
#include "organizer/pc_organizer_registry.h"

#include "core/pc_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

QString PcOrganizerRegistry::fileName(const QString &familyId)
{
    static const QRegularExpression unsafe(QStringLiteral("[^a-zA-Z0-9_-]"));
    QString id = familyId;
    id.replace(unsafe, QStringLiteral("_"));
    return QStringLiteral("folders_") + id + QStringLiteral(".json");
}

QString PcOrganizerRegistry::defaultDir()
{
    return PcPaths::appSupportDir() + QStringLiteral("/tavlo_pc_organizer");
}

PcOrganizerRegistry::Content PcOrganizerRegistry::read(const QString &path, bool existingOnly)
{
    Content content;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return content;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return content;
    const QJsonObject root = document.object();
    QSet<QString> seen;
    const QJsonArray folders = root.value(QStringLiteral("folders")).toArray();
    for (const QJsonValue &entry : folders) {
        const QString folder = entry.toString().trimmed();
        // Repeats are found after trimming and before the existence check, so a later copy of a
        // dropped missing folder is skipped too.
        if (folder.isEmpty() || seen.contains(folder))
            continue;
        seen.insert(folder);
        if (existingOnly && !QFileInfo(folder).isDir())
            continue;
        content.folders.append(folder);
    }
    // The active folder is checked neither against the list nor for existence.
    content.activeFolder = root.value(QStringLiteral("active_folder")).toString().trimmed();
    return content;
}

bool PcOrganizerRegistry::write(const QString &path, const Content &content)
{
    // Creates any missing parent folders before opening the save file.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    const QJsonObject root{
        {QStringLiteral("folders"), QJsonArray::fromStringList(content.folders)},
        {QStringLiteral("active_folder"), content.activeFolder},
    };
    // A save file replaces the old one only once the new one is complete on disk.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    // commit returns false if an earlier write failed, which covers the unchecked write result.
    return file.commit();
}
