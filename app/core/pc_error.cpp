/*
 * Stores each error message once as a QString and once as UTF-8, and reads a readable text back
 * out of any caught error.
 */
#include "core/pc_error.h"

// The UTF-8 copy is built from m_message, which relies on m_message being declared first. Keeping
// the copy as a member keeps the pointer returned by what() valid for the error's lifetime.
PcError::PcError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

QString errorTextOf(const std::exception &error)
{
    if (const auto *pcError = dynamic_cast<const PcError *>(&error))
        return pcError->message();
    return QString::fromUtf8(error.what());
}

QString errorTextOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &caught) {
        return errorTextOf(caught);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
