#pragma once

#include <QString>
#include <QStringList>

// Diagnostic lines for the debug console. Callers pass the whole line with its area prefix
// ("PC BOOT ...", "VAULT ..."); anything shaped like a bearer token is masked before it is written.
namespace PcLog {

void line(const QString &text);

// Replaces JWTs and "refresh_token"-style values with "[secret]".
QString redactSecrets(const QString &text);

// Collects every line written while it lives (tests read what was logged).
class Capture
{
public:
    Capture();
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    QStringList lines() const;
    bool contains(const QString &fragment) const;
    void clear();

private:
    friend void line(const QString &text);
    void append(const QString &text);
    QStringList m_lines;
};

} // namespace PcLog
