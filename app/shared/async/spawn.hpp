#pragma once

#include <QCoro/QCoroTask>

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
// sink instead of being lost or ending the program.
void spawn(QCoro::Task<void> task);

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
