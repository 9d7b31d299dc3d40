#pragma once

#include "base/async/future.hpp"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>

namespace tarvo::async {

class CancellationToken;

// Keeps a clean-up handler registered on a token; destroying it (or calling reset) removes the
// handler if it has not run yet.
class CancelRegistration {
public:
    CancelRegistration() = default;
    CancelRegistration(CancelRegistration &&other) noexcept;
    CancelRegistration &operator=(CancelRegistration &&other) noexcept;
    CancelRegistration(const CancelRegistration &) = delete;
    CancelRegistration &operator=(const CancelRegistration &) = delete;
    ~CancelRegistration();

    void reset();

private:
    friend class CancellationToken;
    struct State;
    CancelRegistration(std::weak_ptr<State> state, std::uint64_t id);
    std::weak_ptr<State> _state;
    std::uint64_t _id = 0;
};

// The cancellation of one operation (a connect, a download). Cancelling it runs every registered
// clean-up handler once and fails every wait guarded by it at once with the token's error; the
// guarded work itself keeps running and its outcome is ignored. Copies share one state.
class CancellationToken {
public:
    using ErrorFactory = std::function<std::exception_ptr()>;

    // The error defaults to OperationCancelledException; an operation may name its own
    // (the connection engine fails its waits with its cancellation advice).
    explicit CancellationToken(ErrorFactory makeError = {});

    void cancel() const;
    [[nodiscard]] bool isCancelled() const;

    // The error that guarded waits fail with.
    [[nodiscard]] std::exception_ptr error() const;
    void throwIfCancelled() const;

    // Registers a clean-up handler that runs once at cancellation; at once when the token is
    // already cancelled.
    [[nodiscard]] CancelRegistration onCancel(std::function<void()> handler) const;

    // Completes when the token is cancelled.
    [[nodiscard]] Future<void> cancelled() const;

    // Waits for `task`, or fails with the token's error as soon as the token is cancelled (at
    // once when it already is).
    template <typename T>
    [[nodiscard]] QCoro::Task<T> guard(QCoro::Task<T> task) const {
        return guard(share(std::move(task)));
    }

    template <typename T>
    [[nodiscard]] QCoro::Task<T> guard(Future<T> future) const {
        const CancellationToken self = *this;
        self.throwIfCancelled();
        Promise<T> race;
        forwardTo(awaitFuture(future), race);
        // The handler only runs inside cancel(), while the state is alive; holding it weakly
        // keeps a never-settling wait from tying the state to itself.
        auto *state = self._state.get();
        auto registration = self.onCancel([race, state] { race.fail(errorOf(state)); });
        co_return co_await race.future();
    }

private:
    template <typename T>
    static QCoro::Task<T> awaitFuture(Future<T> future) {
        co_return co_await future;
    }
    static std::exception_ptr errorOf(const CancelRegistration::State *state);

    std::shared_ptr<CancelRegistration::State> _state;
};

} // namespace tarvo::async
