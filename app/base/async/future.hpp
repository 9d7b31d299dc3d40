#pragma once

#include "base/async/spawn.hpp"
#include "base/errors/app_exception.hpp"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo::async {

namespace detail {

// Result slot shared by a Promise and its Futures. Everything runs on the one UI thread.
template <typename T>
struct SharedState {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
    std::vector<std::function<void()>> settledCallbacks;

    [[nodiscard]] bool settled() const { return value.has_value() || error != nullptr; }

    void fail(std::exception_ptr failure) {
        error = failure ? failure : std::make_exception_ptr(std::bad_exception());
        release();
    }

    // Resumes every waiter once. Waiters resumed here may drop the last Promise or Future, so the
    // caller keeps the state alive through a local shared_ptr. A callback that throws must neither
    // strand the waiters after it nor unwind into whoever settled the result (often a Qt slot).
    void release() {
        auto callbacks = std::move(settledCallbacks);
        settledCallbacks.clear();
        for (auto &callback : callbacks) {
            invokeReportingErrors(callback);
        }
        auto handles = std::move(waiters);
        waiters.clear();
        for (auto handle : handles) {
            handle.resume();
        }
    }
};

} // namespace detail

// A result that any number of coroutines can await; each receives a copy of the value or the
// error. Copies refer to the same result.
template <typename T>
class Future {
public:
    [[nodiscard]] bool isSettled() const { return _state->settled(); }
    [[nodiscard]] bool hasError() const { return _state->error != nullptr; }
    // The error of a settled future that failed; null otherwise.
    [[nodiscard]] std::exception_ptr error() const { return _state->error; }

    // Runs `callback` once when the result is set (at once when it already is).
    void onSettled(std::function<void()> callback) const {
        if (_state->settled()) {
            callback();
        } else {
            _state->settledCallbacks.push_back(std::move(callback));
        }
    }

    auto operator co_await() const noexcept {
        struct Awaiter {
            std::shared_ptr<detail::SharedState<T>> state;
            bool await_ready() const noexcept { return state->settled(); }
            void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
            T await_resume() const {
                if (state->error) {
                    std::rethrow_exception(state->error);
                }
                if constexpr (!std::is_void_v<T>) {
                    return *state->value;
                }
            }
        };
        return Awaiter{_state};
    }

    // Waits until the result is set, ignoring whether it is a value or an error.
    [[nodiscard]] QCoro::Task<void> settled() const {
        auto copy = *this;
        try {
            co_await copy;
        } catch (...) {
        }
    }

    // A future that already holds `value` (or, for void, is already complete).
    template <typename... Args>
    [[nodiscard]] static Future ready(Args &&...args) {
        auto state = std::make_shared<detail::SharedState<T>>();
        state->value.emplace(std::forward<Args>(args)...);
        return Future(std::move(state));
    }

private:
    template <typename>
    friend class Promise;
    explicit Future(std::shared_ptr<detail::SharedState<T>> state) : _state(std::move(state)) {}
    std::shared_ptr<detail::SharedState<T>> _state;
};

// The producing side of a Future. The first completion wins; later ones are ignored. Copies
// produce the same result; when the last copy goes away with the result unset, its waiters fail
// with BrokenPromiseException on a later turn of the event loop (never inside the destructor of
// whatever owned the promise).
template <typename T>
class Promise {
public:
    Promise() : _producer(std::make_shared<Producer>()) {}

    [[nodiscard]] Future<T> future() const { return Future<T>(state()); }
    [[nodiscard]] bool isSettled() const { return state()->settled(); }

    template <typename... Args>
    bool complete(Args &&...args) const {
        if (state()->settled()) {
            return false;
        }
        auto keep = state();
        keep->value.emplace(std::forward<Args>(args)...);
        keep->release();
        return true;
    }

    bool fail(std::exception_ptr error) const {
        if (state()->settled()) {
            return false;
        }
        auto keep = state();
        keep->fail(std::move(error));
        return true;
    }

private:
    struct Producer {
        std::shared_ptr<detail::SharedState<T>> state = std::make_shared<detail::SharedState<T>>();
        Producer() = default;
        Producer(const Producer &) = delete;
        Producer &operator=(const Producer &) = delete;
        ~Producer() {
            // Only a result that someone waits for needs the failure: a holder of a future, or a
            // settled callback registered on a future that nobody keeps.
            if (!state->settled() && (state.use_count() > 1 || !state->settledCallbacks.empty())) {
                runLater([broken = std::move(state)] {
                    if (!broken->settled()) {
                        broken->fail(std::make_exception_ptr(BrokenPromiseException()));
                    }
                });
            }
        }
    };

    [[nodiscard]] const std::shared_ptr<detail::SharedState<T>> &state() const { return _producer->state; }

    std::shared_ptr<Producer> _producer;
};

namespace detail {

template <typename T>
QCoro::Task<void> forward(QCoro::Task<T> task, Promise<T> promise) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            promise.complete();
        } else {
            promise.complete(co_await task);
        }
    } catch (...) {
        promise.fail(std::current_exception());
    }
}

} // namespace detail

// Turns a running task into a Future that many may await. The task keeps running on its own.
template <typename T>
[[nodiscard]] Future<T> share(QCoro::Task<T> task) {
    Promise<T> promise;
    detail::forward(std::move(task), promise);
    return promise.future();
}

// Sends a task's outcome into `promise` (first completion wins), without waiting for it.
template <typename T>
void forwardTo(QCoro::Task<T> task, Promise<T> promise) {
    detail::forward(std::move(task), std::move(promise));
}

} // namespace tarvo::async
