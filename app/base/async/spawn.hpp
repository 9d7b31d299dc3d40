#pragma once

#include <QCoro/QCoroTask>

#include <concepts>
#include <exception>
#include <functional>
#include <utility>

namespace tarvo::async {

// Receives every exception that escapes fire-and-forget work. The application's entry installs
// one that records the error; until then (and in tests) the default writes a warning.
using UncaughtErrorSink = std::function<void(std::exception_ptr)>;

// Replaces the sink; an empty function restores the default.
void setUncaughtErrorSink(UncaughtErrorSink sink);

// Hands `error` to the sink. Never throws: a sink that throws is ignored.
void reportUncaughtError(std::exception_ptr error) noexcept;

// Runs `task` to its end without anyone waiting for it; an exception that escapes it goes to the
// sink instead of being lost or ending the program. A task made by calling a lambda must not use
// the lambda's captures (the closure is gone before the task resumes): use spawn(callable).
void spawn(QCoro::Task<void> task);

namespace detail {

// The callable is a parameter of this coroutine, so it lives in the frame as long as its task.
template <typename Callable>
QCoro::Task<void> runOwned(Callable callable) {
    try {
        co_await callable();
    } catch (...) {
        reportUncaughtError(std::current_exception());
    }
}

} // namespace detail

// Like spawn(task) for a callable that returns the task (a lambda coroutine): the callable, and so
// everything it captured, is kept alive until the task has ended.
template <typename Callable>
    requires std::invocable<Callable &>
void spawn(Callable callable) {
    detail::runOwned(std::move(callable));
}

// Runs `work` on a later turn of the current thread's event loop (at once on a thread without
// one); an exception it throws goes to the sink. For settling waits from places that must not
// resume them, such as destructors.
void runLater(std::function<void()> work);

// Calls `callback`, handing an exception it throws to the sink instead of to the caller: for
// callbacks run from the event loop (timers, process output), where nothing may unwind.
template <typename Callback>
void invokeReportingErrors(Callback &&callback) noexcept {
    try {
        std::forward<Callback>(callback)();
    } catch (...) {
        reportUncaughtError(std::current_exception());
    }
}

} // namespace tarvo::async
