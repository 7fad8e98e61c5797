#pragma once

#include <QString>

class PcPaths
{
public:
    // The system's temporary folder.
    static QString tempDir();
    // The folder the platform gives the current user for this application's data (created).
    static QString appSupportDir();
    // A new, empty, private folder under the temporary folder, e.g. "tavlo_pc_upload_<random>".
    // Throws PcError when it cannot be made.
    static QString makeRunTempDir(const QString &prefix);

    // A single file-name component made from outside text: path separators, "..", control
    // characters and characters Windows refuses become "_"; never empty.
    static QString safeFileName(const QString &name);
    // folder + "/" + name, or an empty string when name would leave folder (separators, "..").
    static QString childPath(const QString &folder, const QString &name);
};
