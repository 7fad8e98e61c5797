#include "core/pc_coroutine.h"

#include "core/pc_log.h"

#include <exception>

PcCancelled::PcCancelled()
    : PcError(QStringLiteral("cancelled: the owner was closed while waiting"))
{}

QCoro::Task<void> PcDetach::runLogged(QCoro::Task<void> task, QString label)
{
    try {
        co_await std::move(task);
    } catch (const PcCancelled &) {
        // The owner went away; nothing is left to report to.
    } catch (...) {
        PcLog::line(label + QStringLiteral(" FAIL: ") + errorTextOf(std::current_exception()));
    }
}
