#pragma once

#include <QMetaType>
#include <QStringList>

// What the organizer hands back to the upload workspace.
struct PcMediaOrganizerResult
{
    QStringList files;       // chosen local videos (absolute paths), in item order
    bool processNow = false; // start compressing at once with the default settings

    bool operator==(const PcMediaOrganizerResult &) const = default;
};

Q_DECLARE_METATYPE(PcMediaOrganizerResult)
