#pragma once

#include "base/async/future.hpp"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace tarvo::async {

// Joins concurrent requests for the same work: while a run is in flight, further callers wait for
// that run and receive its result or its error; the next call after it has ended starts a new run.
template <typename T>
class SingleFlight {
public:
    [[nodiscard]] bool isRunning() const { return _state->running.has_value(); }

    // Starts `start()` unless a run is in flight, then waits for the run's outcome. Bind the task to
    // a name before awaiting it: GCC 12 destroys a lambda written inside the co_await twice.
    template <typename Start>
    [[nodiscard]] QCoro::Task<T> run(Start start) {
        std::optional<Future<T>> joined = _state->running;
        if (!joined) {
            Promise<T> promise;
            joined = promise.future();
            _state->running = joined;
            launch(_state, std::move(start), promise);
        }
        co_return co_await *joined;
    }

private:
    struct State {
        std::optional<Future<T>> running;
    };

    template <typename Start>
    static QCoro::Task<void> launch(std::shared_ptr<State> state, Start start, Promise<T> promise) {
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await start();
                value.emplace();
            } else {
                value.emplace(co_await start());
            }
        } catch (...) {
            error = std::current_exception();
        }
        // Free the slot before waking the joined callers, so a caller that retries starts anew.
        state->running.reset();
        if (error) {
            promise.fail(error);
        } else if constexpr (std::is_void_v<T>) {
            promise.complete();
        } else {
            promise.complete(std::move(*value));
        }
    }

    std::shared_ptr<State> _state = std::make_shared<State>();
};

} // namespace tarvo::async
