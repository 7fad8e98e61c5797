#pragma once

#include <QMetaType>
#include <QString>

// Where a signed-in session goes: the family whose cloud it works on, or a processing-server
// account that belongs to no family. serverOnly is true only with an empty familyId.
struct PcLoginResult
{
    QString familyId;
    bool serverOnly = false;

    friend bool operator==(const PcLoginResult &, const PcLoginResult &) = default;
};

Q_DECLARE_METATYPE(PcLoginResult)
