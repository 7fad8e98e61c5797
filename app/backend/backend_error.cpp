/*
 * Builds a BackendError that keeps the server's status, code, details and hint beside its message.
 */
#include "backend/backend_error.h"

BackendError::BackendError(QString message, int status, QString code, QString details, QString hint)
    : PcError(std::move(message))
    , m_status(status)
    , m_code(std::move(code))
    , m_details(std::move(details))
    , m_hint(std::move(hint))
{}
