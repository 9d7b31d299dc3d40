#pragma once

#include "async/future.hpp"

#include <QCoro/QCoroTask>

#include <exception>
#include <type_traits>
#include <utility>

namespace tarvo::async {

// Runs operations strictly one after another in the order they were queued. Each operation
// starts once the previous one has finished, whatever its outcome, and its caller receives the
// operation's own result or error; a failed operation never blocks the chain.
class SerialChain {
public:
    // Queues `operation` (a callable returning a QCoro::Task) and waits for its outcome.
    template <typename Operation>
    auto enqueue(Operation operation) -> std::invoke_result_t<Operation> {
        Promise<void> done;
        Future<void> previous = std::exchange(_tail, done.future());
        return runAfter(std::move(previous), std::move(done), std::move(operation));
    }

    // Completes when every operation queued so far has finished; never fails.
    [[nodiscard]] QCoro::Task<void> drained() const { return _tail.settled(); }

private:
    template <typename Operation>
    static auto runAfter(Future<void> previous, Promise<void> done, Operation operation)
        -> std::invoke_result_t<Operation> {
        co_await previous.settled();
        using Result = typename std::invoke_result_t<Operation>::value_type;
        try {
            if constexpr (std::is_void_v<Result>) {
                co_await operation();
                done.complete();
            } else {
                Result result = co_await operation();
                done.complete();
                co_return result;
            }
        } catch (...) {
            done.complete();
            throw;
        }
    }

    Future<void> _tail = Future<void>::ready();
};

} // namespace tarvo::async
