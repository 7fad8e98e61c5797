/*
 * Writes redacted diagnostic lines to the Qt debug output and copies each one into every live
 * Capture. One mutex guards both the list of captures and their contents, so lines written from
 * different threads reach the captures consistently.
 */
#include "core/pc_log.h"

#include <QDebug>
#include <QMutex>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace PcLog {
namespace {

QMutex &captureMutex()
{
    static QMutex mutex;
    return mutex;
}

std::vector<Capture *> &captures()
{
    static std::vector<Capture *> list;
    return list;
}

} // namespace

QString redactSecrets(const QString &text)
{
    // Three base64url segments starting with a JSON header: an access token or an API key.
    static const QRegularExpression jwt(QStringLiteral("eyJ[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]*"));
    static const QRegularExpression named(
        QStringLiteral("(\"?(?:refresh_token|access_token|password|provider_token)\"?\\s*[:=]\\s*\"?)([^\"\\s,}&]+)"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    // JWTs are masked first. The named pattern then keeps group 1 (key, quote and separator) and
    // masks only the value, so password=abc becomes password=[secret].
    out.replace(jwt, QStringLiteral("[secret]"));
    out.replace(named, QStringLiteral("\\1[secret]"));
    return out;
}

void line(const QString &text)
{
    const QString safe = redactSecrets(text);
    qDebug().noquote() << safe;
    // line() holds the lock while appending, which is why append itself takes no lock.
    QMutexLocker lock(&captureMutex());
    for (Capture *capture : captures())
        capture->append(safe);
}

Capture::Capture()
{
    QMutexLocker lock(&captureMutex());
    captures().push_back(this);
}

Capture::~Capture()
{
    QMutexLocker lock(&captureMutex());
    auto &list = captures();
    // The capture is unregistered under the lock, so line() never appends to one that is being
    // destroyed.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void Capture::append(const QString &text)
{
    m_lines.append(text);
}

QStringList Capture::lines() const
{
    QMutexLocker lock(&captureMutex());
    return m_lines;
}

bool Capture::contains(const QString &fragment) const
{
    // Copies the lines through lines() so the search runs without holding the mutex.
    const QStringList all = lines();
    return std::any_of(all.begin(), all.end(), [&](const QString &l) { return l.contains(fragment); });
}

void Capture::clear()
{
    QMutexLocker lock(&captureMutex());
    m_lines.clear();
}

} // namespace PcLog
