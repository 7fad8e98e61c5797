#include "core/pc_error.h"

PcError::PcError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}
