#pragma once

#include "core/pc_error.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Raised by pcGuarded when the object a coroutine belongs to was deleted while it waited. It is a
// PcError, so callers that report errors still get a readable text; pcDetach drops it quietly.
class PcCancelled : public PcError
{
public:
    PcCancelled();
};

// Awaits `task` and answers its result; when `owner` died meanwhile, raises PcCancelled instead
// (also in place of the task's own error), so the awaiting member coroutine ends before it touches
// a member of a deleted object. Usage: `const auto rows = co_await pcGuarded(this, load());`.
template <typename T> QCoro::Task<T> pcGuarded(const QObject *owner, QCoro::Task<T> task)
{
    const QPointer<QObject> guard(const_cast<QObject *>(owner));
    [[maybe_unused]] std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            value.emplace(co_await std::move(task));
    } catch (...) {
        if (!guard)
            throw PcCancelled();
        throw;
    }
    if (!guard)
        throw PcCancelled();
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*value);
}

namespace PcDetach {
// Runs `task` to its end; an escaped error becomes the log line "LABEL FAIL: text".
QCoro::Task<void> runLogged(QCoro::Task<void> task, QString label);
} // namespace PcDetach

// Starts work nobody awaits: it runs on by itself after this returns, and an error it lets escape
// is logged under `label` (PcCancelled is dropped). The one way this program starts such work.
template <typename T> void pcDetach(QCoro::Task<T> task, const QString &label)
{
    if constexpr (std::is_void_v<T>) {
        [[maybe_unused]] auto running = PcDetach::runLogged(std::move(task), label);
    } else {
        auto discardResult = [](QCoro::Task<T> inner) -> QCoro::Task<void> { co_await std::move(inner); };
        [[maybe_unused]] auto running = PcDetach::runLogged(discardResult(std::move(task)), label);
    }
}
