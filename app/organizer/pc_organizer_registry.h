#pragma once

#include <QString>
#include <QStringList>

// The file of one family's registered organizer folders: {"folders": [...], "active_folder": "..."}.
class PcOrganizerRegistry
{
public:
    struct Content
    {
        QStringList folders;  // trimmed, without blanks or repeats, in registration order
        QString activeFolder; // trimmed, as stored (may name a folder that is no longer listed)
    };

    // "folders_" + the family id with every character outside [a-zA-Z0-9_-] as "_" + ".json".
    static QString fileName(const QString &familyId);
    // The default folder of the registry files: "tavlo_pc_organizer" under the app-support folder.
    static QString defaultDir();

    // The file's entries; a missing, unreadable or corrupt file gives no folders. Entries whose
    // folder no longer exists are dropped when `existingOnly` is set.
    static Content read(const QString &path, bool existingOnly = true);
    // Writes the whole file atomically (a cut write leaves the previous file); false on failure.
    static bool write(const QString &path, const Content &content);
};
