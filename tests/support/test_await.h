#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// Drives a coroutine to its end inside a test.
namespace TestAwait {

namespace detail {

template <typename T> QCoro::Task<void> settle(QCoro::Task<T> task, std::optional<T> *result, std::exception_ptr *error)
{
    try {
        result->emplace(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
}

inline QCoro::Task<void> settleVoid(QCoro::Task<void> task, std::exception_ptr *error)
{
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
}

} // namespace detail

// QCoro::waitFor that passes the task's exception on (plain waitFor would wait forever).
template <typename T> T await(QCoro::Task<T> &&task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::settleVoid(std::move(task), &error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        QCoro::waitFor(detail::settle(std::move(task), &result, &error));
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

} // namespace TestAwait
