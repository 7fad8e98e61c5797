/*
 * Gathers this PC's identity from Qt's system queries and builds the server key.
 * _detectLocalDevice takes the host name and the platform (fixed at compile time on Windows and
 * macOS, the kernel type elsewhere). It also collects every IPv4 address of every interface in
 * enumeration order and lets pickLocalIp choose one. The helpers take plain inputs, so the choices
 * can be exercised with fixed values; only the two detecting functions read the machine.
 */
#include "server/pc_local_device.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QSysInfo>

const QString PcLocalDevice::kAppVersion = QStringLiteral("pc-dev-1");
const QString PcLocalDevice::kUnknownHost = QStringLiteral("unknown-host");
const QString PcLocalDevice::kUnknownIp = QStringLiteral("확인 안 됨");

PcLocalDevice PcLocalDevice::_detectLocalDevice()
{
    PcLocalDevice device;
    device.hostName = hostNameOrUnknown(QSysInfo::machineHostName());
#if defined(Q_OS_WIN)
    device.osType = QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    device.osType = QStringLiteral("macos");
#else
    device.osType = osTypeOrUnknown(QSysInfo::kernelType());
#endif
    QStringList addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    // Interface flags are not checked, so an address of an interface that is down can still be
    // picked if it comes first.
    for (const QNetworkInterface &interface : interfaces) {
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                addresses << entry.ip().toString();
        }
    }
    device.localIp = pickLocalIp(addresses);
    return device;
}

QString PcLocalDevice::pickLocalIp(const QStringList &ipv4InOrder)
{
    for (const QString &address : ipv4InOrder) {
        const QString text = address.trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1String("127.")) || text.startsWith(QLatin1String("169.254.")))
            continue;
        return text;
    }
    return kUnknownIp;
}

QString PcLocalDevice::hostNameOrUnknown(const QString &hostName)
{
    const QString text = hostName.trimmed();
    return text.isEmpty() ? kUnknownHost : text;
}

QString PcLocalDevice::osTypeOrUnknown(const QString &osType)
{
    const QString text = osType.trimmed();
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

QString PcLocalDevice::_newServerKey()
{
    // The time has millisecond resolution scaled to microseconds, so the last three digits are
    // always 0.
    const qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
    // The system's secure source; bounded() draws uniformly below the limit.
    const quint32 random = QRandomGenerator::system()->bounded(quint32(0x7FFFFFFF));
    return serverKeyFrom(micros, random);
}

// Microseconds 1000 and random 255 give "pc_server_1000_ff".
QString PcLocalDevice::serverKeyFrom(qint64 microsSinceEpoch, quint32 random)
{
    return QStringLiteral("pc_server_") + QString::number(microsSinceEpoch) + QStringLiteral("_") +
           QString::number(random, 16);
}

QString PcLocalDevice::cardLine() const
{
    return hostName + QStringLiteral(" · ") + osType + QStringLiteral(" · ") + localIp;
}
