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
