#pragma once
// Where exceptions go that escape callbacks run from an event loop or from the engine's C
// frames (reply handlers, raw channel handlers): nothing may unwind through those.

#include <exception>
#include <functional>
#include <utility>

namespace tarvo::channel {

// `where` names the kind of callback ("a channel reply handler").
using UncaughtErrorSink = std::function<void(const char* where, std::exception_ptr error)>;

// Replaces the process's sink; an empty function restores the default, which writes one line
// to standard error. The application's entry installs its own last-resort sink.
void setUncaughtErrorSink(UncaughtErrorSink sink);

// Hands `error` to the sink. Never throws: a sink that throws is ignored.
void reportUncaughtError(const char* where, std::exception_ptr error) noexcept;

// Calls `callback`; an exception it throws goes to the sink instead of to the caller.
template <typename Callback> void invokeReportingErrors(const char* where, Callback&& callback) noexcept {
    try {
        std::forward<Callback>(callback)();
    } catch (...) {
        reportUncaughtError(where, std::current_exception());
    }
}

}  // namespace tarvo::channel
