#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The one error type operations throw; the message is what a screen shows or a log line prints.
class PcError : public std::exception
{
public:
    explicit PcError(QString message);

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A transport failure (connection refused, reset, timeout): the only kind retry rules retry.
class PcNetworkError : public PcError
{
public:
    using PcError::PcError;
};

// The text of any error: a PcError's message, else what() read as UTF-8.
QString errorTextOf(const std::exception &error);
// The same for a caught error of any type; "unknown error" for one that is no std::exception.
QString errorTextOf(const std::exception_ptr &error);
