#pragma once

#include <QString>

// Run folders that hold the family's media while this PC works on it: created fresh and private
// to the current user (folder 0700, files 0600), never an existing folder (one planted by someone
// else must not receive originals), and swept when old.
class PcPrivateDir
{
public:
    // Creates parent/prefix+stamp, or, when that name is taken, parent/prefix+stamp+"_"+random.
    // Missing parents are made. Throws PcError when no fresh folder can be made.
    static QString create(const QString &parent, const QString &prefix, const QString &stamp);

    // Owner read/write only. Throws PcError when the mode cannot be set.
    static void restrictFile(const QString &path);

    // Removes the folders parent/prefix<milliseconds since the epoch>[...] of the current user whose
    // stamp is older than nowMs - maxAgeMs. Folders of other users, symbolic links and names without
    // a stamp are left alone. Answers how many folders were removed.
    static int removeOlderThan(const QString &parent, const QString &prefix, qint64 nowMs, qint64 maxAgeMs);

    // The number after prefix in name (digits up to the first non-digit), or -1.
    static qint64 stampOf(const QString &name, const QString &prefix);
};
