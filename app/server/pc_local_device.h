#pragma once

#include <QString>
#include <QStringList>

// Which PC this is, as its pc_servers row records it: host name, first usable IPv4 address and
// operating system; and the server keys and version label this PC writes there.
struct PcLocalDevice
{
    QString hostName;
    QString localIp;
    QString osType;

    // The version label written into pc_servers.app_version.
    static const QString kAppVersion;
    static const QString kUnknownHost;
    static const QString kUnknownIp;

    static PcLocalDevice _detectLocalDevice();

    // The first address, in the order given, that trimmed is not empty and starts neither with
    // "127." nor with "169.254."; "확인 안 됨" when there is none.
    static QString pickLocalIp(const QStringList &ipv4InOrder);
    static QString hostNameOrUnknown(const QString &hostName);
    static QString osTypeOrUnknown(const QString &osType);

    // "pc_server_" + microseconds since the epoch + "_" + a secure random number below 0x7FFFFFFF in
    // lower-case hexadecimal.
    static QString _newServerKey();
    static QString serverKeyFrom(qint64 microsSinceEpoch, quint32 random);

    // "<host> · <os> · <ip>" as the registration card shows it.
    QString cardLine() const;
};
