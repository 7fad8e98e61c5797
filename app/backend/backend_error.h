#pragma once

#include "core/pc_error.h"

#include <QString>

// A reply of the backend that was not a success. The message is the server's own text
// (GoTrue "msg"/"message"/"error_description", PostgREST "message"), so callers can match it.
class BackendError : public PcError
{
public:
    BackendError(QString message, int status, QString code = {}, QString details = {}, QString hint = {});

    int status() const noexcept { return m_status; }
    const QString &code() const noexcept { return m_code; }
    const QString &details() const noexcept { return m_details; }
    const QString &hint() const noexcept { return m_hint; }

private:
    int m_status;
    QString m_code;
    QString m_details;
    QString m_hint;
};
